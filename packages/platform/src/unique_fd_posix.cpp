#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/unique_fd.hpp"

namespace zantrove {

UniqueFd::~UniqueFd() {
    reset();
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

UniqueFd UniqueFd::duplicate() const {
    // Above the standard streams, so that a copy made while one of them is closed never takes its place.
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) throw IoError::last();
    return UniqueFd(copy);
}

int UniqueFd::release() {
    return std::exchange(fd_, -1);
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace zantrove
