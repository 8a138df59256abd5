/*
 * Checks child processes on a POSIX system by starting real programs, mostly short shell scripts,
 * and looking at what they leave behind: output, exit status, files and entries under /proc.
 * command and shell build the SpawnOptions, which go either to spawn_process, giving a Child to
 * work with, or to run_captured, a coroutine that run drives to its end. The tests that abandon a
 * capture race it against a timer. The last test forks, because run_after_exit acts on the end of
 * the process that calls it.
 */
#include "packages/platform/src/process.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/process_capture.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::gone_or_dead;
using testing::process_state;
using testing::read_file;
using testing::TempDir;

// Runs one awaitable to its end on a fresh io_context driven by two threads.
template <typename T>
T run(asio::awaitable<T> operation) {
    // co_spawn queues the work before either thread calls io.run, which would otherwise return at
    // once for lack of work. Both calls return when the coroutine is finished, and get then hands
    // over its result or rethrows its exception.
    asio::io_context io;
    auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
    std::thread helper([&] { io.run(); });
    io.run();
    helper.join();
    return future.get();
}

SpawnOptions command(fs::path program, std::vector<std::string> args) {
    SpawnOptions options;
    options.program = std::move(program);
    options.args = std::move(args);
    return options;
}

SpawnOptions shell(std::string script) {
    return command("/bin/sh", {"-c", std::move(script)});
}

TEST(RunCaptured, CollectsBothStreamsAndTheExitStatus) {
    auto result = run(run_captured(shell("printf out; printf err >&2; exit 3")));
    EXPECT_EQ(result.out, "out");
    EXPECT_EQ(result.err, "err");
    EXPECT_EQ(result.status.describe(), "exit code: 3");
    EXPECT_FALSE(result.status.success());

    result = run(run_captured(shell("kill -9 $$")));
    EXPECT_EQ(result.status.describe(), "signal: 9 (SIGKILL)");
}

TEST(RunCaptured, KeepsTheEndOfAStreamOverTheCap) {
    // The program writes 3000000 zeros and 14 characters of text. With a cap of 1000 the last 986
    // zeros and the text remain; kCaptureLimit must not exceed the total either, or the size check
    // would fail.
    for (std::size_t cap : {std::size_t{1000}, kCaptureLimit}) {
        auto result =
            run(run_captured(shell("head -c 3000000 /dev/zero; printf 'zantrove 1.2.3'; echo done >&2"), cap));
        ASSERT_EQ(result.out.size(), cap);
        EXPECT_TRUE(result.out.ends_with(std::string(20, '\0') + "zantrove 1.2.3"));
        EXPECT_EQ(result.err, "done\n");
        EXPECT_TRUE(result.status.success());
    }
}

TEST(RunCaptured, ManyQuickChildrenAllReportTheirExit) {
    // A child that is gone before its exit wait begins must still be noticed.
    auto many = []() -> asio::awaitable<int> {
        int ok = 0;
        for (int i = 0; i < 40; ++i) {
            auto result = co_await run_captured(command("/bin/true", {}));
            if (result.status.success()) ++ok;
        }
        co_return ok;
    };
    EXPECT_EQ(run(many()), 40);
}

TEST(SpawnProcess, StartFailuresCarryTheSystemError) {
    TempDir dir;
    testing::write_file(dir / "plain", "not a program");
    struct Case {
        fs::path program;
        int error;
    };
    for (const Case& c : {Case{dir / "missing", ENOENT}, Case{dir / "plain", EACCES}}) {
        try {
            spawn_process(command(c.program, {}));
            ADD_FAILURE() << c.program << " started";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code().value(), c.error) << c.program;
        }
    }
}

