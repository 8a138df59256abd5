#pragma once

// Signatures in minisign's format: Ed25519 over the message itself ("Ed") or over its BLAKE2b-512 hash ("ED"), with
// a trusted comment that a second signature binds to the first. Verified with libsodium.
//
//   MinisignPublicKey key = parse_minisign_public_key(settings.update_pubkey);   // base64 of the .pub file
//   MinisignSignature signature = parse_minisign_signature(minisig_text);          // the .minisig file
//   verify_minisign(key, signature, package);                                      // throws SignatureError

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "packages/base/src/error.hpp"

namespace zantrove {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    // "ED": the signature covers the BLAKE2b-512 hash of the message; "Ed": the message itself.
    bool prehashed = true;
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    // Covers `signature` followed by `trusted_comment`.
    std::array<std::uint8_t, 64> global_signature{};
};

// A signature that does not hold for the message or the key.
class SignatureError : public Error {
public:
    using Error::Error;
};

// The key of a two-line minisign public-key file given as base64 of the whole file. When it is not one, fails with
// "The update public key is not a minisign public key." caused by the DecodeError that says why.
MinisignPublicKey parse_minisign_public_key(std::string_view base64_file);

// The four lines of a .minisig file. When they are not a minisign signature, fails with "The package signature is
// not a minisign signature." caused by the DecodeError that says why.
MinisignSignature parse_minisign_signature(std::string_view text);

// Checks that the signature was made by this key, covers exactly this message, and that its trusted comment is the
// one the key signed. Failures are SignatureError.
void verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::span<const std::uint8_t> message);

// A key id as minisign shows it: the little-endian number in upper-case hexadecimal without leading zeros.
std::string key_id_text(const MinisignKeyId& id);

}  // namespace zantrove
