#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace zantrove {

// Unpacks a zip archive held in memory into `folder`, which must not exist yet (it is created). Only folders and
// regular files are taken: an entry with an absolute path or a ".." component, a symbolic link or any other special
// file refuses the whole archive before anything is written. Files whose owner may run them in the archive become
// 0755, other files 0644. Failures throw Error; what was written before a failure is left for the caller to remove.
void unpack_package(std::span<const std::uint8_t> archive, const std::filesystem::path& folder);

// An entry's name when it stays inside the folder the archive is unpacked into: not empty, relative, without ".."
// components. Failures throw Error.
std::string checked_entry_name(std::string_view name);

}  // namespace zantrove
