// Child processes on Windows; the test program itself serves as the child (tests/support/child_mode.hpp).
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <fcntl.h>
#include <io.h>
// shellapi.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/process.hpp"
#include "packages/platform/src/process_capture.hpp"
#include "packages/platform/src/win32.hpp"
#include "tests/support/child_mode.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using testing::child_mode_argument;
using testing::failure_of;
using testing::read_file;
using testing::TempDir;

// 32768 units hold the longest path Windows allows, so nothing is cut. The call returns the length
// without the terminator; on failure that is 0 and the path comes out empty.
fs::path this_program() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

int print_child() {
    std::cout << "out" << std::flush;
    std::cerr << "err" << std::flush;
    return 3;
}

// Binary mode keeps the output byte for byte; in text mode the newline after done would arrive as
// a carriage return and a newline.
int long_output_child() {
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    const std::string zeros(3000000, '\0');
    std::cout.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    std::cout << "zantrove 1.2.3" << std::flush;
    std::cerr << "done\n" << std::flush;
    return 0;
}

// The child's own arguments after its mode, as the system's parser reads its command line.
std::vector<std::string> child_arguments() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> result;
    // Index 0 is the program and 1 the mode that child puts first, so the test's own arguments
    // start at 2.
    for (int i = 2; i < count; ++i)
        result.push_back(win32::narrow(arguments[i]));
    ::LocalFree(arguments);
    return result;
}

// Writes each argument it was given on a line of its own.
int arguments_child() {
    ::_setmode(1, _O_BINARY);
    for (const std::string& argument : child_arguments())
        std::cout << "[" << argument << "]\n";
    std::cout << std::flush;
    return 0;
}

// Reports what it was given: the variable, its folder, and whether its input is at an end. cerr is
// tied to cout and flushes it before writing, so in a shared file oops comes after the two lines
// before it.
int environment_child() {
    const char* greeting = std::getenv("GREETING");
    std::cout << (greeting != nullptr ? greeting : "(none)") << "\n" << fs::current_path().string() << "\n";
    std::cerr << "oops\n";
    std::string line;
    if (!std::getline(std::cin, line)) std::cout << "no input\n";
    return 0;
}

int sleep_child() {
    std::this_thread::sleep_for(30s);
    return 0;
}

// Signals the event whose handle value it is given, should it have inherited that handle.
int signal_child() {
    // An inherited handle has the same value in the child as in its parent, so the number is
    // enough to use it. Without inheritance SetEvent is expected to fail, which makes the exit
    // code 1; a missing argument makes at throw.
    const auto handle = reinterpret_cast<HANDLE>(std::stoull(child_arguments().at(0)));
    return ::SetEvent(handle) ? 0 : 1;
}

// Starts a sleeping grandchild that shares its output, writes the grandchild's id to the file it is given, and
// then sleeps too (and leaves a mark once it has slept), or exits at once when its second argument is "exit".
int parent_child() {
    const std::vector<std::string> arguments = child_arguments();
    SpawnOptions options;
    options.program = this_program();
    options.args = {child_mode_argument("sleep")};
    Child grandchild = spawn_process(options);
    // The temporary stream is closed at the end of this statement, so the id is in the file before
    // the program sleeps or exits.
    std::ofstream(arguments.at(0)) << grandchild.id();
    // A Child that is dropped while running kills its process, so without detach the grandchild
    // would die when this function returns.
    grandchild.detach();
    if (arguments.size() > 1 && arguments[1] == "exit") return 0;
    std::this_thread::sleep_for(30s);
    std::ofstream(arguments.at(0) + ".slept") << "slept";
    return 0;
}

// Runs at start-up, in the test program and in its children alike, since both are the same
// executable. Because of && a registration that returns false keeps the ones after it from
// running.
[[maybe_unused]] const bool registered = testing::register_child_mode("print", print_child) &&
                                         testing::register_child_mode("long-output", long_output_child) &&
                                         testing::register_child_mode("arguments", arguments_child) &&
                                         testing::register_child_mode("environment", environment_child) &&
                                         testing::register_child_mode("sleep", sleep_child) &&
                                         testing::register_child_mode("signal", signal_child) &&
                                         testing::register_child_mode("parent", parent_child);

// The mode has to be the first argument: child_arguments skips it by position.
SpawnOptions child(const char* mode, std::vector<std::string> args = {}) {
    SpawnOptions options;
    options.program = this_program();
    options.args = {child_mode_argument(mode)};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return options;
}

