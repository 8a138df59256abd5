#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "packages/platform/src/unique_fd.hpp"
#ifdef _WIN32
#include "packages/platform/src/unique_handle.hpp"
#endif

namespace zantrove {

// The file-name suffix of executables on this system.
#ifdef _WIN32
inline constexpr const char* kExeSuffix = ".exe";
#else
inline constexpr const char* kExeSuffix = "";
#endif

// The number the system gives a process: shown in logs and diagnostics, never used to reach the process (a
// number can be given again once its process is gone; a ProcessHandle cannot).
using ProcessId = std::int64_t;

// The system's own reference to one process: a pidfd, a process HANDLE on Windows.
#ifdef _WIN32
using ProcessRef = UniqueHandle;
#else
using ProcessRef = UniqueFd;
#endif

// How a child process ended (on Windows always with an exit code).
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
    enum class Mode { inherit, null, pipe, file };
    Mode mode = Mode::inherit;
    const UniqueFd* file = nullptr;  // Mode::file: an open file of ours, duplicated into the child (it stays ours)
    // Mode::pipe: our end is read (or written) asynchronously; on Windows it is opened for overlapped I/O.

    static Stdio inherit() { return {Mode::inherit, nullptr}; }
    static Stdio null() { return {Mode::null, nullptr}; }
    static Stdio pipe() { return {Mode::pipe, nullptr}; }
    static Stdio to_file(const UniqueFd& file) { return {Mode::file, &file}; }
};

struct SpawnOptions {
    std::filesystem::path program;                                    // executed as given, never searched for
    std::vector<std::string> args;                                    // after argv[0] (argv[0] is the program's path)
    std::optional<std::vector<std::string>> env = std::nullopt;       // "NAME=value" entries; none = our environment
    std::optional<std::filesystem::path> working_dir = std::nullopt;  // none = ours
    Stdio in = Stdio::inherit();
    Stdio out = Stdio::inherit();
    Stdio err = Stdio::inherit();
    // A session of its own: no controlling terminal, outlives our group (Windows: a process group of its own).
    bool new_session = false;
    // A group of its own, so kill() also reaches what the child starts (Windows: a job object of its own).
    bool new_process_group = false;
};

// A handle to a started process that reaches that process only, never another one given its number later. It can
// be copied off a Child (Child::handle) and used from any thread; it never reaps.
class ProcessHandle {
public:
    ProcessHandle() = default;

    ProcessId id() const { return id_; }
    explicit operator bool() const { return handle_.valid(); }

    // Asks the process to end, leaving it time to clean up (SIGTERM; Windows has no such request for a process
    // without a window and ends it at once, as kill does). False when it has already been reaped (Windows: has
    // exited); other failures throw IoError.
    bool terminate();
    // Ends the process at once (SIGKILL; TerminateProcess with exit code 1). False when it has already been reaped
    // (Windows: has exited); other failures throw IoError.
    bool kill();
    // Waits up to `limit` for the process to exit (reaped or not). True once it has. Failures throw IoError.
    bool wait(std::chrono::milliseconds limit) const;

private:
    friend class Child;
    ProcessHandle(ProcessId id, ProcessRef handle) : id_(id), handle_(std::move(handle)) {}

    ProcessId id_ = 0;
    ProcessRef handle_;
};

// A started child process. Besides the inherited standard streams the child holds no descriptor of ours (on
// Windows no handle: only its standard streams are inherited), and its signal dispositions and mask are the
// defaults. On Windows it has no console window. A child that is neither reaped nor detached when its Child is
// destroyed is killed (with its group, when it has one) and reaped, so none is left behind.
//
// An exited child stays unreaped until wait() or try_wait() reaps it; until then its number, and its group's, belong
// to it alone, so kill() still reaches whatever the child left running in its group.
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    ProcessId id() const { return id_; }
    // Started and not yet reaped (it may have exited).
    bool running() const { return id_ > 0 && !status_; }
    // A second handle to the child, for signals and exit waits from elsewhere. IoError when none can be made.
    ProcessHandle handle() const;

    UniqueFd stdin_pipe;   // our end, when SpawnOptions::in was a pipe
    UniqueFd stdout_pipe;  // our end, when SpawnOptions::out was a pipe
    UniqueFd stderr_pipe;  // our end, when SpawnOptions::err was a pipe

    // The status when the child has exited (reaping it), else none. Never blocks.
    std::optional<ExitStatus> try_wait();
    // Waits for the exit and reaps the child.
    ExitStatus wait();
    // Completes once the child has exited, without reaping it and without holding a thread. Cancellable.
    boost::asio::awaitable<void> exited();
    // Ends the child at once, and its group when it has one, even when the child itself has already exited.
    // Nothing once it is reaped.
    void kill();
    // Forgets the child without killing it.
    void detach();

private:
    friend Child spawn_process(const SpawnOptions& options);
    Child(ProcessId id, ProcessRef handle, bool own_group);
    void kill_and_reap() noexcept;

    ProcessId id_ = -1;
    ProcessRef handle_;
    bool own_group_ = false;
#ifdef _WIN32
    UniqueHandle job_;  // the job object of a child in a group of its own
#endif
    std::optional<ExitStatus> status_;
};

// Starts a child process. Failures to start (the program missing, not executable, busy...) throw IoError with the
// system's error.
Child spawn_process(const SpawnOptions& options);

// Runs `program args...` once this process has exited: a detached /bin/sh in a session of its own waits for
// end-of-file on a pipe whose write end only this process holds, then execs the program. The program and its
// arguments are passed as arguments, never as script text. Standard streams go to /dev/null.
// Start failures throw IoError.
void run_after_exit(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace zantrove
