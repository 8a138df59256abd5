/*
 * Holds the ownership rules of a started child: moving hands over the process, its pipes and any
 * recorded status, and destroying or overwriting a Child ends one that is still unreaped. An id of
 * -1 marks a Child that owns no process.
 */
#include "packages/platform/src/process.hpp"

#include <utility>

// The parts of a child process that are the same on every system.

namespace zantrove {

Child::Child(ProcessId id, ProcessRef handle, bool own_group)
    : id_(id), handle_(std::move(handle)), own_group_(own_group) {}

Child::Child(Child&& other) noexcept
    : stdin_pipe(std::move(other.stdin_pipe)),
      stdout_pipe(std::move(other.stdout_pipe)),
      stderr_pipe(std::move(other.stderr_pipe)),
      id_(std::exchange(other.id_, -1)),
      handle_(std::move(other.handle_)),
      own_group_(other.own_group_),
#ifdef _WIN32
      job_(std::move(other.job_)),
#endif
      status_(std::exchange(other.status_, std::nullopt)) {
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child held so far must be ended before its id and reference are overwritten, or it
        // could no longer be reaped through this object.
        kill_and_reap();
        stdin_pipe = std::move(other.stdin_pipe);
        stdout_pipe = std::move(other.stdout_pipe);
        stderr_pipe = std::move(other.stderr_pipe);
        id_ = std::exchange(other.id_, -1);
        handle_ = std::move(other.handle_);
        own_group_ = other.own_group_;
#ifdef _WIN32
        job_ = std::move(other.job_);
#endif
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() {
    kill_and_reap();
}

void Child::detach() {
    // This makes running() false, so the destructor leaves the process alone; the pipes stay open.
    id_ = -1;
    handle_.reset();
#ifdef _WIN32
    job_.reset();
#endif
}

void Child::kill_and_reap() noexcept {
    if (!running()) return;
    kill();
    // wait() can throw, and an exception leaving this noexcept function would terminate the
    // program.
    try {
        wait();
    } catch (...) {
    }
}

}  // namespace zantrove
