/*
 * Takes and releases the lock with flock, while locked_ makes repeated calls on one object return
 * at once without a system call.
 */
#include <cerrno>

#include <sys/file.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/file_lock.hpp"

namespace zantrove {

bool FileLock::try_lock() {
    if (locked_) return true;
    int result;
    // A signal can interrupt flock before it decides, so EINTR asks again instead of counting as a
    // failure.
    do
        result = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0) return locked_ = true;
    if (errno == EWOULDBLOCK) return false;
    throw IoError::last();
}

void FileLock::lock() {
    if (locked_) return;
    int result;
    do
        result = ::flock(fd_.get(), LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0) throw IoError::last();
    locked_ = true;
}

void FileLock::unlock() {
    if (!locked_) return;
    ::flock(fd_.get(), LOCK_UN);
    locked_ = false;
}

}  // namespace zantrove
