/*
 * Keeps a start-at-login entry for one program as a value in the current user's Run registry key,
 * named after the login item and holding the command line to run. Reading and removing open the
 * key only when it exists and take its absence for no entry, while writing creates it. Every
 * operation closes the key before it looks at the result, so reporting a failure leaves no handle
 * open.
 */
#include <windows.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/command_line.hpp"
#include "packages/platform/src/login_item.hpp"
#include "packages/platform/src/win32.hpp"

namespace zantrove {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run key of this user opened with `access`; null when it does not exist.
HKEY open_run_key(REGSAM access, const char* failure) {
    HKEY key = nullptr;
    const LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &key);
    if (status == ERROR_FILE_NOT_FOUND) return nullptr;
    if (status != ERROR_SUCCESS) win32::fail(failure, static_cast<DWORD>(status));
    return key;
}

}  // namespace

std::string LoginItem::entry_text() const {
    return windows_command_line(win32::text(executable_), args_);
}

bool LoginItem::is_enabled() const {
    constexpr const char* kFailure = "Could not read the start-at-login entry.";
    HKEY key = open_run_key(KEY_QUERY_VALUE, kFailure);
    if (key == nullptr) return false;
    // With no buffers for type or data this asks only whether the value exists, so an entry that
    // holds another command line still counts as enabled.
    const LSTATUS status = ::RegQueryValueExW(key, win32::wide(name_).c_str(), nullptr, nullptr, nullptr, nullptr);
    ::RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) win32::fail(kFailure, static_cast<DWORD>(status));
    return true;
}

void LoginItem::enable() const {
    constexpr const char* kFailure = "Could not write the start-at-login entry.";
    // Built before the key is opened, so an exception here leaves no handle behind.
    const std::wstring command = win32::wide(entry_text());
    HKEY key = nullptr;
    const LSTATUS opened = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_SET_VALUE, nullptr, &key, nullptr);
    if (opened != ERROR_SUCCESS) win32::fail(kFailure, static_cast<DWORD>(opened));
    // A REG_SZ holds its terminating NUL.
    const LSTATUS status =
        ::RegSetValueExW(key, win32::wide(name_).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                         static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) win32::fail(kFailure, static_cast<DWORD>(status));
}

void LoginItem::disable() const {
    constexpr const char* kFailure = "Could not remove the start-at-login entry.";
    HKEY key = open_run_key(KEY_SET_VALUE, kFailure);
    if (key == nullptr) return;
    const LSTATUS status = ::RegDeleteValueW(key, win32::wide(name_).c_str());
    ::RegCloseKey(key);
    // A value that is already gone counts as removed, so disabling twice succeeds.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) win32::fail(kFailure, static_cast<DWORD>(status));
}

}  // namespace zantrove
