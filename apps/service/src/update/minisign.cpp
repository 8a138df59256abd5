/*
 * Reads minisign public keys and signatures from their text form and verifies a message against
 * them with libsodium's Ed25519. The two parsers check line count, prefixes and exact sizes, and
 * throw DecodeError on a mismatch. verify_minisign takes both results, returns nothing on success
 * and throws otherwise, so a caller should use the trusted comment only after it has returned.
 */
#include "apps/service/src/update/minisign.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <sodium.h>

#include "packages/base/src/base64.hpp"

namespace zantrove {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The lines of a text without their line ends ("\n" after any number of "\r", as a file converted to CRLF twice
// has them); one final line end is no extra line. A line never ends in "\r", so a trusted comment written back
// reads the same.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the given text, which must outlive them. "a\r\r\nb\n" gives the lines a
    // and b.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The exact size matters: the callers copy from fixed offsets without checking them again.
std::vector<std::uint8_t> decode_line(std::string_view line, std::size_t size, std::string_view what) {
    std::optional<std::vector<std::uint8_t>> bytes = base64_decode(line);
    if (!bytes || bytes->size() != size) throw DecodeError("The " + std::string(what) + " line is not valid.");
    return std::move(*bytes);
}

// The caller ensures that from + N does not exceed the size of bytes.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, const std::vector<std::uint8_t>& bytes, std::size_t from) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), N, target.begin());
}

// The static runs sodium_init once, even with several threads. A negative result is kept, so later
// calls throw as well.
void start_sodium() {
    static const int started = sodium_init();
    if (started < 0) throw Error("The signature library could not be started.");
}

bool verifies(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
              const std::array<std::uint8_t, 32>& key) {
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

}  // namespace

MinisignPublicKey parse_minisign_public_key(std::string_view base64_file) {
    return with_context("The update public key is not a minisign public key.", [&] {
        // Base64 is taken off twice: here from the whole key file, then from the key line inside
        // it.
        const std::optional<std::vector<std::uint8_t>> file = base64_decode(base64_file);
        if (!file) throw DecodeError("It is not base64 text.");
        const std::string text(file->begin(), file->end());
        const std::vector<std::string_view> lines = lines_of(text);
        if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
            throw DecodeError("It is not a comment line followed by a key line.");
        // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the
        // offsets 2 and 10.
        const std::vector<std::uint8_t> key = decode_line(lines[1], 42, "key");
        if (key[0] != 'E' || key[1] != 'd') throw DecodeError("The key is not an Ed25519 key.");
        MinisignPublicKey parsed;
        copy_into(parsed.key_id, key, 2);
        copy_into(parsed.key, key, 10);
        return parsed;
    });
}

MinisignSignature parse_minisign_signature(std::string_view text) {
    return with_context("The package signature is not a minisign signature.", [&] {
        const std::vector<std::string_view> lines = lines_of(text);
        if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
            throw DecodeError("It does not have the four lines of a signature file.");
        // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
        const std::vector<std::uint8_t> signature = decode_line(lines[1], 74, "signature");
        MinisignSignature parsed;
        if (signature[0] != 'E' || (signature[1] != 'd' && signature[1] != 'D'))
            throw DecodeError("The signature is not an Ed25519 signature.");
        // "Ed" signs the message itself, "ED" its BLAKE2b hash. The key line says "Ed" in both
        // cases.
        parsed.prehashed = signature[1] == 'D';
        copy_into(parsed.key_id, signature, 2);
        copy_into(parsed.signature, signature, 10);
        // Kept without its prefix, because the global signature covers only the text after it.
        parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
        copy_into(parsed.global_signature, decode_line(lines[3], 64, "trusted comment signature"), 0);
        return parsed;
    });
}

void verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::span<const std::uint8_t> message) {
    start_sodium();
    // Comparing the ids first gives a clear message for a wrong key; the signature checks below
    // are what prove anything.
    if (signature.key_id != key.key_id) {
        throw SignatureError("The package was signed with the key " + key_id_text(signature.key_id) +
                             ", not with the update key " + key_id_text(key.key_id) + ".");
    }
    // Declared outside the branch because signed_bytes may refer to it until the check below. It
    // holds 64 bytes, the hash length that minisign signs.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    std::span<const std::uint8_t> signed_bytes = message;
    if (signature.prehashed) {
        crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
        signed_bytes = hash;
    }
    if (!verifies(signature.signature, signed_bytes, key.key))
        throw SignatureError("The package signature does not verify against the update key.");

    // The second signature covers the 64 signature bytes followed by the comment, which ties the
    // comment to this very signature. It is made over these bytes directly, also when the message
    // was hashed.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!verifies(signature.global_signature, global, key.key))
        throw SignatureError("The trusted comment of the package signature does not verify against the update key.");
}

// Reads the id as a little-endian number, last byte first. The bytes 01 02 and six zeros give
// 0x201 and the text "201", without leading zeros.
std::string key_id_text(const MinisignKeyId& id) {
    std::uint64_t number = 0;
    for (std::size_t i = id.size(); i-- > 0;)
        number = (number << 8) | id[i];
    // Room for the 16 hex digits of 64 bits and the closing NUL.
    char text[17];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(number));
    return text;
}

}  // namespace zantrove
