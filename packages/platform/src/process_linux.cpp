/*
 * Starts children with posix_spawn, signals them through pidfds and reaps them with waitpid.
 * spawn_process plans the three standard streams, spawn_raw turns the plans into file actions and
 * attributes, and the resulting pid is wrapped with a pidfd in a Child that receives our pipe
 * ends. Reaping happens only in wait() and try_wait(), which record the status; from then on the
 * child's number may be reused, so kill() does nothing. run_after_exit shares spawn_raw but passes
 * one more descriptor, on which a shell waits.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/os_path.hpp"
#include "packages/platform/src/process.hpp"

extern char** environ;

namespace zantrove {

namespace {

// Descriptors below this are moved up before they are handed to a child, so that no dup2 in the child has the
// same source and target (which would leave close-on-exec set).
constexpr int kLowestSourceFd = 10;

// Called through syscall(): the C library's own declarations of these lack C linkage in this release.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int send_signal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// A signal through a pidfd: false when the process has already been reaped.
bool signal_process(int pidfd, int signal) {
    if (send_signal(pidfd, signal) == 0) return true;
    if (errno == ESRCH) return false;
    throw IoError::last();
}

// The waits here do not ask for stopped children, so a status that is not a signal is an exit.
ExitStatus status_from_wait(int raw) {
    if (WIFSIGNALED(raw)) return {ExitStatus::Kind::signaled, WTERMSIG(raw)};
    return {ExitStatus::Kind::exited, WEXITSTATUS(raw)};
}

// The posix_spawn functions return their error number instead of setting errno.
void check(int result) {
    if (result != 0) throw IoError::from_errno(result);
}

// Returns a close-on-exec copy at the lowest free number from kLowestSourceFd up; `fd` itself
// stays open and with its owner.
UniqueFd duplicate_high(int fd) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, kLowestSourceFd);
    if (copy < 0) throw IoError::last();
    return UniqueFd(copy);
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw IoError::last();
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Ties the two spawn objects to a scope, so a throwing check() still destroys them. Copying is
// barred because two copies would destroy the same objects twice.
class SpawnAttributes {
public:
    SpawnAttributes() {
        check(posix_spawnattr_init(&attr_));
        check(posix_spawn_file_actions_init(&actions_));
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    posix_spawnattr_t* attr() { return &attr_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

// The descriptors one child stream needs while the child is being started.
struct StreamPlan {
    UniqueFd child_end;  // duplicated into the child, closed in the parent afterwards
    UniqueFd our_end;    // kept by the parent (pipes only)
};

// `child_reads` is true for standard input and picks the direction: the child then gets the read
// end of a pipe and we keep the write end. For an inherited stream both ends stay empty, so
// spawn_raw leaves that descriptor as it is.
StreamPlan plan_stream(const Stdio& stdio, bool child_reads) {
    StreamPlan plan;
    switch (stdio.mode) {
        case Stdio::Mode::inherit:
            break;
        case Stdio::Mode::null: {
            int fd = ::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (fd < 0) throw IoError::last();
            plan.child_end = UniqueFd(fd);
            break;
        }
        case Stdio::Mode::pipe: {
            Pipe pipe = make_pipe();
            plan.child_end = std::move(child_reads ? pipe.read : pipe.write);
            plan.our_end = std::move(child_reads ? pipe.write : pipe.read);
            break;
        }
        case Stdio::Mode::file:
            plan.child_end = duplicate_high(stdio.file->get());
            break;
    }
    // If this process runs with descriptor 0 closed, open or pipe2 can return 0, the very number a
    // dup2 targets; the copy is 10 or higher.
    if (plan.child_end && plan.child_end.get() < kLowestSourceFd) plan.child_end = duplicate_high(plan.child_end.get());
    return plan;
}

// `streams` must point to three plans in the order in, out, err, whose descriptors stay open until
// this returns. An `extra_fd` of 0 or more reaches the child as descriptor 3; -1 means none.
pid_t spawn_raw(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::optional<std::vector<std::string>>& env, StreamPlan* streams, int extra_fd, bool new_session,
                bool new_process_group, const std::optional<std::filesystem::path>& working_dir = std::nullopt) {
    // Called only for the NUL check, which throws before anything is started.
    os_path(program);
    if (working_dir) os_path(*working_dir);
    SpawnAttributes spawn;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (new_session)
        flags |= POSIX_SPAWN_SETSID;
    else if (new_process_group)
        flags |= POSIX_SPAWN_SETPGROUP;
    check(posix_spawnattr_setflags(spawn.attr(), flags));
    // Group 0 means a new group numbered like the child's pid, which is what lets Child::kill()
    // address it as the negated id. A session leader already leads such a group and may not change
    // it.
    if (!new_session && new_process_group) check(posix_spawnattr_setpgroup(spawn.attr(), 0));
    sigset_t none;
    sigemptyset(&none);
    check(posix_spawnattr_setsigmask(spawn.attr(), &none));
    sigset_t all_caught;
    sigemptyset(&all_caught);
    // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are left out.
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) sigaddset(&all_caught, signal);
    }
    check(posix_spawnattr_setsigdefault(spawn.attr(), &all_caught));

    // File actions run in the order they are added. The dup2 calls must precede the closefrom,
    // which closes their sources too.
    for (int target = 0; target < 3; ++target) {
        if (streams[target].child_end) {
            check(posix_spawn_file_actions_adddup2(spawn.actions(), streams[target].child_end.get(), target));
        }
    }
    int first_closed = 3;
    if (extra_fd >= 0) {
        check(posix_spawn_file_actions_adddup2(spawn.actions(), extra_fd, 3));
        first_closed = 4;
    }
    check(posix_spawn_file_actions_addclosefrom_np(spawn.actions(), first_closed));
    // Only the child changes folder, and it does so before the exec, so a relative program path is
    // looked up from `working_dir`.
    if (working_dir) check(posix_spawn_file_actions_addchdir_np(spawn.actions(), working_dir->c_str()));

    std::string program_text = program.string();
    std::vector<char*> argv;
    argv.push_back(program_text.data());
    // argv needs writable text, hence the copies. Pointers are taken only once the vector is
    // complete, since growing it could move the strings.
    std::vector<std::string> arg_copies = args;
    for (auto& arg : arg_copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_copies;
    std::vector<char*> envp;
    char** env_pointer = environ;
    // A given but empty list starts the child with no variables at all, unlike none, which passes
    // on ours.
    if (env) {
        env_copies = *env;
        for (auto& entry : env_copies)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        env_pointer = envp.data();
    }

    pid_t pid = -1;
    int result;
    do
        result = posix_spawn(&pid, program_text.c_str(), spawn.actions(), spawn.attr(), argv.data(), env_pointer);
    while (result == EINTR);
    check(result);
    return pid;
}

}  // namespace

std::string ExitStatus::describe() const {
    if (kind == Kind::exited) return "exit code: " + std::to_string(value);
    std::string text = "signal: " + std::to_string(value);
    // Numbers without an abbreviation yield null, and the text then ends after the number.
    if (const char* abbreviation = sigabbrev_np(value)) text += std::string(" (SIG") + abbreviation + ")";
    return text;
}

bool ProcessHandle::terminate() {
    return signal_process(handle_.get(), SIGTERM);
}

bool ProcessHandle::kill() {
    return signal_process(handle_.get(), SIGKILL);
}

bool ProcessHandle::wait(std::chrono::milliseconds limit) const {
    // Fixed once, so that retries after an interrupted poll do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{handle_.get(), POLLIN, 0};
        // A pidfd turns readable when its process exits. Time left can be negative after a retry,
        // and a negative timeout would make poll wait without end, so it is raised to 0, which
        // checks once.
        int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) throw IoError::last();
    }
}

ProcessHandle Child::handle() const {
    // The handle gets its own descriptor, so it stays usable after the Child is gone.
    return ProcessHandle(id_, duplicate_high(handle_.get()));
}

std::optional<ExitStatus> Child::try_wait() {
    if (status_ || id_ <= 0) return status_;
    int raw = 0;
    pid_t result;
    do
        result = ::waitpid(static_cast<pid_t>(id_), &raw, WNOHANG);
    while (result < 0 && errno == EINTR);
    if (result < 0) throw IoError::last();
    // With WNOHANG a result of 0 means the child is still running.
    if (result == 0) return std::nullopt;
    status_ = status_from_wait(raw);
    return status_;
}

ExitStatus Child::wait() {
    // A reaped child cannot be waited for again, so later calls answer from the recorded status.
    if (status_) return *status_;
    int raw = 0;
    pid_t result;
    do
        result = ::waitpid(static_cast<pid_t>(id_), &raw, 0);
    while (result < 0 && errno == EINTR);
    if (result < 0) throw IoError::last();
    status_ = status_from_wait(raw);
    return *status_;
}

void Child::kill() {
    if (!running()) return;
    // Until the child is reaped its number, and so its group's, cannot belong to anyone else.
    if (own_group_) ::kill(-static_cast<pid_t>(id_), SIGKILL);
    // Failures are ignored here, since kill_and_reap() calls this outside its try block. The plain
    // pid serves a child whose pidfd could not be opened, and is still its own while unreaped.
    if (handle_)
        send_signal(handle_.get(), SIGKILL);
    else
        ::kill(static_cast<pid_t>(id_), SIGKILL);
}

Child spawn_process(const SpawnOptions& options) {
    // The plans close the child's ends when this function returns. Were our copy of an output
    // pipe's write end kept, reading that pipe would never reach end-of-file.
    StreamPlan streams[3] = {plan_stream(options.in, true), plan_stream(options.out, false),
                             plan_stream(options.err, false)};
    pid_t pid = spawn_raw(options.program, options.args, options.env, streams, -1, options.new_session,
                          options.new_process_group, options.working_dir);
    // The child is ours until we reap it, so its pid cannot be reused before pidfd_open.
    UniqueFd pidfd(open_pidfd(pid));
    // Saved at once, before later calls can overwrite errno.
    int pidfd_error = pidfd ? 0 : errno;
    // A new session also brings a group of its own, so either option lets kill() reach the whole
    // group.
    Child child(pid, std::move(pidfd), options.new_session || options.new_process_group);
    if (pidfd_error != 0) throw IoError::from_errno(pidfd_error);  // the child is killed and reaped
    child.stdin_pipe = std::move(streams[0].our_end);
    child.stdout_pipe = std::move(streams[1].our_end);
    child.stderr_pipe = std::move(streams[2].our_end);
    return child;
}

void run_after_exit(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // Only this process holds the write end (close-on-exec), so the shell reads end-of-file exactly when the
    // last holder, this process, has gone.
    Pipe gate = make_pipe();
    // The pipe's read end may itself be descriptor 3, the target in the child; the copy at 10 or
    // higher rules out a dup2 onto itself.
    UniqueFd gate_read = duplicate_high(gate.read.get());
    // The loop reads until end-of-file, then descriptor 3 is closed so the program does not
    // inherit it. The extra "sh" fills $0, which makes "$@" begin with the program.
    std::vector<std::string> sh_args = {"-c", "while read -r _ <&3; do :; done; exec 3<&-; exec \"$@\"", "sh",
                                        program.string()};
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    StreamPlan streams[3] = {plan_stream(Stdio::null(), true), plan_stream(Stdio::null(), false),
                             plan_stream(Stdio::null(), false)};
    spawn_raw("/bin/sh", sh_args, std::nullopt, streams, gate_read.get(), true, false);
    // Kept open, unused, until this process ends.
    gate.write.release();
}

}  // namespace zantrove
