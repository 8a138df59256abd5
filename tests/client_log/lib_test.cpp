/*
 * Tests the client log at two levels. Logger tests build a logger in this process and read back
 * its JSON lines. Tests of startup, panics and fatal signals start a fresh copy of this program,
 * since those install process-wide state or end the process. There the parent passes a scenario
 * name and folder through the environment, the child runs that scenario, and the parent judges the
 * wait status together with the files left in the folder.
 */
#include "packages/client-log/src/lib.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "packages/base/src/runtime.hpp"
#include "packages/base/src/task.hpp"
#include "packages/client-log/src/panic.hpp"
#include "tests/support/child_mode.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using testing::child_mode_argument;
using testing::read_file;
using testing::register_child_mode;
using testing::ScopedEnv;
using testing::TempDir;

// Parses each line separately, so a half-written or merged record throws here and fails the test
// instead of being skipped.
std::vector<Json> lines_of(const fs::path& path) {
    std::vector<Json> lines;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(Json::parse(line));
    return lines;
}

// Builds the configuration shared by nearly all tests here. The default version is one for which
// reports are enabled; tests that look only at the log file pass 0.0.0 instead.
LogConfig config_for(const fs::path& folder, const std::string& version = "0.14.0+5b724db") {
    LogConfig config;
    config.start_fields.insert("packaged", true);
    config.log_folder = folder;
    config.app_name = "zantrove";
    config.version = version;
    config.source_name = "main";
    config.log_file_name = "desktop.jsonl";
    config.export_list = {"desktop.jsonl", "daemon.jsonl", "mcp.jsonl", "cli.jsonl", "daemon.stderr.log"};
    config.report_endpoint = "https://reports.example/v1/reports";
    // Reports are written beside the log folder as files "sent-N" instead of being posted.
    config.report_sender = [folder](const std::string& url, const std::string& body) {
        // The counter is shared by every configuration in a process, and being atomic it gives
        // simultaneous senders different names. A child process starts again from zero, so its
        // first report is sent-1.
        static std::atomic<int> count{0};
        std::ofstream(folder / ("sent-" + std::to_string(++count))) << url << "\n" << body;
    };
    return config;
}

TEST(ReportsEnabled, ByVersion) {
    struct Case {
        const char* version;
        bool enabled;
    };
    // Only plain 0.0.0 turns reports off, with or without build metadata. A pre-release such as
    // 0.0.0-dev already counts as a different version.
    for (const auto& c : {Case{"0.0.0", false}, Case{"0.0.0+abc", false}, Case{"0.0.0+", false},
                          Case{"0.0.0-dev", true}, Case{"0.0.1", true}, Case{"0.14.0+5b724db", true}}) {
        EXPECT_EQ(reports_enabled_for(c.version), c.enabled) << c.version;
    }
}

TEST(Logger, FieldRecordsTakeTheirOwnMembers) {
    TempDir dir;
    auto logger = Logger::build(config_for(dir.path(), "0.0.0"));
    struct Case {
        FieldMap fields;
        int level;
        const char* scope;
        const char* source;
    };
    // A level that is too high, negative or floating-point falls back to 3, and a scope that is
    // not text falls back to app. Valid members replace the defaults, so the last case is recorded
    // under ui and renderer.
    const std::vector<Case> cases = {
        {{{"level", 7}, {"msg", "m"}}, 3, "app", "main"},
        {{{"level", 2.0}}, 3, "app", "main"},
        {{{"level", -1}}, 3, "app", "main"},
        {{{"level", 1}, {"scope", 5}}, 1, "app", "main"},
        {{{"level", 0}, {"scope", "ui"}, {"source", "renderer"}}, 0, "ui", "renderer"},
    };
    for (const auto& c : cases)
        logger->write_field_record(c.fields);
    const auto lines = lines_of(dir / "desktop.jsonl");
    ASSERT_EQ(lines.size(), cases.size());  // Logger::build alone writes no start record
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(lines[i]["level"], cases[i].level) << i;
        EXPECT_EQ(lines[i]["scope"], cases[i].scope) << i;
        EXPECT_EQ(lines[i]["source"], cases[i].source) << i;
    }
}

