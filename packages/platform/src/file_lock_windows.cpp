#include <utility>

#include <io.h>
#include <windows.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/file_lock.hpp"
#include "packages/platform/src/fs.hpp"
#include "packages/platform/src/win32.hpp"

namespace zantrove {

namespace {

// The locked byte lies far past any content: Windows locks are mandatory for the locked range, and readers of the
// lock file's content must not be stopped by them.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;
constexpr DWORD kLockOffsetLow = 0xffffffff;

HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

OVERLAPPED lock_position() {
    OVERLAPPED position{};
    position.Offset = kLockOffsetLow;
    position.OffsetHigh = kLockOffsetHigh;
    return position;
}

}  // namespace

FileLock FileLock::open(const std::filesystem::path& path) {
    return FileLock(open_lock_file(path));
}

FileLock::FileLock(UniqueFd fd) : fd_(std::move(fd)) {}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::move(other.fd_)), locked_(std::exchange(other.locked_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        unlock();
        fd_ = std::move(other.fd_);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

FileLock::~FileLock() {
    if (locked_) unlock();
}

bool FileLock::try_lock() {
    if (locked_) return true;
    OVERLAPPED position = lock_position();
    if (::LockFileEx(handle_of(fd_.get()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position)) {
        return locked_ = true;
    }
    if (::GetLastError() == ERROR_LOCK_VIOLATION) return false;
    throw win32::last_error();
}

void FileLock::lock() {
    if (locked_) return;
    OVERLAPPED position = lock_position();
    if (!::LockFileEx(handle_of(fd_.get()), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &position)) throw win32::last_error();
    locked_ = true;
}

void FileLock::unlock() {
    if (!locked_) return;
    OVERLAPPED position = lock_position();
    ::UnlockFileEx(handle_of(fd_.get()), 0, 1, 0, &position);
    locked_ = false;
}

}  // namespace zantrove
