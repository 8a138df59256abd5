/*
 * Finds the running program by reading the link the kernel keeps for it, turning a failure into
 * IoError.
 */
#include <system_error>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/executable.hpp"

namespace zantrove {

std::filesystem::path running_executable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw IoError(error);
    return path;
}

}  // namespace zantrove
