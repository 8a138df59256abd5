#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zantrove::json {

// Compact JSON: no white space between tokens, keys in the value's own order (insertion order for ordered_json).
// Non-ASCII text is written as UTF-8; bytes that are not valid UTF-8 are written as U+FFFD instead of failing.
// Non-finite numbers are written as null.
std::string write_compact(const nlohmann::ordered_json& value);
std::string write_compact(const nlohmann::json& value);

// The same, indented by two spaces per level, one member or element per line, and ending in one line feed.
std::string write_pretty(const nlohmann::ordered_json& value);
std::string write_pretty(const nlohmann::json& value);

}  // namespace zantrove::json
