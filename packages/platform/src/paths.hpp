#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "packages/base/src/env_lookup.hpp"

namespace zantrove {

// The folders of this user that the program works in, resolved once (by the entry point, from the environment)
// and handed to the components that need them.
//
//   home     HOME, unchanged, when it is set and absolute
//   state    the private state folder, home/.local/state/zantrove
//   tool     where the command-line tool is installed, home/.local/bin
//   runtime  where the daemon's socket lives: XDG_RUNTIME_DIR when it is set and absolute, else the state folder
//   config   the user's configuration folder: XDG_CONFIG_HOME when it is set and absolute, else home/.config
//
// Resolution never fails: when HOME is unset or relative, asking for a folder that derives from it throws
// "zantrove path resolution failed: HOME ..." then, so that a program without a usable home still starts and
// reports the fault where a folder is needed. Nothing is created on the file system except by state_dir() and
// runtime_dir().
class Paths {
public:
    // From an environment (HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME).
    static Paths resolve(const EnvLookup& lookup);
    // From this process's environment.
    static Paths from_environment();
    // The folders of a home folder alone, as if only HOME were set (tests, tools).
    static Paths for_home(const std::filesystem::path& home);

    const std::filesystem::path& home() const;
    const std::filesystem::path& state() const;
    const std::filesystem::path& tool() const;
    const std::filesystem::path& runtime() const;
    const std::filesystem::path& config() const;

    // state(), created 0700 (with its missing parents) when absent and vetted by ensure_private_dir.
    std::filesystem::path state_dir() const;
    // runtime(); when that is the state folder, made sure of as state_dir() does.
    std::filesystem::path runtime_dir() const;

private:
    const std::filesystem::path& checked(const std::filesystem::path& folder) const;

    // The resolution fault of HOME; empty when HOME is usable. A default Paths has no home.
    std::string error_ = "zantrove path resolution failed: HOME is not set.";
    std::filesystem::path home_;
    std::filesystem::path state_;
    std::filesystem::path tool_;
    std::optional<std::filesystem::path> runtime_;  // XDG_RUNTIME_DIR; none means the state folder
    std::optional<std::filesystem::path> config_;   // XDG_CONFIG_HOME; none means home/.config
    std::filesystem::path home_config_;
};

}  // namespace zantrove
