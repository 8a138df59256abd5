#pragma once

// What this machine and this process are, for the diagnostics that describe the system in logs and reports.

#include <optional>
#include <string>
#include <vector>

#include "packages/platform/src/process.hpp"

namespace zantrove {

// The operating system and its version in one line, its parts joined by single spaces:
//   Linux    NAME and VERSION_ID of /etc/os-release, then the kernel's release ("Debian GNU/Linux 12 6.1.0-18-amd64");
//   Windows  ProductName, DisplayVersion and CurrentBuild of the key SOFTWARE\Microsoft\Windows NT\CurrentVersion
//            below HKEY_LOCAL_MACHINE ("Windows 10 Pro 22H2 19045").
// Nothing when the source cannot be opened; a part that cannot be read is left out (the empty text when none can).
std::optional<std::string> os_version();

// The machine's maker and model in the same way:
//   Linux    sys_vendor and product_name of /sys/class/dmi/id;
//   Windows  SystemManufacturer and SystemProductName of HKEY_LOCAL_MACHINE\HARDWARE\DESCRIPTION\System\BIOS.
std::optional<std::string> device_model();

// This process's number.
ProcessId this_process_id();

// The user's interface languages as language tags ("de-CH"), most preferred first.
//   Linux    each entry of LANGUAGE, else the first of LC_ALL, LC_MESSAGES and LANG that is set; the C and POSIX
//            locales name no language;
//   Windows  the user's preferred interface languages as the system lists them.
std::vector<std::string> preferred_ui_languages();

}  // namespace zantrove
