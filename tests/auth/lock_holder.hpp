#pragma once

#include <filesystem>

#include <sys/types.h>

namespace zantrove::testing {

// A child process (util-linux flock) that holds the exclusive lock on `path` for `seconds`, then exits. The
// constructor returns once the child holds the lock; the destructor ends the child.
class LockHolder {
public:
    LockHolder(const std::filesystem::path& path, const char* seconds);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace zantrove::testing
