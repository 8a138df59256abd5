// libFuzzer target of the update packages' minisign signatures. The input is read two ways:
// - as a .minisig file and as an update key setting: what reads is written back in minisign's form and reads again
//   the same, and a signature never verifies against a key of another key id;
// - after its first byte (hashed or not, which change to try) as "comment\nversion\nfile\npackage": the target signs
//   the package with that trusted comment as minisign does; the signature verifies, no longer verifies once the
//   package, the comment, the signature or the key is changed, and passes the release check exactly when the
//   comment's first version and file fields name that version and file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "apps/service/src/update/minisign.hpp"
#include "apps/service/src/update/package_signature.hpp"
#include "packages/base/src/base64.hpp"
#include "packages/base/src/error.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using namespace zantrove;

struct SigningKey {
    MinisignPublicKey key;
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
};

// A key made from a fixed seed, so that the committed corpus holds signatures of the same key.
SigningKey make_key(std::uint8_t seed_byte) {
    if (sodium_init() < 0) fuzz::fail("libsodium does not start");
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    seed.fill(seed_byte);
    SigningKey made;
    crypto_sign_seed_keypair(made.key.key.data(), made.secret.data(), seed.data());
    for (std::size_t i = 0; i < made.key.key_id.size(); ++i)
        made.key.key_id[i] = static_cast<std::uint8_t>(seed_byte + i);
    return made;
}

const SigningKey& update_key() {
    static const SigningKey key = make_key(0x5a);
    return key;
}

const SigningKey& other_key() {
    static const SigningKey key = make_key(0xa5);
    return key;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

std::array<std::uint8_t, 64> sign_detached(const SigningKey& key, std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.secret.data());
    return signature;
}

MinisignSignature sign(const SigningKey& key, std::span<const std::uint8_t> package, const std::string& comment,
                       bool prehashed) {
    MinisignSignature out;
    out.prehashed = prehashed;
    out.key_id = key.key.key_id;
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), package.data(), package.size(), nullptr, 0);
        out.signature = sign_detached(key, hash);
    } else {
        out.signature = sign_detached(key, package);
    }
    out.trusted_comment = comment;
    std::vector<std::uint8_t> global(out.signature.begin(), out.signature.end());
    global.insert(global.end(), comment.begin(), comment.end());
    out.global_signature = sign_detached(key, global);
    return out;
}

// The .minisig file minisign writes.
std::string signature_file(const MinisignSignature& signature) {
    std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(signature.prehashed ? 'D' : 'd')};
    line.insert(line.end(), signature.key_id.begin(), signature.key_id.end());
    line.insert(line.end(), signature.signature.begin(), signature.signature.end());
    return "untrusted comment: signature from minisign secret key\n" + base64_encode(line) +
           "\ntrusted comment: " + signature.trusted_comment + "\n" + base64_encode(signature.global_signature) + "\n";
}

// The update key setting: base64 of the public-key file.
std::string key_setting(const MinisignPublicKey& key) {
    std::vector<std::uint8_t> line = {'E', 'd'};
    line.insert(line.end(), key.key_id.begin(), key.key_id.end());
    line.insert(line.end(), key.key.begin(), key.key.end());
    return base64_encode(bytes_of("untrusted comment: minisign public key " + key_id_text(key.key_id) + "\n" +
                                  base64_encode(line) + "\n"));
}

