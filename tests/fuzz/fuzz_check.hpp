#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What the libFuzzer targets share: the input as text, and a failed property as a finding (in the replay as well).
namespace zantrove::fuzz {

inline std::string_view input_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Prints the broken property and aborts: libFuzzer keeps the input, the replay fails.
[[noreturn]] void fail(std::string_view property);

// Fails with the property unless it holds.
inline void expect(bool holds, std::string_view property) {
    if (!holds) fail(property);
}

}  // namespace zantrove::fuzz
