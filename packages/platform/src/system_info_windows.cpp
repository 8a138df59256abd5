/*
 * Describes the machine, the process and the user's languages on Windows, with registry values for
 * the two descriptions and system calls for the rest.
 */
#include <algorithm>

#include <windows.h>

#include "packages/platform/src/registry.hpp"
#include "packages/platform/src/system_info.hpp"
#include "packages/platform/src/win32.hpp"

namespace zantrove {

std::optional<std::string> os_version() {
    return win32::read_registry_text("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                     {"ProductName", "DisplayVersion", "CurrentBuild"});
}

std::optional<std::string> device_model() {
    return win32::read_registry_text("HARDWARE\\DESCRIPTION\\System\\BIOS",
                                     {"SystemManufacturer", "SystemProductName"});
}

ProcessId this_process_id() {
    return static_cast<ProcessId>(::GetCurrentProcessId());
}

std::vector<std::string> preferred_ui_languages() {
    ULONG count = 0;
    ULONG size = 0;
    // Given no buffer, the call reports in `size` the characters needed, closing NULs included;
    // the second call fills a buffer of that length.
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size)) return {};
    std::wstring list(size, L'\0');
    if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, list.data(), &size)) return {};
    // `size` now holds the second call's count; the cap means resize can shorten the list but
    // never lengthen it.
    list.resize(std::min<std::size_t>(size, list.size()));
    return win32::split_string_list(list);
}

}  // namespace zantrove
