#pragma once

// The parts of write_atomically that each operating system's file layer shares (fs.cpp) or provides (fs_*.cpp).

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zantrove::atomic_write {

// A fresh temporary file name: ".zantrove-", 32 lower-case hexadecimal digits of a random UUID, ".tmp".
std::string temporary_name();
// Whether a name has the form of temporary_name().
bool is_temporary_name(std::string_view name);
// Runs the testing seam's hook, if one is set, with the flushed temporary file.
void before_rename(const std::filesystem::path& temporary);

// Provided per system: the replacement itself (see write_atomically), asking `still_current` (when given) just
// before the rename; false when it declined.
bool replace(const std::filesystem::path& path, std::string_view bytes, const std::function<bool()>& still_current);
// Provided per system: the path with its links resolved, or the path unchanged when it cannot be resolved.
std::filesystem::path resolve_links(const std::filesystem::path& path);

}  // namespace zantrove::atomic_write
