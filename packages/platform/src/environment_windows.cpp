/*
 * Reads and changes the process environment through the wide-character Windows calls, converting
 * names and values between UTF-8 and UTF-16 at the border.
 */
#include <windows.h>

#include "packages/platform/src/environment.hpp"
#include "packages/platform/src/win32.hpp"

namespace zantrove {

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring key = win32::wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        // Zero means either an unset variable or an empty value; the last error, cleared before
        // the call, tells them apart.
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // A value of 300 characters first returns 301, so the buffer grows to 301; the second call
        // returns 300, which fits. The loop goes on if the value grew in between.
        if (length < value.size()) {
            value.resize(length);
            return win32::narrow(value);
        }
        value.resize(length);  // the size it needs, its final NUL included
    }
}

void set_environment_variable(std::string_view name, std::string_view value) {
    ::SetEnvironmentVariableW(win32::wide(name).c_str(), win32::wide(value).c_str());
}

void unset_environment_variable(std::string_view name) {
    ::SetEnvironmentVariableW(win32::wide(name).c_str(), nullptr);
}

std::vector<std::string> environment_entries() {
    std::vector<std::string> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return entries;
    // The block is a row of NUL-terminated strings closed by an empty one: "A=1" advances by 4,
    // past its NUL.
    for (const wchar_t* entry = block; *entry != L'\0';) {
        const std::wstring_view text(entry);
        // Entries such as "=C:=C:\folder" are the shell's current folders per drive, not variables.
        if (text.front() != L'=') entries.push_back(win32::narrow(text));
        entry += text.size() + 1;
    }
    ::FreeEnvironmentStringsW(block);
    return entries;
}

}  // namespace zantrove