// Runs one awaitable to its end on a fresh io_context driven by two threads.
template <typename T>
T run(asio::awaitable<T> operation) {
    asio::io_context io;
    auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
    std::thread helper([&] { io.run(); });
    io.run();
    helper.join();
    return future.get();
}

// Whether the process with this id has ended (or is gone), waiting for it a while.
bool ends(ProcessId id) {
    // SYNCHRONIZE is the one right that waiting needs. No handle is taken to mean no such process,
    // and a process still running after 5 seconds counts as not ended.
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return true;
    const bool ended = ::WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

TEST(RunCaptured, CollectsBothStreamsAndTheExitCode) {
    const CapturedOutput result = run(run_captured(child("print")));
    EXPECT_EQ(result.out, "out");
    EXPECT_EQ(result.err, "err");
    EXPECT_EQ(result.status.describe(), "exit code: 3");
    EXPECT_FALSE(result.status.success());
}

TEST(RunCaptured, KeepsTheEndOfAStreamOverTheCap) {
    for (std::size_t cap : {std::size_t{1000}, kCaptureLimit}) {
        const CapturedOutput result = run(run_captured(child("long-output"), cap));
        ASSERT_EQ(result.out.size(), cap);
        EXPECT_TRUE(result.out.ends_with(std::string(20, '\0') + "zantrove 1.2.3"));
        EXPECT_EQ(result.err, "done\n");
        EXPECT_TRUE(result.status.success());
    }
}

TEST(RunCaptured, ManyQuickChildrenAllReportTheirExit) {
    auto many = []() -> asio::awaitable<int> {
        int ended = 0;
        for (int i = 0; i < 20; ++i) {
            auto result = co_await run_captured(child("print"));
            // print ends with 3, so success would be false here; the code itself shows that the
            // child ran and that its exit was seen.
            if (result.status.value == 3) ++ended;
        }
        co_return ended;
    };
    EXPECT_EQ(run(many()), 20);
}

TEST(SpawnProcess, PassesEveryArgumentAsItIs) {
    // These are the hard cases for the quoting rules of Windows, where backslashes count as
    // escapes just before a quote. Two backslashes and a quote, as in the sixth entry, need five
    // backslashes before the quote; a backslash at the end of a quoted argument must be doubled,
    // or it would swallow the closing quote. The last entry is UTF-8 and has to survive the way
    // through UTF-16.
    const std::vector<std::string> arguments = {
        "plain",      "two words", "", "a \"quoted\" word", "trailing\\", "back\\\\\"slash", "C:\\Program Files\\x\\",
        "Jos\xc3\xa9"};
    const CapturedOutput result = run(run_captured(child("arguments", arguments)));
    std::string expected;
    for (const std::string& argument : arguments)
        expected += "[" + argument + "]\n";
    EXPECT_EQ(result.out, expected);
}

TEST(SpawnProcess, StartFailuresCarryTheSystemError) {
    TempDir dir;
    try {
        SpawnOptions missing = child("print");
        missing.program = dir / "missing.exe";
        spawn_process(missing);
        ADD_FAILURE() << "started";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code().value(), ERROR_FILE_NOT_FOUND);
    }
    SpawnOptions cut = child("print");
    cut.program = dir / std::string("tool\0/x", 7);
    EXPECT_EQ(failure_of([&] { spawn_process(cut); }), "path contains a NUL byte");
    // What the command line cannot carry unchanged is refused before the start.
    SpawnOptions quoted = child("print");
    // The parser has no escape for a quote in the program name, which it reads by simpler rules
    // than the arguments.
    quoted.program = dir / "to\"ol.exe";
    // The command line is a NUL-terminated string, so this argument would arrive as just the
    // letter before the NUL.
    SpawnOptions nul_argument = child("arguments", {std::string("a\0b", 3)});
    for (const SpawnOptions& options : {quoted, nul_argument}) {
        try {
            spawn_process(options);
            ADD_FAILURE() << "started";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code().value(), EINVAL) << e.what();
        }
    }
}

