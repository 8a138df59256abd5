#include <io.h>

#include "packages/platform/src/unique_fd.hpp"
#include "packages/platform/src/win32.hpp"

// On Windows a UniqueFd holds a C runtime descriptor over the system's handle (win32::handle_of gives the handle).

namespace zantrove {

UniqueFd UniqueFd::duplicate() const {
    // Not inheritable, as every handle of this program unless a child is meant to have it.
    return win32::into_fd(win32::duplicate_handle(fd_), 0);
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = fd;
}

}  // namespace zantrove