TEST(SpawnProcess, AProgramOrFolderWithANulByteIsRefusedBeforeTheStart) {
    TempDir dir;
    // Cut at the NUL, the program would be this script, which leaves a mark when it runs.
    testing::write_shell_script(dir / "tool", "touch '" + (dir / "ran").string() + "'\n");
    SpawnOptions options = command(dir / std::string("tool\0/x", 7), {});
    EXPECT_EQ(testing::failure_of([&] { spawn_process(options); }), "path contains a NUL byte");
    options = shell("touch ran");
    options.working_dir = dir / std::string("\0x", 2);  // cut short: the folder itself
    EXPECT_EQ(testing::failure_of([&] { spawn_process(options); }), "path contains a NUL byte");
    // Covers both attempts: the script names this file by its full path, and the touch would
    // create it from within the folder.
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(SpawnProcess, TheChildGetsNoOtherDescriptorAndDefaultSignals) {
    int leaked = ::dup2(::open("/dev/null", O_RDONLY), 57);  // deliberately without close-on-exec
    ASSERT_EQ(leaked, 57);
    ::signal(SIGPIPE, SIG_IGN);
    // An ignored signal stays ignored across exec, so the parent ignores SIGPIPE to show that the
    // child starts with the default again.
    auto result = run(run_captured(shell("ls /proc/self/fd; grep SigIgn /proc/self/status")));
    ::signal(SIGPIPE, SIG_DFL);
    ::close(leaked);
    // ls itself holds one descriptor for the folder it lists. Of the ignored signals only the C library's internal
    // ones (above 31) may remain.
    EXPECT_EQ(result.out.substr(0, 8), "0\n1\n2\n3\n");
    // A leaked 57 is caught here: ls would list it after 3, and these eight characters would no
    // longer be the SigIgn label.
    EXPECT_EQ(result.out.substr(8, 8), "SigIgn:\t");
    // Bit n-1 stands for signal n, so the mask covers signals 1 to 31; an ignored SIGPIPE, number
    // 13, would show as 0x1000.
    EXPECT_EQ(std::stoull(result.out.substr(16), nullptr, 16) & 0x7fffffffu, 0u) << result.out;
}

TEST(SpawnProcess, ANewSessionDetachesTheChild) {
    SpawnOptions options = command("/bin/sleep", {"5"});
    options.new_session = true;
    Child child = spawn_process(options);
    std::ifstream stat("/proc/" + std::to_string(child.id()) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself hold spaces or a parenthesis, so the
    // fields are counted from the last one. From "77 (sleep) S 12 77 77" this leaves "S 12 77 77".
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state, parent, group, session;
    fields >> state >> parent >> group >> session;
    // The leader of a new session also leads a new group, and both carry its process id.
    EXPECT_EQ(group, std::to_string(child.id()));
    EXPECT_EQ(session, std::to_string(child.id()));
}

TEST(SpawnProcess, HandsTheChildAGivenOutputAndEnvironment) {
    TempDir dir;
    UniqueFd log(::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(log);
    // echo and read are built into the shell, so the script runs without a PATH in the
    // environment. read fails at the end of the null input, which brings out the last line.
    SpawnOptions options = shell("echo \"$GREETING\"; echo oops >&2; read line || echo no input");
    options.env = std::vector<std::string>{"GREETING=hello there"};
    options.in = Stdio::null();
    options.out = Stdio::to_file(log);
    options.err = Stdio::to_file(log);
    options.new_session = true;
    Child child = spawn_process(options);
    log.reset();  // the child holds its own copy
    EXPECT_TRUE(child.wait().success());
    EXPECT_EQ(read_file(dir / "log"), "hello there\noops\nno input\n");
}

TEST(SpawnProcess, RunsInTheGivenWorkingFolder) {
    TempDir dir;
    SpawnOptions options = shell("pwd");
    options.out = Stdio::pipe();
    options.working_dir = dir.path();
    Child child = spawn_process(options);
    std::string out(256, '\0');
    // read gives -1 on failure; raised to 0 it makes an empty string, where the cast alone would
    // ask for a huge size.
    out.resize(static_cast<std::size_t>(std::max<ssize_t>(::read(child.stdout_pipe.get(), out.data(), out.size()), 0)));
    EXPECT_EQ(out, fs::canonical(dir.path()).string() + "\n");
    EXPECT_TRUE(child.wait().success());

    options.working_dir = dir / "missing";
    EXPECT_THROW(spawn_process(options), IoError);
}

TEST(ProcessHandle, EndsTheChildAndWaitsForItsExit) {
    struct Case {
        const char* name;
        bool (ProcessHandle::*end)();
        int signal;
    };
    for (const Case& c :
         {Case{"terminate", &ProcessHandle::terminate, SIGTERM}, Case{"kill", &ProcessHandle::kill, SIGKILL}}) {
        Child child = spawn_process(command("/bin/sleep", {"30"}));
        ProcessHandle handle = child.handle();
        EXPECT_EQ(handle.id(), child.id());
        EXPECT_FALSE(handle.wait(20ms)) << c.name;
        EXPECT_TRUE((handle.*c.end)()) << c.name;
        EXPECT_TRUE(handle.wait(5000ms)) << c.name;
        // The handle's wait must not collect the status: the Child still has to read here which
        // signal ended the process.
        const ExitStatus status = child.wait();
        EXPECT_EQ(status.kind, ExitStatus::Kind::signaled) << c.name;
        EXPECT_EQ(status.value, c.signal) << c.name;
        // Reaped: the handle reports the process as gone instead of reaching whoever has its number now.
        EXPECT_FALSE((handle.*c.end)()) << c.name;
        EXPECT_TRUE(handle.wait(0ms)) << c.name;
    }
}

TEST(Child, ARunningChildIsKilledAndReapedWhenDropped) {
    ProcessId id;
    {
        Child child = spawn_process(command("/bin/sleep", {"30"}));
        id = child.id();
        EXPECT_FALSE(child.try_wait());
    }
    // A child that was killed but not reaped would still have an entry as a zombie, so 0 asks for
    // more than its death.
    EXPECT_EQ(process_state(id), 0);
}

TEST(RunCaptured, AnAbandonedRunKillsTheWholeGroup) {
    TempDir dir;
    fs::path pid_file = dir / "grandchild.pid";
    auto race = [&]() -> asio::awaitable<bool> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 300ms);
        // The side that finishes first cancels the other, and the combined wait ends when both
        // have. Index 1 is the timer, so a true result means the capture was still running after
        // 300ms.
        auto winner = co_await (run_captured(shell("sleep 30 & echo $! > '" + pid_file.string() + "'; wait")) ||
                                timer.async_wait(asio::use_awaitable));
        co_return winner.index() == 1;
    };
    EXPECT_TRUE(run(race()));
    pid_t grandchild = std::stoi(read_file(pid_file));
    EXPECT_TRUE(gone_or_dead(grandchild));
}

TEST(RunCaptured, AnAbandonedRunKillsTheGroupAfterTheProgramHasExited) {
    // The program exits at once; what it started keeps its output open, so the run goes on until it is abandoned.
    TempDir dir;
    fs::path pid_file = dir / "grandchild.pid";
    auto race = [&]() -> asio::awaitable<bool> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 300ms);
        auto winner = co_await (run_captured(shell("sleep 30 & echo $! > '" + pid_file.string() + "'")) ||
                                timer.async_wait(asio::use_awaitable));
        co_return winner.index() == 1;
    };
    EXPECT_TRUE(run(race()));
    pid_t grandchild = std::stoi(read_file(pid_file));
    EXPECT_TRUE(gone_or_dead(grandchild));
}