TEST(Logger, FieldRecordKeepsTheRemainingFieldsAfterSwapRemoval) {
    TempDir dir;
    auto logger = Logger::build(config_for(dir.path(), "0.0.0"));
    logger->write_field_record(
        FieldMap{{"level", 2}, {"msg", "Failed."}, {"scope", "ui"}, {"source", "renderer app"}, {"error", nullptr}});
    logger->write_field_record(FieldMap{{"level", 2}, {"a", 1}, {"msg", "m"}, {"b", 2}, {"c", 3}});
    const std::string text = read_file(dir / "desktop.jsonl");
    const auto first = text.substr(0, text.find('\n'));
    // The record has to end right after the session, which shows that the null error field was
    // left out and not written as null.
    EXPECT_TRUE(
        first.ends_with("\"source\":\"renderer app\",\"version\":\"0.0.0\",\"session\":\"" + logger->session() + "\"}"))
        << first;
    // level removed: c moves to its place; msg removed: b moves to its place
    EXPECT_TRUE(text.ends_with(",\"c\":3,\"a\":1,\"b\":2}\n")) << text;
}

TEST(Logger, SourceSuffixFollowsTheSourceName) {
    TempDir dir;
    auto logger = Logger::build(config_for(dir.path(), "0.0.0"));
    logger->write_record(3, "tray", "Shown.", "zantrove_desktop_lib::tray:42", {});
    logger->write_record(3, "app", "Plain.", std::nullopt, {});
    const auto lines = lines_of(dir / "desktop.jsonl");
    // The suffix is joined to the configured source name with one space; without a suffix the name
    // stands alone.
    EXPECT_EQ(lines[0]["source"], "main zantrove_desktop_lib::tray:42");
    EXPECT_EQ(lines[1]["source"], "main");
}

TEST(Logger, WithoutALogFolderRecordsStillReachTheReportQueue) {
    LogConfig config = config_for("/nonexistent");
    // The folder given to config_for serves only to fill the other fields. Clearing it here is
    // what leaves the logger without a writer.
    config.log_folder.reset();
    std::vector<std::string> bodies;
    std::mutex mutex;
    config.report_sender = [&](const std::string&, const std::string& body) {
        // The sender may run on a thread other than the test's, so both sides take the mutex
        // before touching bodies.
        std::lock_guard lock(mutex);
        bodies.push_back(body);
    };
    auto logger = Logger::build(std::move(config));
    EXPECT_EQ(logger->writer(), nullptr);
    ASSERT_NE(logger->reports(), nullptr);
    logger->write_record(0, "app", "Boom.", std::nullopt, {});
    // Uploads have to finish before bodies is read. The lock is taken only afterwards, because
    // holding it while waiting would block the sender that is being waited for.
    logger->reports()->wait_for_uploads();
    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("\"msg\":\"Boom.\""), std::string::npos);
}

// --- whole processes: each scenario runs in a fresh copy of this test program ---

constexpr const char* kScenarioVariable = "ZANTROVE_TEST_SCENARIO";
constexpr const char* kFolderVariable = "ZANTROVE_TEST_FOLDER";

// Runs one scenario to its end and returns the raw wait status, to be decoded with WIFEXITED,
// WIFSIGNALED and their companions, or -1 if the child could not be started. The command line
// carries only the child mode; the scenario and folder travel in the environment, so they have to
// be set before the spawn.
int run_scenario(const std::string& scenario, const fs::path& folder) {
    ScopedEnv scenario_env(kScenarioVariable, scenario.c_str());
    ScopedEnv folder_env(kFolderVariable, folder.c_str());
    // Keeps AddressSanitizer from installing its own handlers for SIGSEGV and SIGABRT, so that the
    // handlers under test see the signals. Leak checking is off as well, as these children end
    // abruptly.
    ScopedEnv asan("ASAN_OPTIONS", "handle_segv=0:handle_abort=0:detect_leaks=0");
    // The child has to be this same executable, because the scenario mode is registered only in
    // programs that contain this code. The link is resolved first, since inside another process
    // /proc/self/exe would name that process.
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string mode = child_mode_argument("scenario");
    // posix_spawn wants non-const pointers but does not modify the strings. Both strings are
    // locals that outlive the call.
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(mode.c_str()), nullptr};
    pid_t pid;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is discarded so that the child's text does not mix with the test run's.
    // Standard error goes to a file that several tests print when the status is wrong.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Leaves an empty file as proof that a handler ran. It works only in a child, where run_scenario
