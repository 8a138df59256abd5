#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "packages/base/src/semver.hpp"
#include "packages/platform/src/file_lock.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove {

// The installed command-line tool's file name and the machine-wide installation lock beside it.
inline constexpr const char* kCliFileName = "zantrove";
inline constexpr const char* kInstallLockName = ".zantrove-install.lock";
inline constexpr const char* kStagedPrefix = ".zantrove-update-";
inline constexpr const char* kRetiredPrefix = ".zantrove-retired-";

// zantrove in the tool folder of the user's folders (~/.local/bin/zantrove); the folders' HOME fault otherwise.
std::filesystem::path default_cli_path(const Paths& paths);

// A staged tool next to its destination. Dropping it deletes the file unless release() was called.
class StagedCli {
public:
    StagedCli() = default;
    explicit StagedCli(std::filesystem::path path) : path_(std::move(path)) {}
    StagedCli(StagedCli&& other) noexcept;
    StagedCli& operator=(StagedCli&& other) noexcept;
    ~StagedCli();

    const std::filesystem::path& path() const { return path_; }
    // Gives up ownership: the file is no longer deleted with this object.
    std::filesystem::path release();

private:
    void discard() noexcept;

    std::filesystem::path path_;
};

// The held installation lock of a destination. Only a holder replaces the tool. Released when dropped.
struct InstallLock {
    std::filesystem::path destination;
    FileLock lock;
};

struct CliInstalled {
    std::filesystem::path destination;
};
struct CliAlreadyCurrent {
    std::filesystem::path destination;
    SemanticVersion installed;
};
using CliInstallOutcome = std::variant<CliInstalled, CliAlreadyCurrent>;

// The whole content of the tool shipped with the application, read on the blocking pool.
boost::asio::awaitable<std::string> read_bundled_cli(std::filesystem::path path);

// Installs the tool's bytes at the destination unless a tool of at least the requested version is there already:
// staged beside it, checked to be exactly the requested release, then swapped in under the installation lock.
boost::asio::awaitable<CliInstallOutcome> install_cli_release(std::string bytes, std::filesystem::path destination,
                                                              SemanticVersion requested);

// Writes the bytes to a new ".zantrove-update-XXXXXX" file beside the destination, flushed and executable (0755).
StagedCli stage_cli(std::string_view bytes, const std::filesystem::path& destination);

// Takes the exclusive lock on the destination folder's .zantrove-install.lock, waiting as long as it takes.
InstallLock acquire_install_lock(const std::filesystem::path& destination);

// Renames the staged file over the lock's destination in one step (a running old image keeps running), sweeping
// retired images before and after.
void replace_cli_image(InstallLock& lock, StagedCli& staged);

// Deletes the ".zantrove-retired-{uuid}" files of the folder (images moved aside by other versions); folders, links
// and other names stay. A file that cannot be deleted is logged and left for the next sweep. Never fails.
void sweep_retired_images(const std::filesystem::path& folder);

// Deletes the installed tool (only a file named exactly "zantrove"). True when it was removed, false when there was
// no file. A running tool can be removed at once here: the running process keeps its image.
bool remove_cli_binary(const std::filesystem::path& path);

}  // namespace zantrove
