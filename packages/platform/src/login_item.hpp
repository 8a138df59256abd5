#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "packages/platform/src/paths.hpp"

namespace zantrove {

// The entry that starts a program with `args` when the user logs in:
//   Linux    an XDG autostart entry, autostart/<identifier>.desktop in the user's configuration folder
//            (Paths::config), named `name`; without a usable home folder every operation fails with the path
//            resolution fault;
//   Windows  the value `name` of HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, holding the
//            command line (see windows_command_line).
// Enabling an enabled entry writes it again; disabling an absent one succeeds. Failures throw zantrove::Error
// ("Could not read/write/remove the start-at-login entry.") with the system's error as the cause.
class LoginItem {
public:
    LoginItem(Paths paths, std::string identifier, std::string name, std::filesystem::path executable,
              std::vector<std::string> args);

    bool is_enabled() const;
    void enable() const;
    void disable() const;

    // What the entry holds (the file's text on Linux, the command line on Windows); throws zantrove::Error when the
    // executable or an argument cannot be written in it.
    std::string entry_text() const;

private:
    Paths paths_;
    std::string identifier_;
    std::string name_;
    std::filesystem::path executable_;
    std::vector<std::string> args_;
};

}  // namespace zantrove
