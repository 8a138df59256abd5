#pragma once

#include <filesystem>

#include "packages/platform/src/unique_fd.hpp"

namespace zantrove {

// An exclusive advisory lock on an open lock file (flock, so it belongs to the open file and never mixes with
// fcntl record locks). Released by unlock(), by destruction, or when the process ends.
class FileLock {
public:
    // Opens the lock file with open_lock_file (its errors pass up) without taking the lock.
    static FileLock open(const std::filesystem::path& path);

    explicit FileLock(UniqueFd fd);
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    ~FileLock();

    // Takes the lock when nobody holds it; false when another open file holds it. Other failures throw IoError.
    bool try_lock();
    // Waits until the lock is taken. Failures throw IoError.
    void lock();
    void unlock();

    bool locked() const { return locked_; }
    int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
    bool locked_ = false;
};

}  // namespace zantrove
