#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/unique_fd.hpp"
#include "packages/platform/src/win32.hpp"

// On Windows a UniqueFd holds a C runtime descriptor over the system's handle (_get_osfhandle gives the handle).

namespace zantrove {

UniqueFd UniqueFd::duplicate() const {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
    HANDLE copy = nullptr;
    // Not inheritable, as every handle of this program unless a child is meant to have it.
    if (handle == INVALID_HANDLE_VALUE || !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(),
                                                             &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        throw win32::last_error();
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(copy);
        throw IoError::last();
    }
    return UniqueFd(fd);
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = fd;
}

}  // namespace zantrove
