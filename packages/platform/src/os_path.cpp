#include "packages/platform/src/os_path.hpp"

#include <cerrno>
#include <system_error>

#include "packages/base/src/error.hpp"

namespace zantrove {

const char* os_path(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) {
        throw IoError("path contains a NUL byte", std::error_code(EINVAL, std::system_category()));
    }
    return path.c_str();
}

}  // namespace zantrove
