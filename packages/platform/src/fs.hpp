#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "packages/platform/src/unique_fd.hpp"

namespace zantrove {

// Makes sure the path is a real folder and not a link; creates it (0700) with its missing parents when absent.
void ensure_private_dir(const std::filesystem::path& path);

// A folder of this user alone in a place that others can write to (such as /tmp): created 0700 when absent (its
// parent must exist); refused when it is a symbolic link, not a folder, or belongs to another user; narrowed to
// 0700 when others may use it.
void ensure_user_private_dir(const std::filesystem::path& path);

// Opens (creating 0600, never truncating) a lock file for reading and writing; a symbolic link in its place is
// refused. Locking is left to the caller (see FileLock): flock(LOCK_EX) only.
UniqueFd open_lock_file(const std::filesystem::path& path);

// Replaces the file at the path with exactly these bytes: a fresh ".zantrove-{uuid}.tmp" sibling is written,
// flushed and renamed over the target, then the folder is flushed. A replaced file keeps its access mode; a new
// one is 0600. Readers see the old or the new content, never a mixture; a failure leaves the target as it was
// and removes the temporary file. Stale temporary files that killed writers left in the folder are swept first.
void write_atomically(const std::filesystem::path& path, std::string_view bytes);

// Like write_atomically, but a path reached through symbolic links is written where the links point (the links
// stay). A path that cannot be resolved (such as one that does not exist yet) is written as given.
void write_setup_file(const std::filesystem::path& path, std::string_view bytes);

// Like write_setup_file, but `still_current` is asked once the temporary file is complete, just before it would be
// renamed over the target: when it answers false, the temporary file is removed, the target is left as it is and
// the answer is false.
bool write_setup_file_if(const std::filesystem::path& path, std::string_view bytes,
                         const std::function<bool()>& still_current);

// Gives the open file the access mode of a program of this user (0755). Failures throw IoError.
void make_executable(const UniqueFd& file);

// Flushes the open file's data and metadata to stable storage. Failures throw IoError.
void flush_file(const UniqueFd& file);

// Removes the file (or link) at the path. False when nothing was there; other failures throw IoError.
bool remove_file(const std::filesystem::path& path);

// The whole content of a regular file, or none when nothing exists at the path. Anything else at the path (a
// folder, a FIFO, a device), a file of more than `max_bytes` and other failures (no access...) throw IoError.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path,
                                               std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// How long a temporary file of ours may stand before a sweep takes it for the leftover of a killed process.
inline constexpr std::chrono::minutes kStaleAfter{1};

// Removes the regular files of the folder whose names `ours` accepts and that were last modified more than
// kStaleAfter ago: what a killed process left behind. Entries that cannot be read or removed are left alone.
void sweep_stale_files(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& ours);

// Whether two paths name the same place by text: compared component by component with "/" as the only
// separator; repeated separators and "." components are ignored, every other component compares exactly, and an
// absolute path never equals a relative one. The file system is not consulted.
bool same_path(std::string_view a, std::string_view b);

// Writes every byte to the descriptor, retrying interrupted writes. Returns 0, or the errno of the write that
// failed (EIO when the descriptor takes no more). Async-signal-safe.
int write_all(int fd, std::string_view bytes) noexcept;

// The order that goes with same_path: component by component, the root before any component, ".." before any other
// name, other names by their bytes; a path that is a proper prefix of another sorts first.
std::strong_ordering compare_paths(std::string_view a, std::string_view b);

namespace testing_seams {
// Called by write_atomically after the temporary file is flushed and before it is renamed over the target, with
// the temporary path. Tests use it to stop a writer at that moment; null (the default) calls nothing.
using BeforeRenameHook = void (*)(const std::filesystem::path& temporary);
void set_before_rename_hook(BeforeRenameHook hook);
}  // namespace testing_seams

}  // namespace zantrove
