#pragma once

// Reading the registry, for the Windows sources of this package.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zantrove::win32 {

// The string values `names` of the key `key` below HKEY_LOCAL_MACHINE, opened for reading, joined by single spaces
// in the order of the names. A value counts when it is a REG_SZ or a REG_EXPAND_SZ (taken literally, not expanded)
// whose text, without its trailing NULs, is valid UTF-16 and not empty; any other value is left out without a word.
// Nothing when the key cannot be opened; the empty text when it opened but no value counted.
std::optional<std::string> read_registry_text(std::string_view key, std::initializer_list<std::string_view> names);

}  // namespace zantrove::win32
