#pragma once

#include <filesystem>

namespace zantrove {

// The path as the system calls take it. A path with a NUL byte would be cut short there and name another file, so
// it is refused (IoError "path contains a NUL byte", EINVAL) before any call is made.
const std::filesystem::path::value_type* os_path(const std::filesystem::path& path);

}  // namespace zantrove
