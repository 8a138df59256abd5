#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "packages/client-log/src/field_map.hpp"

namespace zantrove {

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t count_chars(std::string_view text);
// The byte length of the first `chars` characters of valid UTF-8 text.
std::size_t byte_length_of_chars(std::string_view text, std::size_t chars);

// Compact JSON as log lines write it: quotation mark, reverse solidus and control characters escaped (short forms
// where they exist, else \u00xx), everything else raw UTF-8; ill-formed UTF-8 becomes U+FFFD; floats in their
// shortest round-trip form, non-finite ones as null.
void append_json_string(std::string& out, std::string_view text);
void append_json(std::string& out, const Json& value);
std::string json_text(const Json& value);

}  // namespace zantrove
