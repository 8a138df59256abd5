/*
 * Runs flock as a child that takes the exclusive lock and then sleeps under it. The constructor
 * polls with a lock attempt of its own, and a refused attempt shows that the child has the lock.
 */
#include "tests/auth/lock_holder.hpp"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "packages/platform/src/file_lock.hpp"

extern char** environ;

namespace zantrove::testing {

LockHolder::LockHolder(const std::filesystem::path& path, const char* seconds) {
    std::string file = path.string();
    const char* argv[] = {"flock", "--exclusive", file.c_str(), "sleep", seconds, nullptr};
    // A process group of its own, so that ending it ends the sleep that inherited the locked file too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    int failed = posix_spawnp(&pid_, "flock", nullptr, &attributes, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) throw std::runtime_error("cannot start flock");
    FileLock probe = FileLock::open(path);
    while (probe.try_lock()) {
        probe.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

LockHolder::~LockHolder() {
    // Group 0 at the spawn made the child's pid its group id, so the negated pid reaches flock and
    // sleep alike; waitpid then reaps the child.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

}  // namespace zantrove::testing
