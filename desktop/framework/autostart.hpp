#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "packages/platform/src/paths.hpp"

namespace zantrove::framework {

// Start at login through an XDG autostart entry (autostart/<identifier>.desktop in the user's configuration folder,
// Paths::config) that starts `executable` with `args`. Failures throw zantrove::Error with the file's I/O error as
// the cause; without a usable home folder every operation fails with the path resolution fault.
class Autostart {
public:
    Autostart(Paths paths, std::string identifier, std::string name, std::filesystem::path executable,
              std::vector<std::string> args);

    bool is_enabled() const;
    void enable() const;
    void disable() const;

    std::filesystem::path entry_path() const;
    // The entry's text; throws zantrove::Error when the executable or an argument cannot be written in it.
    std::string entry_text() const;

private:
    Paths paths_;
    std::string identifier_;
    std::string name_;
    std::filesystem::path executable_;
    std::vector<std::string> args_;
};

}  // namespace zantrove::framework