TEST(SpawnProcess, HandsTheChildAGivenOutputEnvironmentAndWorkingFolder) {
    TempDir dir;
    const fs::path log_path = dir / "log";
    UniqueFd log(::_wopen(log_path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, 0600));
    ASSERT_TRUE(log);
    SpawnOptions options = child("environment");
    // This list is handed over as the child's environment. SYSTEMROOT goes along when it is set,
    // because parts of Windows rely on it to find system files.
    std::vector<std::string> environment = {"GREETING=hello there"};
    if (const char* root = std::getenv("SYSTEMROOT")) environment.push_back(std::string("SYSTEMROOT=") + root);
    options.env = environment;
    options.working_dir = dir.path();
    options.in = Stdio::null();
    options.out = Stdio::to_file(log);
    options.err = Stdio::to_file(log);
    Child started = spawn_process(options);
    log.reset();  // the child holds its own copy
    EXPECT_TRUE(started.wait().success());
    std::string text = read_file(log_path);
    // The child's streams are in text mode, which puts a carriage return before a newline.
    std::erase(text, '\r');
    EXPECT_EQ(text, "hello there\n" + fs::canonical(dir.path()).string() + "\noops\nno input\n");

    options.working_dir = dir / "missing";
    EXPECT_THROW(spawn_process(options), IoError);
}

TEST(SpawnProcess, TheChildInheritsNoHandleButItsStandardStreams) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE event = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(event));

    // Must come before the check with CreateProcessW below: the event is manual-reset and stays
    // signalled once set, so a later look could no longer tell who set it.
    Child started = spawn_process(child("signal", {value}));
    EXPECT_EQ(started.wait().value, 1);
    EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // The check itself: a child that inherits every inheritable handle signals the event.
    std::wstring line =
        L"\"" + this_program().native() + L"\" " + fs::path(child_mode_argument("signal") + " " + value).native();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION leaked{};
    // CreateProcessW requires a writable command line, which line.data() gives. TRUE turns on
    // inheritance for handles marked inheritable, as the event is through its SECURITY_ATTRIBUTES.
    ASSERT_TRUE(::CreateProcessW(this_program().c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                 nullptr, &startup, &leaked));
    EXPECT_EQ(::WaitForSingleObject(leaked.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    ::CloseHandle(leaked.hThread);
    ::CloseHandle(leaked.hProcess);
    ::CloseHandle(event);
}

TEST(ProcessHandle, EndsTheChildAndWaitsForItsExit) {
    for (const auto end : {&ProcessHandle::terminate, &ProcessHandle::kill}) {
        Child started = spawn_process(child("sleep"));
        ProcessHandle handle = started.handle();
        EXPECT_EQ(handle.id(), started.id());
        EXPECT_FALSE(handle.wait(20ms));
        EXPECT_TRUE((handle.*end)());
        EXPECT_TRUE(handle.wait(5000ms));
        // Windows has no signals to report here: both ways of ending the process show up as exit
        // code 1.
        EXPECT_EQ(started.wait().describe(), "exit code: 1");
        // Once it has exited there is nothing left to end.
        EXPECT_FALSE((handle.*end)());
        EXPECT_TRUE(handle.wait(0ms));
    }
}

TEST(Child, ARunningChildIsKilledWhenDropped) {
    ProcessHandle handle;
    {
        Child started = spawn_process(child("sleep"));
        handle = started.handle();
        EXPECT_FALSE(started.try_wait());
    }
    // A wait of 0ms gives no time for a kill still under way, so dropping the Child must itself
    // have waited for the end.
    EXPECT_TRUE(handle.wait(0ms));
}

TEST(RunCaptured, AnAbandonedRunEndsEverythingTheProgramStarted) {
    // With "exit" the program ends at once and the grandchild alone keeps the output open.
    for (const std::string& program_end : std::vector<std::string>{"sleep", "exit"}) {
        TempDir dir;
        const fs::path id_file = dir / "grandchild";
        auto race = [&]() -> asio::awaitable<bool> {
            asio::steady_timer timer(co_await asio::this_coro::executor, 2s);
            SpawnOptions parent = child("parent", {id_file.string(), program_end});
            // When the timer wins it cancels the capture, and the race is over once the cancelled
            // side has finished too. Index 1 is the timer, so true means the capture was still
            // waiting after 2 seconds, even in the exit case, where the program itself is long
            // gone.
            auto winner = co_await (run_captured(std::move(parent)) || timer.async_wait(asio::use_awaitable));
            co_return winner.index() == 1;
        };
        EXPECT_TRUE(run(race())) << program_end;
        const ProcessId grandchild = std::stoll(read_file(id_file));
        EXPECT_TRUE(ends(grandchild)) << program_end;
        // The run ended when it was abandoned, not once the program was done.
        EXPECT_FALSE(fs::exists(id_file.string() + ".slept"));
    }
}

}  // namespace
}  // namespace zantrove