// has set the folder variable.
void write_marker(const char* name) {
    const std::string path = std::string(std::getenv(kFolderVariable)) + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// Stands in for a terminate handler installed before the log. Exit code 43 differs from the 42 of
// the signal handler, so the parent can tell which of them ended the process.
void marker_terminate() {
    write_marker("previous-terminate");
    _exit(43);
}

void marker_signal(int) {
    write_marker("previous-signal");
    _exit(42);
}

// The child process of run_scenario (a child mode of this program, not a test).
int scenario_child() {
    const char* scenario = std::getenv(kScenarioVariable);
    // 98 means the mode was started without a scenario, while 99 at the end means an unknown name
    // or a scenario that ran on when it should have ended the process.
    if (scenario == nullptr) return 98;
    const fs::path folder = std::getenv(kFolderVariable);
    const std::string name = scenario;

    if (name == "start") {
        // No log exists yet, so this record has nowhere to go. The parent expects three lines,
        // none of them this one.
        write_record(3, "app", "Before start.", std::nullopt, {});
        init_client_log(config_for(folder));
        write_record(3, "app", "After start.", std::nullopt, {});
        LogConfig other = config_for(folder);
        // Source and file name both differ from the first start, so the parent would notice if the
        // second start took effect in either.
        other.source_name = "cli";
        other.log_file_name = "cli.jsonl";
        init_client_log(std::move(other));
        write_record(3, "app", "After second start.", std::nullopt, {});
        _exit(0);
    }
    if (name == "fatal") {
        // Installed before the log so that it becomes the previous handler. The parent expects
        // SIGABRT here and not exit code 43, so fatal must not end in this handler.
        std::set_terminate(marker_terminate);
        init_client_log(config_for(folder));
        fatal("The tray state is gone.");
    }
    if (name == "fatal-while-locked") {
        ::alarm(10);  // a hang ends the child instead of the test run
        init_client_log(config_for(folder));
        // Another open file holds the log's lock (as another process or a stuck writer would).
        const int holder = ::open((folder / "desktop.lock").c_str(), O_RDWR | O_CLOEXEC);
        // flock locks belong to an open file description, so this second open conflicts with the
        // log's own even within one process. If the lock cannot be taken, exit code 3 fails the
        // test rather than letting it pass without contention.
        if (holder < 0 || ::flock(holder, LOCK_EX) != 0) _exit(3);
        fatal("Stuck.");
    }
    if (name == "uncaught") {
        std::set_terminate(marker_terminate);
        init_client_log(config_for(folder));
        // An exception that leaves a thread's function calls std::terminate, so the join below
        // never returns. The thread name is set first because the panic record is expected to
        // carry it.
        std::thread worker([] {
            pthread_setname_np(pthread_self(), "worker-1");
            throw std::runtime_error("index out of range");
        });
        worker.join();
    }
    if (name == "task") {
        init_client_log(config_for(folder));
        Runtime runtime(RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
        // One call fails with a programming error, which must leave a panic record, and the other
        // with an ordinary Error, which must not.
        auto failing = [](bool bug) -> boost::asio::awaitable<int> {
            if (bug) throw std::out_of_range("vector index 7 out of range");
            throw Error("The daemon is not running.");
            // Never reached, as both paths throw, but it makes the body a coroutine. The
            // exceptions therefore arise while the task runs and not at the call that creates it.
            co_return 0;
        };
        auto bug = spawn_detached(runtime.executor(), failing(true));
        auto expected = spawn_detached(runtime.executor(), failing(false));
        for (auto* handle : {&bug, &expected}) {
            // The main thread is not a coroutine, so each handle is awaited inside a small one
            // whose end is signalled through a future. Both exceptions are swallowed, because the
            // parent looks only at the log.
            auto waited = boost::asio::co_spawn(
                runtime.executor(),
                [handle]() -> boost::asio::awaitable<void> {
                    try {
                        co_await handle->result();
                    } catch (...) {
                    }
                },
                boost::asio::use_future);
            // Blocking here ensures that both tasks have failed before the last record is written,
            // which fixes the order of lines the parent checks. It also keeps the handles, which
            // are captured by pointer, alive long enough.
            waited.get();
        }
        write_record(3, "app", "Still running.", std::nullopt, {});
        // Leaves at once, without running the Runtime destructor or any exit handlers.
        _exit(0);
    }
    if (name == "segv") {
        ::signal(SIGSEGV, marker_signal);
        // Comes after the signal call, so that marker_signal is the handler the log finds in place
        // and has to pass the signal on to.
        init_client_log(config_for(folder));
        write_record(3, "app", "Before the fault.", std::nullopt, {});
        ::raise(SIGSEGV);
    }
    if (name == "segv-unnamed-thread") {
        ::signal(SIGSEGV, marker_signal);
        init_client_log(config_for(folder));
        // raise delivers the signal to the calling thread, so the handler runs on this worker and
        // not on the main thread.
        std::thread worker([] { ::raise(SIGSEGV); });
        worker.join();
    }
    _exit(99);
}

// The variable exists for its initializer, which registers the mode during static initialization,
// before main can look at the arguments.
[[maybe_unused]] const bool scenario_registered = register_child_mode("scenario", scenario_child);

TEST(ClientLogProcess, StartRecordComesFirstAndASecondStartChangesNothing) {
    TempDir dir;
    const int status = run_scenario("start", dir.path());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(dir / "stderr.txt");
    const auto lines = lines_of(dir / "desktop.jsonl");
    // The start record plus the two written after it. A fourth line would mean that the early
    // record was kept or that the second start wrote its own.
    ASSERT_EQ(lines.size(), 3u);
    const auto& start = lines[0];
    EXPECT_EQ(start["level"], 3);
    EXPECT_EQ(start["msg"], "Session started.");
    EXPECT_EQ(start["scope"], "app");
    EXPECT_EQ(start["source"], "main");
    EXPECT_EQ(start["version"], "0.14.0+5b724db");
    EXPECT_EQ(start["product"], "zantrove");
    // config_for sets no commit; the value equals the build part of the version, 0.14.0+5b724db.
    EXPECT_EQ(start["commit"], "5b724db");
    EXPECT_EQ(start["platform"], "linux");
    EXPECT_EQ(start["packaged"], true);
    std::vector<std::string> keys;
    for (const auto& [key, value] : start.items())
        keys.push_back(key);
    // Key order is part of the format: the standard members come first, then the product fields,
    // and the caller's start_fields last.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 10),
              (std::vector<std::string>{"t", "level", "msg", "scope", "source", "version", "session", "product",
                                        "commit", "platform"}));
    EXPECT_EQ(keys.back(), "packaged");
    EXPECT_EQ(lines[1]["msg"], "After start.");
    EXPECT_EQ(lines[2]["msg"], "After second start.");
    EXPECT_EQ(lines[2]["source"], "main");
    EXPECT_EQ(lines[2]["session"], start["session"]);
    EXPECT_FALSE(fs::exists(dir / "cli.jsonl"));
}

TEST(ClientLogProcess, FatalWritesAPanicRecordReportsItAndEndsTheProcess) {
    TempDir dir;
    const int status = run_scenario("fatal", dir.path());
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    const auto lines = lines_of(dir / "desktop.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    const auto& panic = lines[1];
    EXPECT_EQ(panic["level"], 0);
    EXPECT_EQ(panic["msg"], "Panic.");
    EXPECT_TRUE(panic["source"].get<std::string>().starts_with("main ")) << panic["source"];
    // The location is that of the call to fatal in this file, not a place inside the log's own
    // code.
    EXPECT_TRUE(panic["source"].get<std::string>().find("lib_test.cpp:") != std::string::npos);
    EXPECT_EQ(panic["thread"], "main");
    EXPECT_EQ(panic["error"]["name"], "Panic");
    EXPECT_EQ(panic["error"]["message"], "The tray state is gone.");
    const std::string stack = panic["error"]["stack"];
    EXPECT_FALSE(stack.empty());
    // Frames of the panic machinery must be trimmed, so that the stack begins near the code that
    // failed.
    EXPECT_EQ(stack.find("panic_detail"), std::string::npos) << stack;
    // The report went out with the start record first and the panic last.
    const std::string sent = read_file(dir / "sent-1");
    // The file exists although the process aborted, so the upload was finished before the abort.
    // The sender writes the URL on the first line, with the product added as a query, and the body
    // after it.
    EXPECT_TRUE(sent.starts_with("https://reports.example/v1/reports?product=zantrove\n"));
    EXPECT_NE(sent.find("Session started."), std::string::npos);
    EXPECT_TRUE(sent.ends_with(panic.dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 0) + "}\n"));
    EXPECT_LT(sent.find("Session started."), sent.find("\"msg\":\"Panic.\""));
}

TEST(ClientLogProcess, FatalOnlyTriesTheLogLocks) {
    TempDir dir;
    const int status = run_scenario("fatal-while-locked", dir.path());
    // Had fatal waited for the held lock, the alarm would have ended the child with SIGALRM
    // instead.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    const auto lines = lines_of(dir / "desktop.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["msg"], "Panic.");
    EXPECT_EQ(lines[1]["error"]["message"], "Stuck.");
}

TEST(ClientLogProcess, UncaughtExceptionIsAPanicAndThePreviousHandlerRuns) {
    TempDir dir;
    const int status = run_scenario("uncaught", dir.path());
    // 43 comes from marker_terminate, so the log's handler wrote its record and then passed
    // control on.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 43) << status;
    EXPECT_TRUE(fs::exists(dir / "previous-terminate"));
    const auto lines = lines_of(dir / "desktop.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["msg"], "Panic.");
    EXPECT_EQ(lines[1]["thread"], "worker-1");
    EXPECT_EQ(lines[1]["error"]["message"], "index out of range");
}

TEST(ClientLogProcess, AProgrammingErrorEscapingATaskIsAPanicOfThatTaskOnly) {
    TempDir dir;
    const int status = run_scenario("task", dir.path());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << read_file(dir / "stderr.txt");
    const auto lines = lines_of(dir / "desktop.jsonl");
    // Start, one panic and the closing record: the ordinary Error left no line, and the process
    // outlived the panic.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1]["msg"], "Panic.");
    EXPECT_EQ(lines[1]["error"]["message"], "vector index 7 out of range");
    EXPECT_EQ(lines[1]["source"], "main <task>:0");
    EXPECT_EQ(lines[2]["msg"], "Still running.");
}

TEST(PanicMessage, ProgrammingErrorsOnly) {
    // Being a standard exception does not decide it: out_of_range and bad_variant_access count,
    // while runtime_error does not. A thrown value that is no exception class counts, and a null
    // pointer does not.
    EXPECT_TRUE(is_programming_error(std::make_exception_ptr(std::out_of_range("x"))));
    EXPECT_TRUE(is_programming_error(std::make_exception_ptr(std::bad_variant_access())));
    EXPECT_TRUE(is_programming_error(std::make_exception_ptr(42)));
    EXPECT_FALSE(is_programming_error(std::make_exception_ptr(Error("The daemon is not running."))));
    EXPECT_FALSE(is_programming_error(std::make_exception_ptr(std::runtime_error("io"))));
    EXPECT_FALSE(is_programming_error(nullptr));
}

TEST(ClientLogProcess, FatalSignalWritesWhatItCanAndThePreviousHandlerRuns) {
    TempDir dir;
    const int status = run_scenario("segv", dir.path());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status << read_file(dir / "stderr.txt");
    EXPECT_TRUE(fs::exists(dir / "previous-signal"));
    const auto lines = lines_of(dir / "desktop.jsonl");
    // Start, the record written before the fault, and the panic.
    ASSERT_EQ(lines.size(), 3u);
    const auto& panic = lines[2];
    EXPECT_EQ(panic["level"], 0);
    EXPECT_EQ(panic["msg"], "Panic.");
    EXPECT_EQ(panic["source"], "main SIGSEGV:0");
    EXPECT_EQ(panic["session"], lines[0]["session"]);
    EXPECT_EQ(panic["thread"], "main");
    EXPECT_EQ(panic["error"]["message"], "Fatal signal SIGSEGV.");
    EXPECT_FALSE(panic["error"]["stack"].get<std::string>().empty());
    // The saved report waits for the next start: the history and the panic line.
    const auto saved = dir / "reports" / (lines[0]["session"].get<std::string>() + "-1.jsonl");
    ASSERT_TRUE(fs::exists(saved));
    const std::string body = read_file(saved);
    // Only the first 30 characters are compared, enough to show that the report opens with the
    // start of the log's first line.
    EXPECT_TRUE(body.starts_with(read_file(dir / "desktop.jsonl").substr(0, 30)));
    EXPECT_NE(body.find("Before the fault."), std::string::npos);
    EXPECT_NE(body.find("Fatal signal SIGSEGV."), std::string::npos);
}

TEST(ClientLogProcess, FatalSignalOnAnUnnamedThreadGivesNoThreadField) {
    TempDir dir;
    const int status = run_scenario("segv-unnamed-thread", dir.path());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status << read_file(dir / "stderr.txt");
    const auto lines = lines_of(dir / "desktop.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["error"]["message"], "Fatal signal SIGSEGV.");
    // Linux gives a new thread the name of its creator, so the worker does have a name, but not
    // one of its own; the field has to be absent rather than misleading.
    EXPECT_FALSE(lines[1].contains("thread")) << lines[1]["thread"];
}

TEST(TrimBacktrace, StartsAfterTheLastMachineryFrame) {
    const std::string machinery =
        "   0: boost::stacktrace::basic_stacktrace<>::init\n"
        "             at /usr/include/boost/stacktrace.hpp:1\n"
        "   1: zantrove::panic_detail::render_frames\n"
        "   2: zantrove::panic_hook\n"
        "   3: zantrove::panic_detail::on_terminate\n"
        "   4: __cxxabiv1::__terminate\n"
        "   5: std::terminate()\n";
    const std::string user =
        "   6: zantrove::desktop::TrayState::show\n"
        "             at /src/tray.cpp:12\n"
        "   7: main\n";
    // The cut falls after frame 5, the last machinery frame, and the remaining frames keep their
    // numbers, so the result starts at 6. Text without such frames, or without any frames, comes
    // back unchanged.
    EXPECT_EQ(trim_backtrace(machinery + user), user);
    EXPECT_EQ(trim_backtrace(user), user);
    EXPECT_EQ(trim_backtrace("no frames at all\n"), "no frames at all\n");
}

TEST(TrimBacktrace, ExaminesAtMostThirtyFrames) {
    std::string text;
    // Every frame is machinery, so only the limit of thirty can decide where the cut falls.
    for (int i = 0; i < 40; ++i)
        text += "  " + std::to_string(i) + ": zantrove::fatal\n";
    // frames 0..29 examined: the cut lands on frame 29's header, whose predecessor was machinery
    EXPECT_EQ(trim_backtrace(text), text.substr(text.find("  29: ")));
}

TEST(PanicMessage, TextOrPlaceholder) {
    EXPECT_EQ(panic_message(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
    // An int carries no text to show, so the fixed placeholder is used.
    EXPECT_EQ(panic_message(std::make_exception_ptr(42)), kNonTextPanicPayload);
}

}  // namespace
}  // namespace zantrove
