/*
 * Lends a path's own native text to system calls after searching its full length for a NUL; the
 * pointer is valid only while the path lives unchanged.
 */
#include "packages/platform/src/os_path.hpp"

#include <cerrno>
#include <system_error>

#include "packages/base/src/error.hpp"

namespace zantrove {

const std::filesystem::path::value_type* os_path(const std::filesystem::path& path) {
    if (path.native().find(std::filesystem::path::value_type{}) != std::filesystem::path::string_type::npos) {
        throw IoError("path contains a NUL byte", std::error_code(EINVAL, std::system_category()));
    }
    return path.c_str();
}

}  // namespace zantrove
