#include <fcntl.h>
#include <unistd.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/unique_fd.hpp"

namespace zantrove {

UniqueFd UniqueFd::duplicate() const {
    // Above the standard streams, so that a copy made while one of them is closed never takes its place.
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) throw IoError::last();
    return UniqueFd(copy);
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace zantrove
