#pragma once

// Opening and reading files where another program (or a mistake) may have put something other than a plain file:
// a symbolic link is never followed at the last component, and a FIFO or device never blocks the caller.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "packages/platform/src/unique_fd.hpp"

namespace zantrove {

// Opens the file for appending, creating it (0600) when missing. A symbolic link at the path is refused rather than
// followed. Throws IoError.
UniqueFd open_append_no_follow(const std::filesystem::path& path);

// Creates a new file (0600) for writing; fails when anything, a symbolic link included, is at the path already.
// Throws IoError.
UniqueFd create_new_file(const std::filesystem::path& path);

// A regular file opened for reading, with its size when it was opened.
struct RegularFile {
    UniqueFd file;
    std::uint64_t size = 0;
};

// Opens an existing regular file for reading without following a symbolic link at the path and without waiting on
// a FIFO or device. None when the path cannot be opened or is not a regular file.
std::optional<RegularFile> open_regular_file(const std::filesystem::path& path);

// Reads the open file (descriptor `fd`, as FileLock gives it) from its current position to its end; none when
// reading fails or when more than `limit` bytes are left.
std::optional<std::string> read_to_end(int fd, std::size_t limit);

// The size of the file at the path (a symbolic link is not followed), or none when nothing can be found there.
std::optional<std::uint64_t> file_size_no_follow(const std::filesystem::path& path);

}  // namespace zantrove
