#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "packages/client-log/src/field_map.hpp"

namespace zantrove {

// Limits, in characters (Unicode scalar values).
inline constexpr std::size_t kMessageLimit = 200;
inline constexpr std::size_t kSourceLimit = 400;
inline constexpr std::size_t kFieldTextLimit = 400;
inline constexpr std::size_t kErrorNameLimit = 80;
inline constexpr std::size_t kErrorMessageLimit = 600;
inline constexpr std::size_t kErrorStackLimit = 4000;
inline constexpr std::size_t kErrorCodeLimit = 80;
inline constexpr std::size_t kArrayElementLimit = 20;
inline constexpr std::size_t kCauseDepthLimit = 5;

// Backend noise removed, credentials, secrets, e-mail addresses and home-folder user names replaced by markers,
// then cut to `limit` characters with a " [+N chars]" suffix. Ill-formed UTF-8 becomes U+FFFD first.
std::string scrub_text(std::string_view text, std::size_t limit);

// Whether a field of this name is dropped for looking like a secret or user content.
bool is_sensitive_key(std::string_view name);

// One extra field of a record: nothing when it is dropped, else its value to write (the name never changes).
std::optional<Json> scrub_field(std::string_view name, const Json& value);
// A field value or array element: nothing for arrays and objects.
std::optional<Json> scrub_value(const Json& value);
// The first 20 elements, each through scrub_value (the "+N items" marker is scrub_field's).
Json scrub_array(const Json& array);

}  // namespace zantrove
