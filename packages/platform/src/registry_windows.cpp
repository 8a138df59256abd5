/*
 * Looks up string values under one HKEY_LOCAL_MACHINE key and joins them into a line of text. The
 * opened key goes straight to a guard that closes it on every way out, then string_value is asked
 * for each name in turn. A value failing one of its checks comes back as nullopt and is passed
 * over, so the rest still count.
 */
#include <memory>
#include <type_traits>

#include <windows.h>

#include "packages/platform/src/registry.hpp"
#include "packages/platform/src/win32.hpp"

namespace zantrove::win32 {

namespace {

struct KeyCloser {
    void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

std::optional<std::string> string_value(HKEY key, std::string_view name) {
    const std::wstring wide_name = wide(name);
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    // `size` is in bytes: 10 bytes give 5 characters plus a spare one, which also leaves room for
    // the last byte of an odd size.
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    DWORD read = size;
    // The value can change between the two calls, so its type is checked again, and one that has
    // outgrown `size` fails here.
    if (::RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &read) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || read % sizeof(wchar_t) != 0) {
        return std::nullopt;
    }
    data.resize(read / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0')
        data.pop_back();
    return narrow_exact(data);
}

}  // namespace

std::optional<std::string> read_registry_text(std::string_view key, std::initializer_list<std::string_view> names) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const Key guard(opened);
    std::string joined;
    for (const std::string_view name : names) {
        const auto value = string_value(opened, name);
        if (!value || value->empty()) continue;  // an empty one would leave two spaces
        if (!joined.empty()) joined += ' ';
        joined += *value;
    }
    return joined;
}

}  // namespace zantrove::win32
