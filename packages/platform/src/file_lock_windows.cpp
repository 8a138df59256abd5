/*
 * Takes and releases the lock with LockFileEx over one fixed byte range, while locked_ turns
 * repeated calls into no-ops.
 */
#include <io.h>
#include <windows.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/file_lock.hpp"
#include "packages/platform/src/win32.hpp"

namespace zantrove {

namespace {

// The lock covers the whole file: from offset 0 over the largest length (both halves at their maximum).
OVERLAPPED lock_position() {
    return OVERLAPPED{};
}

}  // namespace

bool FileLock::try_lock() {
    if (locked_) return true;
    OVERLAPPED position = lock_position();
    if (::LockFileEx(win32::handle_of(fd_.get()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &position)) {
        return locked_ = true;
    }
    // With LOCKFILE_FAIL_IMMEDIATELY, a range held through another handle is reported as this
    // error, the one failure that means busy.
    if (::GetLastError() == ERROR_LOCK_VIOLATION) return false;
    throw win32::last_error();
}

void FileLock::lock() {
    if (locked_) return;
    OVERLAPPED position = lock_position();
    if (!::LockFileEx(win32::handle_of(fd_.get()), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &position))
        throw win32::last_error();
    locked_ = true;
}

void FileLock::unlock() {
    if (!locked_) return;
    // UnlockFileEx must be given exactly the range that was locked, so both use the same start and
    // the same lengths.
    OVERLAPPED position = lock_position();
    ::UnlockFileEx(win32::handle_of(fd_.get()), 0, MAXDWORD, MAXDWORD, &position);
    locked_ = false;
}

}  // namespace zantrove