TEST(RunAfterExit, RunsTheProgramWithLiteralArgumentsOnlyAfterThisProcessHasEnded) {
    TempDir dir;
    fs::path marker = dir / "it's a \"$(touch pwned)\" `x` marker";
    // started reports to the test that the call was made; release keeps the forked process alive
    // until the test closes its write end.
    int started[2], release[2];
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child closes the ends it does not use. Had it kept release[1], its own read would never
    // see the end of the pipe.
    if (pid == 0) {
        ::close(started[0]);
        ::close(release[1]);
        // No exception may escape into the copied test runner, so a failure becomes the byte f,
        // and _exit leaves without running exit handlers or flushing copied buffers.
        char byte = 0;
        try {
            run_after_exit("/usr/bin/touch", {marker.string()});
            byte = 's';
        } catch (...) {
            byte = 'f';
        }
        (void)!::write(started[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(started[1]);
    ::close(release[0]);
    char byte = 0;
    // The test has closed its own started[1], so if the child dies early this read returns 0
    // instead of blocking.
    ASSERT_EQ(::read(started[0], &byte, 1), 1);
    EXPECT_EQ(byte, 's');
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(marker));  // the waiting process is still alive

    ::close(release[1]);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    bool appeared = false;
    // The program is no child of this process and cannot be waited for, so the marker is polled
    // for about 5 seconds (500 times 10ms).
    for (int i = 0; i < 500 && !appeared; ++i) {
        appeared = fs::exists(marker);
        if (!appeared) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(appeared);
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    ::close(started[0]);
}

}  // namespace
}  // namespace zantrove
