#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zantrove {

// Base64 with the standard alphabet ("+", "/") and "=" padding (RFC 4648 section 4).
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict decoding: the length must be a multiple of four, padding only at the end, no white space, and the unused
// bits of the last character must be zero. Anything else gives no value.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace zantrove
