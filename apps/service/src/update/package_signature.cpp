/*
 * Ties a downloaded package to one release and one file name. The signature is decoded, parsed and
 * verified before its trusted comment is read, because verify_minisign is what proves the comment
 * genuine; the fields are compared only after that.
 */
#include "apps/service/src/update/package_signature.hpp"

#include <optional>
#include <vector>

#include "packages/base/src/base64.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove {

namespace {

// The value of the trusted comment's field `name:` (the first one), if any.
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view name) {
    // Looking for "file" in "version:0.15.0 file:a.zip", the first field does not match and is cut
    // off with its blank; the second gives "a.zip". Doubled blanks make empty fields, which match
    // nothing. The result is a view into `comment`.
    while (!comment.empty()) {
        const std::size_t end = comment.find_first_of(" \t");
        const std::string_view field = comment.substr(0, end);
        // The size test keeps the index in range, and the colon test keeps "filename:x" from
        // matching "file".
        if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
            return field.substr(name.size() + 1);
        if (end == std::string_view::npos) break;
        comment.remove_prefix(end + 1);
    }
    return std::nullopt;
}

void require_field(std::string_view comment, std::string_view name, std::string_view expected) {
    const std::optional<std::string_view> value = comment_field(comment, name);
    if (!value) throw SignatureError("The package signature names no " + std::string(name) + ".");
    if (*value != expected) {
        throw SignatureError("The package signature names " + std::string(name) + " " + std::string(*value) + ", not " +
                             std::string(expected) + ".");
    }
}

}  // namespace

void check_package_signature(std::span<const std::uint8_t> package, std::string_view signature_base64,
                             const MinisignPublicKey& key, std::string_view version, std::string_view file_name) {
    const std::optional<std::vector<std::uint8_t>> file = base64_decode(signature_base64);
    if (!file) throw DecodeError("The package signature is not base64 text.");
    const MinisignSignature signature = parse_minisign_signature(std::string(file->begin(), file->end()));
    verify_minisign(key, signature, package);
    require_field(signature.trusted_comment, "version", version);
    require_field(signature.trusted_comment, "file", file_name);
}

std::string package_file_name(std::string_view url) {
    // The query goes first, as it may hold slashes of its own. Without any slash the whole text is
    // the name; after a trailing slash the name is empty.
    url = url.substr(0, url.find_first_of("?#"));
    return std::string(url.substr(url.find_last_of('/') + 1));
}

}  // namespace zantrove
