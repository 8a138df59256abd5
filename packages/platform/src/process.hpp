#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "packages/platform/src/unique_fd.hpp"

namespace zantrove {

// The file-name suffix of executables on this system (none here).
inline constexpr const char* kExeSuffix = "";

// How a child process ended.
struct ExitStatus {
    enum class Kind { exited, signaled };
    Kind kind = Kind::exited;
    int value = 0;  // the exit code, or the signal number

    bool success() const { return kind == Kind::exited && value == 0; }
    // "exit code: 3", or "signal: 9 (SIGKILL)" for a child ended by a signal.
    std::string describe() const;
};

// Where one of the child's standard streams goes.
struct Stdio {
    enum class Mode { inherit, null, pipe, fd };
    Mode mode = Mode::inherit;
    int fd = -1;  // Mode::fd: our descriptor, duplicated into the child (it stays ours)

    static Stdio inherit() { return {Mode::inherit, -1}; }
    static Stdio null() { return {Mode::null, -1}; }
    static Stdio pipe() { return {Mode::pipe, -1}; }
    static Stdio to_fd(int fd) { return {Mode::fd, fd}; }
};

struct SpawnOptions {
    std::filesystem::path program;                                    // executed as given, never searched for
    std::vector<std::string> args;                                    // after argv[0] (argv[0] is the program's path)
    std::optional<std::vector<std::string>> env = std::nullopt;       // "NAME=value" entries; none = our environment
    std::optional<std::filesystem::path> working_dir = std::nullopt;  // none = ours
    Stdio in = Stdio::inherit();
    Stdio out = Stdio::inherit();
    Stdio err = Stdio::inherit();
    bool new_session = false;        // a session of its own: no controlling terminal, outlives our group
    bool new_process_group = false;  // a group of its own, so kill() also reaches what the child starts
};

// A started child process. Besides the inherited standard streams the child holds no descriptor of ours, and its
// signal dispositions and mask are the defaults. A child that is neither reaped nor detached when its Child is
// destroyed is killed (with its group, when it has one) and reaped, so none is left behind.
class Child {
public:
    Child() = default;
    Child(pid_t pid, UniqueFd pidfd, bool own_group);
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    pid_t pid() const { return pid_; }
    // A pidfd of the child: readable once it has exited.
    int pidfd() const { return pidfd_.get(); }
    bool running() const { return pid_ > 0 && !status_; }

    UniqueFd stdin_pipe;   // our end, when SpawnOptions::in was a pipe
    UniqueFd stdout_pipe;  // our end, when SpawnOptions::out was a pipe
    UniqueFd stderr_pipe;  // our end, when SpawnOptions::err was a pipe

    // The status when the child has exited (reaping it), else none. Never blocks.
    std::optional<ExitStatus> try_wait();
    // Waits for the exit and reaps the child.
    ExitStatus wait();
    // SIGKILL to the child (and its group, when it has one). Nothing once it is reaped.
    void kill();
    // Forgets the child without killing it.
    void detach();

private:
    void kill_and_reap() noexcept;

    pid_t pid_ = -1;
    UniqueFd pidfd_;
    bool own_group_ = false;
    std::optional<ExitStatus> status_;
};

// Starts a child process with posix_spawn. Failures to start (the program missing, not executable, busy...)
// throw IoError with the system's error.
Child spawn_process(const SpawnOptions& options);

// Sends a signal through a pidfd (never to a reused pid). False when the process has already been reaped;
// other failures throw IoError.
bool signal_pidfd(int pidfd, int signal);

// Waits up to `limit` for the pidfd's process to exit (reaped or not). True once it has.
bool wait_pidfd_exit(int pidfd, std::chrono::milliseconds limit);

// Runs `program args...` once this process has exited: a detached /bin/sh in a session of its own waits for
// end-of-file on a pipe whose write end only this process holds, then execs the program. The program and its
// arguments are passed as arguments, never as script text. Standard streams go to /dev/null.
// Start failures throw IoError.
void run_after_exit(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace zantrove
