/*
 * Moves ownership of a descriptor by leaving -1 in the source, so that two objects never close the
 * same one.
 */
#include "packages/platform/src/unique_fd.hpp"

#include <utility>

namespace zantrove {

UniqueFd::~UniqueFd() {
    reset();
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() {
    return std::exchange(fd_, -1);
}

}  // namespace zantrove
