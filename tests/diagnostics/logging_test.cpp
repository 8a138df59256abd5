/*
 * Runs the real logging set-up in child processes and checks what they leave: log files, console
 * output and uploaded reports. A process is set up once, and some scenarios end in a signal, so
 * run_scenario starts this program again in a child mode and passes the scenario's name in an
 * environment variable. The parent waits for the child, then examines its exit status, its
 * captured stderr, the files below its temporary HOME and the requests that a ReportEndpointDouble
 * received.
 */
#include "apps/service/src/diagnostics/logging.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "apps/service/src/diagnostics/log.hpp"
#include "packages/base/src/error.hpp"
#include "packages/client-log/src/lib.hpp"
#include "packages/platform/src/environment.hpp"
#include "tests/doubles/report_endpoint/report_endpoint_double.hpp"
#include "tests/support/child_mode.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::child_mode_argument;
using testing::read_file;
using testing::register_child_mode;
using testing::ReportEndpointDouble;
using testing::TempDir;

constexpr const char* kScenarioVariable = "ZANTROVE_TEST_SCENARIO";

struct Child {
    // The raw value from waitpid, to be read with the W macros. It is -1 if the child could not be
    // started, which counts neither as an exit nor as a signal.
    int status = 0;
    std::string err;
};

// Runs one scenario in a fresh copy of this program with HOME in `home`, and the given variables set (or unset,
// for no value) in its environment; this process's own environment is left as it is.
Child run_scenario(const std::string& scenario, const fs::path& home,
                   std::vector<std::pair<const char*, const char*>> env = {},
                   const std::string& child_mode = "logging-scenario") {
    // The two handle_ options keep AddressSanitizer from taking over SIGSEGV and SIGABRT, so that
    // the crash scenario really dies of its signal. The pointers are borrowed from the arguments
    // and copied into `entries` below.
    env.insert(env.begin(), {{kScenarioVariable, scenario.c_str()},
                             {"HOME", home.c_str()},
                             {"ZANTROVE_DEV_GIT_COMMIT", "5b724db"},
                             {"ASAN_OPTIONS", "handle_segv=0:handle_abort=0:detect_leaks=0"}});
    std::vector<std::string> entries;
    for (const std::string& entry : environment_entries()) {
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        // An inherited variable is dropped if `env` names it, even with a null value. The loop
        // after this one adds back those with a value, so a null leaves the variable unset.
        const bool replaced =
            std::any_of(env.begin(), env.end(), [&](const auto& variable) { return name == variable.first; });
        if (!replaced) entries.push_back(entry);
    }
    for (const auto& [name, value] : env) {
        if (value != nullptr) entries.push_back(std::string(name) + "=" + value);
    }
    // The pointers are taken once `entries` is complete, since a further push_back could move the
    // strings. posix_spawn needs the null pointer at the end.
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string mode = child_mode_argument(child_mode);
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(mode.c_str()), nullptr};
    // The scenario is part of the name, so two runs in one home, such as "crash" and "next-start",
    // keep separate output.
    const auto err_path = home / ("stderr-" + scenario + ".txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is discarded; the tests look at stderr.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Child child;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
        child.status = -1;
    } else {
        waitpid(pid, &child.status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    child.err = read_file(err_path);
    return child;
}

bool exited_cleanly(const Child& child) {
    return WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0;
}

fs::path logs_of(const fs::path& home) {
    return home / ".local/state/zantrove/logs";
}

// Json::parse throws on a line that is not whole JSON, so a torn or mixed line fails the test that
// reads it.
std::vector<Json> lines_of(const fs::path& path) {
    std::vector<Json> lines;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(Json::parse(line));
    return lines;
}

// Thrown and caught so as to have an exception_ptr to log; its kind is what the report test
// expects as "IoError".
std::exception_ptr lost_session() {
    try {
        throw IoError::from_errno(ENOENT);
    } catch (...) {
        return std::current_exception();
    }
}

// The child's set-up, as an entry point does it: settings and folders from its environment.
void start_logging(const ProcessKind& kind) {
    init_logging(kind, load_settings(environment_variable), Paths::from_environment(), environment_variable);
}

// The child process of run_scenario (a child mode of this program, not a test).
int logging_scenario_child() {
    const char* scenario = std::getenv(kScenarioVariable);
    // A status other than 0, so a child started without a scenario fails the parent's check.
    if (scenario == nullptr) return 98;
    const std::string name = scenario;
    if (name == "desktop") {
        start_logging(ProcessKind::desktop(true));
        // The token must appear neither in the file nor on the console, while the event itself is
        // kept.
        log::info("zantrove_desktop_lib::tray", "Shown.", {{"refresh_token", "secret-value"}, {"x", 1}});
        log::debug("zantrove_desktop_lib::tray", "Too verbose.");
        log::info("convex::base_client", "Chatty.");
        log::warn("zantrove::net", "Visit https://example.com/cb?code=abc now.");
        start_logging(ProcessKind::cli());  // changes nothing
        // Must land in desktop.jsonl, which shows that the second set-up did not switch to the
        // command line's file.
        log::info("zantrove::app", "After the second set-up.");
    } else if (name == "daemon") {
        start_logging(ProcessKind::daemon());
        log::info("zantrove::daemon", "Started.");
    } else if (name == "critical") {
        start_logging(ProcessKind::desktop(true));
        // Two equal critical records: both go to the file, but the parent expects a single post,
        // made after the first.
        for (int i = 0; i < 2; ++i) {
            log::critical("zantrove::auth", "Lost the session record.", {{"error", lost_session()}});
        }
        // The _exit at the end does not wait for an upload, so the wait has to happen here. There
        // may be no reports object, hence the check.
        if (logger()->reports() != nullptr) logger()->reports()->wait_for_uploads();
    } else if (name == "crash") {
        start_logging(ProcessKind::cli());
        // The parent looks for this text in the saved report. The signal raised next ends the
        // child, so the _exit below is not reached.
        log::info("zantrove::app", "About to fail.");
        ::raise(SIGSEGV);
    } else if (name == "next-start") {
        start_logging(ProcessKind::mcp());
        // The report double records what it received in HOME/received.
        const auto received = fs::path(std::getenv("HOME")) / "received" / "report-1.txt";
        // Setting up logging is what sends the report left by the crash. The child stays alive
        // until the file shows up, for at most 1000 waits of 10 ms, about ten seconds.
        for (int i = 0; i < 1000 && !fs::exists(received); ++i)
            std::this_thread::sleep_for(10ms);
    }
    // _exit skips exit handlers, static destructors and the flushing of streams, so stderr is
    // flushed by hand.
    std::fflush(stderr);
    _exit(0);
}

// The child process of the end-of-process scenarios: it returns from its main like a short-lived command would, so
// every exit handler and static destructor runs while its report upload may still be going.
int ending_child() {
    const char* scenario = std::getenv(kScenarioVariable);
    if (scenario == nullptr) return 98;
    start_logging(ProcessKind::cli());
    // The other scenario, "pending-return", logs nothing more: the set-up above finds the report
    // that the parent put in the folder.
    if (std::string(scenario) == "critical-return") {
        log::critical("zantrove::auth", "Lost the session record.", {{"error", lost_session()}});
    }
    return 0;
}

// The initialiser is what matters, not the value: it registers the mode during static
// initialisation, before main handles the arguments.
[[maybe_unused]] const bool ending_registered = register_child_mode("ending", ending_child);

[[maybe_unused]] const bool logging_scenario_registered =
    register_child_mode("logging-scenario", logging_scenario_child);

TEST(InitLogging, DesktopStartRecordFilterAndConsole) {
    TempDir home;
    // Both variables are removed, so that the settings of whoever runs the tests cannot change the
    // colours or the filter.
    const auto child = run_scenario("desktop", home.path(), {{"NO_COLOR", nullptr}, {"ZANTROVE_LOG", nullptr}});
    ASSERT_TRUE(exited_cleanly(child)) << child.err;
    const auto lines = lines_of(logs_of(home.path()) / "desktop.jsonl");
    // The start record and three events; "Too verbose." and "Chatty." were filtered out.
    ASSERT_EQ(lines.size(), 4u);
    const auto& start = lines[0];
    EXPECT_EQ(start["msg"], "Session started.");
    EXPECT_EQ(start["source"], "main");
    // The commit that run_scenario sets is appended to the version after a plus sign.
    EXPECT_EQ(start["version"], "0.14.0+5b724db");
    EXPECT_EQ(start["commit"], "5b724db");
    EXPECT_EQ(start["packaged"], true);
    EXPECT_EQ(lines[1]["msg"], "Shown.");
    EXPECT_EQ(lines[1]["scope"], "tray");
    // The name the field would have had in the file, not the one given in the call.
    EXPECT_FALSE(lines[1].contains("refreshToken"));
    EXPECT_EQ(lines[2]["msg"], "Visit https://example.com/cb?[redacted] now.");
    EXPECT_EQ(lines[3]["msg"], "After the second set-up.");
    EXPECT_EQ(lines[3]["source"].get<std::string>().substr(0, 5), "main ");
    // The second set-up, as the command line, would have created this file.
    EXPECT_FALSE(fs::exists(logs_of(home.path()) / "cli.jsonl"));
    // The console shows the same events, coloured and scrubbed.
    EXPECT_NE(child.err.find("zantrove_desktop_lib::tray:"), std::string::npos) << child.err;
    EXPECT_NE(child.err.find("Shown."), std::string::npos);
    EXPECT_NE(child.err.find("\x1b["), std::string::npos);
    EXPECT_EQ(child.err.find("secret-value"), std::string::npos);
    EXPECT_EQ(child.err.find("code=abc"), std::string::npos);
    EXPECT_EQ(child.err.find("Too verbose."), std::string::npos);
    EXPECT_EQ(child.err.find("Chatty."), std::string::npos);
}

TEST(InitLogging, ColourAndFilterFromTheEnvironment) {
    struct Case {
        const char* no_color;
        bool coloured;
    };
    // An empty NO_COLOR and one that is not valid UTF-8 count as unset, so the output stays
    // coloured.
    for (const auto& c : {Case{"1", false}, Case{"", true}, Case{"\xff", true}}) {
        TempDir home;
        const auto child = run_scenario("desktop", home.path(), {{"NO_COLOR", c.no_color}});
        ASSERT_TRUE(exited_cleanly(child));
        EXPECT_EQ(child.err.find("\x1b[") != std::string::npos, c.coloured) << c.no_color;
    }
    TempDir home;
    // The empty target in "=bad" spoils the whole value, so the valid debug directive before it
    // has no effect either.
    const auto child = run_scenario("desktop", home.path(), {{"ZANTROVE_LOG", "zantrove_desktop_lib=debug,,=bad"}});
    ASSERT_TRUE(exited_cleanly(child));
    EXPECT_EQ(lines_of(logs_of(home.path()) / "desktop.jsonl").size(), 4u);  // the default filter, not debug
}

TEST(InitLogging, DetachedDaemonKeepsOnlyItsFile) {
    struct Case {
        const char* detached;
        bool console;
    };
    // Being set is what counts, not the value: even an empty variable silences the console. A null
    // removes the variable, and the console is back.
    for (const auto& c : {Case{"", false}, Case{"1", false}, Case{nullptr, true}}) {
        TempDir home;
        const auto child = run_scenario("daemon", home.path(), {{"ZANTROVE_DAEMON_DETACHED", c.detached}});
        ASSERT_TRUE(exited_cleanly(child));
        EXPECT_EQ(child.err.find("Started.") != std::string::npos, c.console) << (c.detached ? c.detached : "unset");
        const auto lines = lines_of(logs_of(home.path()) / "daemon.jsonl");
        // The file gets the start record and the event in all three cases; the console is the sole
        // difference.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0]["source"], "service");
        EXPECT_FALSE(lines[0].contains("packaged"));
        EXPECT_EQ(lines[1]["msg"], "Started.");
    }
}

TEST(InitLogging, ALogFolderThatCannotBeMadeIsReportedOnceAndStartUpGoesOn) {
    TempDir home;
    // Makes the parent folder, so that a plain file can take the place of the log folder and
    // creating it must fail.
    fs::create_directories(home / ".local/state/zantrove");
    testing::write_file(logs_of(home.path()), "not a folder");
    const auto child = run_scenario("desktop", home.path(), {{"NO_COLOR", "1"}});
    ASSERT_TRUE(exited_cleanly(child)) << child.err;
    const std::string prefix = "zantrove cannot keep a log file: ";
    ASSERT_TRUE(child.err.starts_with(prefix)) << child.err;
    // Searching from 1 skips the message at the very start and finds a repeat, which further
    // events or the second set-up could cause.
    EXPECT_EQ(child.err.find(prefix, 1), std::string::npos);
    // Without a file, events still reach the console.
    EXPECT_NE(child.err.find("Shown."), std::string::npos);
}

TEST(ReportUpload, OneCriticalRecordGivesOnePost) {
    ReportEndpointDouble reports;
    TempDir home;
    const auto child =
        run_scenario("critical", home.path(), {{"ZANTROVE_DEV_REPORT_ENDPOINT", reports.base_url().c_str()}});
    ASSERT_TRUE(exited_cleanly(child)) << child.err;
    const auto received = reports.reports();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/v1/reports?product=zantrove");
    EXPECT_EQ(received[0].header("content-type"), "text/plain");
    EXPECT_EQ(received[0].header("user-agent"), std::nullopt);
    const auto lines = lines_of(logs_of(home.path()) / "desktop.jsonl");
    ASSERT_EQ(lines.size(), 3u);
    const std::string file = read_file(logs_of(home.path()) / "desktop.jsonl");
    // the start record and the critical line, exactly as written to the file
    EXPECT_EQ(received[0].body, file.substr(0, file.find('\n', file.find('\n') + 1) + 1));
    EXPECT_EQ(lines[1]["level"], 0);
    EXPECT_EQ(lines[1]["error"]["name"], "IoError");
    // The folder remains, but the report in it is removed once it has been sent.
    EXPECT_TRUE(fs::is_empty(logs_of(home.path()) / "reports"));
}

// The same scenario as in the test before, with nothing but the version changed, so the silence is
// due to the version. Not even the folder for reports is made.
TEST(ReportUpload, NothingIsSentForVersionZero) {
    ReportEndpointDouble reports;
    TempDir home;
    const auto child = run_scenario(
        "critical", home.path(),
        {{"ZANTROVE_DEV_REPORT_ENDPOINT", reports.base_url().c_str()}, {"ZANTROVE_DEV_APP_VERSION", "0.0.0"}});
    ASSERT_TRUE(exited_cleanly(child)) << child.err;
    EXPECT_TRUE(reports.reports().empty());
    EXPECT_FALSE(fs::exists(logs_of(home.path()) / "reports"));
}

TEST(ReportUpload, ACrashLeavesAReportThatTheNextStartSends) {
    TempDir home;
    // Lies in the child's HOME because "next-start" watches it there: the double lives in this
    // process, and its record file is how the child learns that the report has arrived.
    fs::create_directories(home / "received");
    ReportEndpointDouble::Options options;
    options.record_dir = home / "received";
    ReportEndpointDouble reports(options);
    const auto crash =
        run_scenario("crash", home.path(), {{"ZANTROVE_DEV_REPORT_ENDPOINT", reports.base_url().c_str()}});
    // Whatever is saved at the crash, the process must still die of the signal and not exit with a
    // code.
    EXPECT_TRUE(WIFSIGNALED(crash.status) && WTERMSIG(crash.status) == SIGSEGV) << crash.status;
    const auto saved = logs_of(home.path()) / "reports";
    // Also guards the next step, which takes the first entry of the folder.
    ASSERT_FALSE(fs::is_empty(saved));
    // Read now, because the next start deletes the file after sending it.
    const std::string pending = read_file(fs::directory_iterator(saved)->path());
    // The endpoint was reachable during the crash, yet nothing may be posted until the next start.
    EXPECT_TRUE(reports.reports().empty());

    const auto next =
        run_scenario("next-start", home.path(), {{"ZANTROVE_DEV_REPORT_ENDPOINT", reports.base_url().c_str()}});
    ASSERT_TRUE(exited_cleanly(next)) << next.err;
    ASSERT_TRUE(reports.wait_for_reports(1, 5s)) << next.err;
    EXPECT_EQ(reports.reports()[0].body, pending);
    EXPECT_NE(pending.find("About to fail."), std::string::npos);
    EXPECT_NE(pending.find("Fatal signal SIGSEGV."), std::string::npos);
    EXPECT_TRUE(fs::is_empty(saved));
}

TEST(ReportUpload, ProcessesThatEndDuringAnUploadEndCleanly) {
    // Under the sanitizers: a process that returns from main while the upload of its report (or of a report left by
    // an earlier process) runs must end without a sanitizer report or a panic, and lose no report.
    ReportEndpointDouble reports;
    const std::string endpoint = reports.base_url();
    constexpr int kRuns = 30;
    // One double serves both scenarios and keeps its requests, so this is a running total: 30
    // after the first scenario, up to 60 after the second.
    std::size_t expected = 0;
    for (const char* scenario : {"critical-return", "pending-return"}) {
        for (int run = 0; run < kRuns; ++run) {
            // A new home for each run, so a report left unsent cannot turn up in a later one.
            TempDir home;
            const auto saved = logs_of(home.path()) / "reports";
            // The run number makes the bodies differ, so a match proves that this run's report
            // arrived and not an earlier one.
            const std::string pending = std::string("{\"run\":") + std::to_string(run) + "}\n";
            if (std::string(scenario) == "pending-return") {
                fs::create_directories(saved);
                testing::write_file(saved / "earlier-1.jsonl", pending);
            }
            const auto child = run_scenario(
                scenario, home.path(),
                {{"ZANTROVE_DEV_REPORT_ENDPOINT", endpoint.c_str()}, {"ASAN_OPTIONS", "detect_leaks=1"}}, "ending");
            ASSERT_TRUE(exited_cleanly(child)) << scenario << " run " << run << ": " << child.err;
            EXPECT_EQ(child.err.find("Sanitizer"), std::string::npos) << child.err;
            EXPECT_EQ(child.err.find("runtime error"), std::string::npos) << child.err;
            // The log is searched as well, since a panic could be recorded there without changing
            // the exit status.
            EXPECT_EQ(read_file(logs_of(home.path()) / "cli.jsonl").find("Panic."), std::string::npos);
            if (std::string(scenario) == "critical-return") {
                // Its own report was in flight when main returned: the end of the process waited for it.
                ++expected;
                // Compared without waiting: the child has ended, so its upload must already be
                // complete.
                EXPECT_EQ(reports.reports().size(), expected) << "run " << run;
                EXPECT_TRUE(fs::is_empty(saved));
            } else if (fs::exists(saved / "earlier-1.jsonl")) {
                // The process ended before the earlier report's turn: it waits for the next start.
                EXPECT_EQ(read_file(saved / "earlier-1.jsonl"), pending);
            } else {
                // The file is gone, so the report must have been posted; a missing file without a
                // new request would be a lost report.
                ++expected;
                ASSERT_EQ(reports.reports().size(), expected) << "run " << run;
                EXPECT_EQ(reports.reports().back().body, pending);
            }
        }
    }
}

}  // namespace
}  // namespace zantrove
