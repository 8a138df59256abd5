#pragma once

// What this machine and this process are, for the diagnostics that describe the system in logs and reports.

#include <optional>
#include <string>
#include <vector>

#include "packages/platform/src/process.hpp"

namespace zantrove {

// The kernel's release ("6.1.0-18-amd64"), none when the system does not say.
std::optional<std::string> kernel_release();

// This process's number.
ProcessId this_process_id();

// The user's interface languages as language tags ("de-CH"), most preferred first: each entry of LANGUAGE, else the
// first of LC_ALL, LC_MESSAGES and LANG that is set. The C and POSIX locales name no language.
std::vector<std::string> preferred_ui_languages();

}  // namespace zantrove
