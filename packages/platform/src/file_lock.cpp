/*
 * Moves lock ownership between objects and gives it up on destruction; the locked_ flag travels
 * with the descriptor, so a moved-from object has nothing to release.
 */
#include "packages/platform/src/file_lock.hpp"

#include <utility>

#include "packages/platform/src/fs.hpp"

namespace zantrove {

FileLock FileLock::open(const std::filesystem::path& path) {
    return FileLock(open_lock_file(path));
}

FileLock::FileLock(UniqueFd fd) : fd_(std::move(fd)) {}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::move(other.fd_)), locked_(std::exchange(other.locked_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // A held lock has to go while fd_ still names its own file.
        unlock();
        fd_ = std::move(other.fd_);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

FileLock::~FileLock() {
    if (locked_) unlock();
}

}  // namespace zantrove