bool same(const MinisignSignature& a, const MinisignSignature& b) {
    return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

// Whether verification fails, and then only as a SignatureError.
bool refused(const MinisignPublicKey& key, const MinisignSignature& signature, std::span<const std::uint8_t> package) {
    try {
        verify_minisign(key, signature, package);
        return false;
    } catch (const SignatureError&) {
        return true;
    }
}

template <typename Parse>
auto parsed(Parse&& parse) -> std::optional<decltype(parse())> {
    try {
        return parse();
    } catch (const Error& error) {
        fuzz::expect(find_in_chain<DecodeError>(std::current_exception()) != nullptr,
                     "a text that is no signature or key fails otherwise than as a decode failure");
        return std::nullopt;
    }
}

void check_signature_text(std::string_view text, std::span<const std::uint8_t> package) {
    const auto signature = parsed([&] { return parse_minisign_signature(text); });
    if (!signature) return;
    const auto again = parsed([&] { return parse_minisign_signature(signature_file(*signature)); });
    fuzz::expect(again && same(*again, *signature), "a signature written back in minisign's form reads changed");

    // A key that did not make it but has its key id is tried on the signatures this target makes (below).
    fuzz::expect(refused(other_key().key, *signature, package),
                 "a signature verifies against a key that did not make it");
}

void check_key_text(std::string_view text) {
    const auto key = parsed([&] { return parse_minisign_public_key(text); });
    if (!key) return;
    const auto again = parsed([&] { return parse_minisign_public_key(key_setting(*key)); });
    fuzz::expect(again && again->key_id == key->key_id && again->key == key->key,
                 "a key written back in minisign's form reads changed");

    const std::string id = key_id_text(key->key_id);
    std::uint64_t number = 0;
    for (std::size_t i = key->key_id.size(); i-- > 0;)
        number = (number << 8) | key->key_id[i];
    fuzz::expect(!id.empty() && (id == "0" || id.front() != '0') &&
                     id.find_first_not_of("0123456789ABCDEF") == std::string::npos &&
                     std::strtoull(id.c_str(), nullptr, 16) == number,
                 "a key id is not shown as its number in upper-case hexadecimal");
}

// The value of the first field `name:` of a trusted comment, fields apart by blanks or tabs.
std::optional<std::string> first_field(std::string_view comment, std::string_view name) {
    std::size_t at = 0;
    while (at < comment.size()) {
        std::size_t end = at;
        while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t')
            ++end;
        const std::string_view field = comment.substr(at, end - at);
        if (field.size() > name.size() && field.substr(0, name.size()) == name && field[name.size()] == ':')
            return std::string(field.substr(name.size() + 1));
        at = end + 1;
    }
    return std::nullopt;
}

std::string_view next_line(std::string_view& rest) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

void check_made_signature(std::uint8_t flags, std::string_view rest) {
    std::string comment(next_line(rest));
    // A line end of "\r\n" is no part of the comment.
    while (comment.ends_with('\r'))
        comment.pop_back();
    const std::string version(next_line(rest));
    const std::string file(next_line(rest));
    const std::vector<std::uint8_t> package = bytes_of(rest);
    const SigningKey& key = update_key();

    const MinisignSignature made = sign(key, package, comment, (flags & 1) != 0);
    const std::string file_text = signature_file(made);
    const auto signature = parsed([&] { return parse_minisign_signature(file_text); });
    fuzz::expect(signature && same(*signature, made), "a signature minisign wrote reads otherwise");

    // The release check verifies the signature first: it holds, so only the names may fail.
    std::optional<std::string> failure;
    try {
        check_package_signature(package, base64_encode(bytes_of(file_text)), key.key, version, file);
    } catch (const SignatureError& error) {
        failure = error.what();
    }
    fuzz::expect(!failure || failure->starts_with("The package signature names "),
                 "a signature does not verify against the key that made it");
    fuzz::expect(!failure == (first_field(comment, "version") == version && first_field(comment, "file") == file),
                 "a signed package passes for a release or file its trusted comment does not name, or fails for "
                 "the one it names");

    // One change anywhere, chosen by the input.
    MinisignPublicKey verifying_key = key.key;
    MinisignSignature changed = made;
    std::vector<std::uint8_t> changed_package = package;
    const std::size_t at = rest.size() + comment.size();
    const auto bit = static_cast<std::uint8_t>(1u << ((flags >> 5) & 7));
    switch ((flags >> 1) % 7) {
        case 0:
            if (package.empty()) {
                changed_package.push_back(0);
            } else {
                changed_package[at % package.size()] ^= bit;
            }
            break;
        case 1:
            changed.signature[at % changed.signature.size()] ^= bit;
            break;
        case 2:
            changed.global_signature[at % changed.global_signature.size()] ^= bit;
            break;
        case 3:
            changed.trusted_comment += ' ';
            break;
        case 4:
            changed.prehashed = !changed.prehashed;
            break;
        case 5:
            changed.key_id[at % changed.key_id.size()] ^= bit;
            break;
        default:
            // Another key that claims this key's id.
            verifying_key.key = other_key().key.key;
            break;
    }
    fuzz::expect(refused(verifying_key, changed, changed_package),
                 "a signature verifies once its package, comment or key is changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::input_text(data, size);
    const std::vector<std::uint8_t> package = bytes_of("the bytes of a package");
    check_signature_text(text, package);
    check_key_text(text);
    if (size > 0) check_made_signature(data[0], text.substr(1));
    return 0;
}
