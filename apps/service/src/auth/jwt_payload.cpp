#include "apps/service/src/auth/jwt_payload.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packages/base/src/base64.hpp"
#include "packages/base/src/json_decode.hpp"

namespace zantrove {

namespace {

// The payload of an access token, read only to time the cache.
struct Claims {
    double exp = 0;
};

void decode_json(const json::Value& value, Claims& out) {
    json::RecordOptions options;
    options.allow_positional = false;
    json::read_record(value, "Claims", {json::field("exp", out.exp)}, options);
}

// Unpadded base64url (RFC 4648 section 5): no "=" at all, and no set bits left over after the last byte.
std::optional<std::string> decode_base64url_unpadded(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string standard(text);
    for (char& c : standard) {
        if (c == '+' || c == '/' || c == '=') return std::nullopt;
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    standard.append((4 - standard.size() % 4) % 4, '=');
    std::optional<std::vector<std::uint8_t>> bytes = base64_decode(standard);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

double access_token_expiry(std::string_view token) {
    std::size_t first = token.find('.');
    if (first == std::string_view::npos) return 0;
    std::string_view rest = token.substr(first + 1);
    std::string_view piece = rest.substr(0, rest.find('.'));
    std::optional<std::string> payload = decode_base64url_unpadded(piece);
    if (!payload) return 0;
    try {
        return json::decode_text<Claims>(*payload).exp * 1000.0;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace zantrove
