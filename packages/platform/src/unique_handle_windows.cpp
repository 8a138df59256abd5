/*
 * Keeps one owner per Windows handle: a move leaves null in the source, and closing goes through
 * valid(), so neither null nor INVALID_HANDLE_VALUE reaches CloseHandle.
 */
#include <utility>

#include <windows.h>

#include "packages/platform/src/unique_handle.hpp"
#include "packages/platform/src/win32.hpp"

namespace zantrove {

UniqueHandle::~UniqueHandle() {
    reset();
}

UniqueHandle::UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

bool UniqueHandle::valid() const {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
}

UniqueHandle UniqueHandle::duplicate() const {
    HANDLE copy = nullptr;
    // DUPLICATE_SAME_ACCESS makes the system ignore the access mask of 0 and give the copy the
    // rights of the source handle.
    if (!::DuplicateHandle(::GetCurrentProcess(), handle_, ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        throw win32::last_error();
    }
    return UniqueHandle(copy);
}

void* UniqueHandle::release() {
    return std::exchange(handle_, nullptr);
}

void UniqueHandle::reset(void* handle) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
}

}  // namespace zantrove
