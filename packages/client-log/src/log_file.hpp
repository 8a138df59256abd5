#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "packages/platform/src/file_lock.hpp"
#include "packages/platform/src/unique_fd.hpp"

namespace zantrove {

// A log file rotates before an append would take it past this size.
inline constexpr std::uint64_t kLogFileLimit = 1'048'576;

// Appends whole lines to one log file. Appends are serialised within the process by a mutex and across processes
// by an exclusive lock on the companion lock file ("desktop.lock" beside "desktop.jsonl"); the log file itself is
// opened for each append, so another process may rotate it in between. Neither file is opened through a symbolic
// link: a link in their place costs the line rather than writing into whatever it points at.
class LogWriter {
public:
    // Nothing when the folder cannot be made or the lock file cannot be opened.
    static std::unique_ptr<LogWriter> open(const std::filesystem::path& path);

    // Appends one complete line; failures lose the line and are not reported.
    void append(std::string_view line);

    const std::filesystem::path& path() const { return path_; }

private:
    LogWriter(std::filesystem::path path, FileLock lock_file);

    std::filesystem::path path_;
    std::mutex mutex_;
    FileLock lock_file_;
};

// Moves generation 1 to 2, then the file to generation 1; failures are ignored.
void rotate_log_file(const std::filesystem::path& path);

// "{stem}.{n}.{ext}" (or "{stem}.{n}" without an extension) beside the file.
std::filesystem::path rotated_log_path(const std::filesystem::path& path, unsigned generation);

// Rotates the file when it holds 1 MiB or more, then opens it for appending (created 0600; a symbolic link in its
// place is refused). Throws IoError.
UniqueFd open_append_rotated(const std::filesystem::path& path);

}  // namespace zantrove
