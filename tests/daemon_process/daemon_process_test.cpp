/*
 * Exercises probing, stopping, starting and restarting the daemon, and its agent list and status
 * requests, against real child processes with shortened limits. Most tests script a double, run
 * one of the coroutines to its end on the fixture's runtime, then check the rendered failure, the
 * captured log events and the state of the processes. Doubles made by run_daemon belong to the
 * test's Child, while those made by start_daemon are known only through started_daemon_pid. The
 * doubles of a test share one socket path, so one has to be gone before the next is run.
 */
#include "apps/service/src/local_api/daemon_process.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "apps/service/src/diagnostics/logging.hpp"
#include "packages/base/src/error.hpp"
#include "packages/client-log/src/log_file.hpp"
#include "tests/daemon_process/daemon_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using nlohmann::json;
using testing::LogCapture;
using testing::process_alive;
using testing::read_file;
using testing::run_task;
using testing::wait_gone;

// The failure of a call, rendered on one line; empty when it succeeded.
template <typename T>
std::string failure_of(Runtime& runtime, asio::awaitable<T> op) {
    // The result of a successful call is dropped. render_chain joins nested errors with a colon,
    // so an outer message that ends in a full stop shows up as ".: " in the expected texts.
    try {
        run_task(runtime, std::move(op));
    } catch (...) {
        return render_chain(std::current_exception());
    }
    return {};
}

// Expects one JSON object per line, in the order in which the double wrote them. A log that does
// not exist gives an empty list, while a line without a command throws.
std::vector<std::string> logged_commands(const fs::path& request_log) {
    std::vector<std::string> commands;
    std::ifstream in(request_log);
    for (std::string line; std::getline(in, line);)
        commands.push_back(json::parse(line).at("command").get<std::string>());
    return commands;
}

class DaemonProcessTest : public testing::DaemonFixture {
protected:
    DaemonTimings fast = fast_timings();
    DaemonTimings failing = failing_start_timings();
    // Built from dir_, which is ready by then because the base class is constructed first. The
    // double writes this file only when a script names it as requestLog.
    fs::path request_log = dir_ / "requests.log";

    // Empty when no daemon answers. A daemon that answers badly or too late makes this throw, so
    // the tests can tell the three outcomes apart.
    std::optional<Probe> probe() { return run_task(runtime_, probe_daemon(setup(), fast)); }
};

TEST_F(DaemonProcessTest, ProbeReadsTheDaemonsAnswerOrFindsNone) {
    EXPECT_FALSE(probe());

    Child daemon = run_daemon({{"version", "0.13.2"}, {"executable", "/opt/zantrove/zantrove"}});
    const auto answer = probe();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->version, "0.13.2");
    EXPECT_EQ(answer->executable, fs::path("/opt/zantrove/zantrove"));
}

TEST_F(DaemonProcessTest, ProbeFailures) {
    // The reply itself is well formed, but 42 does not have the shape of a probe answer, so the
    // failure arises while decoding.
    Child unreadable = run_daemon({{"replies", {{"probe", {{"data", 42}}}}}});
    try {
        probe();
        ADD_FAILURE() << "an unreadable probe was accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "The local daemon returned an unreadable probe.");
        // The readable message is the outer error; its cause has to stay in the chain as a
        // DecodeError.
        EXPECT_NE(find_in_chain<DecodeError>(std::current_exception()), nullptr);
    }
    // Ended and reaped before the second double starts, because both use the same socket path.
    unreadable.kill();
    unreadable.wait();

    Child silent = run_daemon({{"replies", {{"probe", {{"delayMs", 5000}, {"data", nullptr}}}}}});
    const auto started = std::chrono::steady_clock::now();
    try {
        probe();
        ADD_FAILURE() << "a silent daemon answered";
    } catch (const TimeoutError& e) {
        // The text names 2 seconds whatever limit was passed; the limit in force here is the 300
        // ms of fast_timings.
        EXPECT_EQ(render_chain(std::current_exception()), "The local daemon probe timed out after 2 seconds.");
    }
    // Well below the 5 seconds the double would take to answer, so the probe cannot have waited
    // for the reply.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(DaemonProcessTest, StopWithoutADaemonSucceedsAtOnce) {
    EXPECT_EQ(failure_of(runtime_, stop_daemon(setup(), fast)), "");
}

TEST_F(DaemonProcessTest, StopShutsTheDaemonDownAndWaitsUntilItIsGone) {
    Child daemon = run_daemon({{"requestLog", request_log.string()}});
    EXPECT_EQ(failure_of(runtime_, stop_daemon(setup(), fast)), "");
    EXPECT_FALSE(probe());
    // A clean exit shows that the double ended by itself; one killed by a signal would not report
    // success.
    EXPECT_TRUE(daemon.wait().success());
    const auto commands = logged_commands(request_log);
    // The number of probes after the shutdown depends on timing, so only the first two commands
    // are fixed.
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], "probe");
    EXPECT_EQ(commands[1], "shutdown");
}

// Each block drops its Child at the closing brace, which ends that double and frees the socket
// path for the next block.
TEST_F(DaemonProcessTest, StopFailures) {
    {
        Child refusing = run_daemon({{"replies", {{"shutdown", {{"error", "Agents are still syncing."}}}}}});
        EXPECT_EQ(failure_of(runtime_, stop_daemon(setup(), fast)),
                  "The running zantrove daemon did not accept shutdown.: zantrove daemon request failed: Agents are "
                  "still syncing.");
    }
    {
        // The first probe's failure comes back unchanged, and no shutdown is sent.
        Child silent =
            run_daemon({{"replies", {{"probe", {{"delayMs", 5000}}}}}, {"requestLog", request_log.string()}});
        EXPECT_EQ(failure_of(runtime_, stop_daemon(setup(), fast)),
                  "The local daemon probe timed out after 2 seconds.");
        EXPECT_EQ(logged_commands(request_log), std::vector<std::string>{"probe"});
        // The next block counts probes in the same file, so this block's entry must not be among
        // them.
        std::filesystem::remove(request_log);
    }
    {
        Child staying = run_daemon({{"ignoreShutdown", true}, {"requestLog", request_log.string()}});
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(failure_of(runtime_, stop_daemon(setup(), fast)),
                  "The zantrove daemon accepted shutdown but its endpoint remained online for 8 seconds.");
        // fast.stop_wait is 400 ms; the 8 seconds in the message are fixed text.
        EXPECT_GE(std::chrono::steady_clock::now() - started, fast.stop_wait);
        // Polled: several probes after the shutdown, not one long wait.
        const auto commands = logged_commands(request_log);
        EXPECT_GE(std::count(commands.begin(), commands.end(), "probe"), 5);
        // A stop that runs out of time reports the failure and leaves the process alone.
        EXPECT_TRUE(process_alive(staying.id()));
    }
}

// The first probe is answered, so the stop goes ahead; the second would take 10 seconds and hits
// the 300 ms limit. After a shutdown that silence counts as the daemon being gone, whereas a
// timeout of the very first probe fails the stop.
TEST_F(DaemonProcessTest, AProbeThatTimesOutAfterShutdownEndsTheStop) {
    const json answer = {{"version", "0.14.0"}, {"executable", nullptr}};
    Child daemon = run_daemon(
        {{"ignoreShutdown", true}, {"replies", {{"probe", json::array({{{"data", answer}}, {{"delayMs", 10000}}})}}}});
    EXPECT_EQ(failure_of(runtime_, stop_daemon(setup(), fast)), "");
}

TEST_F(DaemonProcessTest, StartWaitsUntilTheDaemonAnswers) {
    // The 150 ms delay makes sure that the first probes find nothing, so the start really has to
    // wait.
    use_script({{"startDelayMs", 150}});
    LogCapture capture;
    EXPECT_EQ(failure_of(runtime_, start_daemon(setup(), double_path(), fast)), "");
    EXPECT_TRUE(probe());

    const auto started = capture.events_with_message("Started the zantrove daemon.");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].target, "zantrove::daemon_process");
    EXPECT_EQ(started[0].level, log::Level::Info);
    EXPECT_EQ(started[0].text("executable"), double_path().string());
    ASSERT_TRUE(started_daemon_pid());
    // Ties the logged pid to the process that is being tracked, not merely to some number.
    EXPECT_EQ(started[0].text("pid"), std::to_string(*started_daemon_pid()));
}

TEST_F(DaemonProcessTest, ADaemonThatEndsAtOnceIsReportedWithItsExitStatus) {
    struct Case {
        std::string name;
        fs::path tool;
        std::string exit_text;
    };
    const fs::path log_path = logs_dir() / "daemon.stderr.log";
    // In the second tool $$ is the shell's own pid, so the tool itself dies from signal 9 and the
    // message has to name a signal instead of an exit code.
    const std::vector<Case> cases = {
        {"exit code", shell_tool("exits", "echo 'cannot bind' >&2; exit 3"), " It exited with exit code: 3."},
        {"signal", shell_tool("killed", "kill -KILL $$"), " It exited with signal: 9."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_of(runtime_, start_daemon(setup(), c.tool, failing)),
                  "The zantrove daemon did not become ready within 8 seconds." + c.exit_text + " Inspect " +
                      log_path.string() + " for the startup error.")
            << c.name;
    }
    // The second case started another tool on the same log after this text was written, so finding
    // it also shows that a start appends and does not truncate.
    EXPECT_NE(read_file(log_path).find("cannot bind\n"), std::string::npos);
}

TEST_F(DaemonProcessTest, ASilentDaemonIsLeftRunningAndEndedBeforeTheNextStart) {
    // The double would answer only after a minute, far beyond the 500 ms start wait, so both
    // starts fail while their process is still running.
    use_script({{"startDelayMs", 60000}});
    const fs::path log_path = logs_dir() / "daemon.stderr.log";
    const std::string not_ready = "The zantrove daemon did not become ready within 8 seconds. Inspect " +
                                  log_path.string() + " for the startup error.";

    // The message has no exit status in it, since the process has not ended.
    EXPECT_EQ(failure_of(runtime_, start_daemon(setup(), double_path(), failing)), not_ready);
    const auto first = started_daemon_pid();
    ASSERT_TRUE(first);
    EXPECT_TRUE(process_alive(*first));

    // No daemon answers, but the one we started is still there: it is ended before another one is started, so
    // they never pile up.
    LogCapture capture;
    EXPECT_EQ(failure_of(runtime_, start_daemon(setup(), double_path(), failing)), not_ready);
    const auto second = started_daemon_pid();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    // A short limit is enough: the first daemon was ended before the second one was spawned, so it
    // should be gone by now.
    EXPECT_TRUE(wait_gone(*first, 100ms));
    EXPECT_TRUE(process_alive(*second));
    const auto ended =
        capture.events_with_message("Ended a zantrove daemon that was started earlier but does not answer.");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].text("pid"), std::to_string(*first));
}

TEST_F(DaemonProcessTest, TheDaemonGetsItsArgumentEnvironmentAndStreamsAndNothingElseOfOurs) {
    // The long delay keeps the double from opening its socket while its descriptors are examined.
    use_script({{"startDelayMs", 30000}});
    // Descriptors deliberately left inheritable: a held lock file and a socket.
    const fs::path lock_path = dir_ / "held.lock";
    // Opened without O_CLOEXEC on purpose, as is the socket below, so that only the spawning code
    // can keep them from the child.
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock_fd, 0);
    ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
    int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket_fd, 0);

    // Calls spawn_daemon directly, which returns the Child without waiting for an answer. Our two
    // descriptors are closed right after, so any copy still open would be the child's.
    Child child = spawn_daemon(setup(), double_path());
    ::close(lock_fd);
    ::close(socket_fd);
    const std::string proc = "/proc/" + std::to_string(child.id());

    // The double reads its script first (and a sanitizer runtime may start it anew); after that it holds only
    // what it was given.
    std::vector<std::pair<int, std::string>> fds;
    // Waits up to about 3 seconds for exactly three descriptors and a non-empty command line. If
    // that never comes, the last list read is compared below and shows what was left over.
    for (int i = 0; i < 300; ++i) {
        fds = testing::process_fds(child.id());
        if (fds.size() == 3 && !read_file(proc + "/cmdline").empty()) break;
        std::this_thread::sleep_for(10ms);
    }
    const std::string log_path = (logs_dir() / "daemon.stderr.log").string();
    const std::vector<std::pair<int, std::string>> expected = {{0, "/dev/null"}, {1, log_path}, {2, log_path}};
    EXPECT_EQ(fds, expected);

    // The arguments are separated by zero bytes, so the length is given explicitly: 1 + 6 + 1 = 8.
    // Without it the string would end at the first zero.
    EXPECT_EQ(read_file(proc + "/cmdline"), double_path().string() + std::string("\0daemon\0", 8));
    const std::string environment = read_file(proc + "/environ");
    // The zero bytes on both sides match one whole entry, so neither a longer name nor a longer
    // value passes: 24 characters of name, 2 for =1 and 2 zeros make 28.
    EXPECT_NE(environment.find(std::string("\0ZANTROVE_DAEMON_DETACHED=1\0", 28)), std::string::npos);
    // The link in /proc is already resolved, so the expected path has to be made canonical as
    // well.
    EXPECT_EQ(fs::read_symlink(proc + "/cwd"), fs::canonical(home_ / ".local/state/zantrove"));
    // A process whose session id is its own pid leads a session of its own, apart from the test's.
    EXPECT_EQ(::getsid(child.id()), child.id());
    // The lock went with our descriptor: another open file can take it.
    int again = ::open(lock_path.c_str(), O_RDWR);
    // flock belongs to the open file, not to the process. A copy inherited by the child would
    // still hold the lock, and this non-blocking attempt would fail.
    EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
    ::close(again);
}

TEST_F(DaemonProcessTest, TheStderrLogIsRotatedWhenItHoldsOneMebibyte) {
    const fs::path log_path = logs_dir() / "daemon.stderr.log";
    const fs::path older = rotated_log_path(log_path, 1);
    const fs::path tool = shell_tool("quiet", "exit 0");
    // One byte below the limit and exactly at it, 1024 * 1024 = 1,048,576: the first log must
    // stay, the second must be moved away.
    for (const std::size_t size : {std::size_t{1'048'575}, std::size_t{1'048'576}}) {
        fs::remove(older);
        fs::create_directories(logs_dir());
        testing::write_file(log_path, std::string(size, 'x'));
        Child child = spawn_daemon(setup(), tool);
        // The quiet tool writes nothing, so after it has ended the sizes below come from the
        // rotation alone.
        child.wait();
        if (size == 1'048'576) {
            ASSERT_TRUE(fs::exists(older));
            EXPECT_EQ(fs::file_size(older), size);
            EXPECT_EQ(fs::file_size(log_path), 0u);
        } else {
            EXPECT_FALSE(fs::exists(older));
            // The size is unchanged, so a log below the limit is opened without being truncated.
            EXPECT_EQ(fs::file_size(log_path), size);
        }
    }
}

TEST_F(DaemonProcessTest, AMissingToolIsNotStarted) {
    const fs::path missing = dir_ / "nowhere" / "zantrove";
    EXPECT_EQ(failure_of(runtime_, start_daemon(setup(), missing, fast)),
              "Could not start the zantrove daemon with executable " + missing.string() +
                  ".: No such file or directory (os error 2)");
    // A failed spawn must not leave a pid behind that a later start would try to end.
    EXPECT_FALSE(started_daemon_pid());
}

TEST_F(DaemonProcessTest, ListAgentsPagesThroughTheDaemonsAgents) {
    json agents = json::array();
    for (const char* id : {"a1", "a2", "a3"})
        agents.push_back({{"id", id}, {"workspaceId", "ws"}, {"name", std::string("agent ") + id}, {"createdAt", 1.5}});
    // Three agents in pages of two: the first page holds a1 and a2 with cursor 2, the second holds
    // a3 and no cursor, which marks the end.
    Child daemon = run_daemon({{"agents", agents}, {"pageSize", 2}});

    const AgentPage first = run_task(runtime_, list_agents(setup(), std::nullopt, 10s, "never"));
    ASSERT_EQ(first.agents.size(), 2u);
    EXPECT_EQ(first.agents[1].id, "a2");
    ASSERT_EQ(first.cursor, "2");
    const AgentPage last = run_task(runtime_, list_agents(setup(), first.cursor, 10s, "never"));
    ASSERT_EQ(last.agents.size(), 1u);
    EXPECT_EQ(last.agents[0].name, "agent a3");
    EXPECT_FALSE(last.cursor);
}

TEST_F(DaemonProcessTest, AnUnreadableAgentListNamesItself) {
    Child daemon = run_daemon({{"replies", {{"agents", {{"data", {{"agents", 5}}}}}}}});
    try {
        run_task(runtime_, list_agents(setup(), std::nullopt, 10s, "never"));
        ADD_FAILURE() << "an unreadable page was accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "The local daemon returned an unreadable agent list.");
    }
}

TEST_F(DaemonProcessTest, StatusReadsTheDaemonsStatusWithinItsLimit) {
    // The replies are used in order, one per request: a readable status, one that is refused as
    // unreadable, and one that comes after 2 seconds.
    Child daemon =
        run_daemon({{"replies",
                     {{"status", json::array({{{"data", {{"workspaceId", "ws_9"}, {"failedPingsError", "x"}}}},
                                              {{"data", {{"signInRequired", nullptr}}}},
                                              {{"delayMs", 2000}, {"data", json::object()}}})}}}});
    const DaemonStatus status = run_task(runtime_, daemon_status(setup()));
    EXPECT_EQ(status.workspace_id, "ws_9");
    EXPECT_EQ(status.failed_pings_error, "x");
    EXPECT_FALSE(status.sign_in_required);

    // rfind with position 0 is a starts-with test; the decoding detail after the prefix is left
    // open.
    EXPECT_EQ(failure_of(runtime_, daemon_status(setup()))
                  .rfind("The local daemon returned an unreadable status payload.: ", 0),
              0u);
    // The limit passed here is 100 ms, while the message keeps its fixed 5 seconds.
    EXPECT_EQ(failure_of(runtime_, daemon_status(setup(), 100ms)),
              "The local daemon status request timed out after 5 seconds.");
}

// The restart decision: a daemon answering with the given probe, and a tool that prints the given --version.
TEST_F(DaemonProcessTest, RestartDecision) {
    // Rewrites the same tool file on each call, so the path stays the same while the version it
    // prints changes. Each run also appends to the file named ran, which shows later whether the
    // tool was started.
    const auto tool_reporting = [&](const std::string& version, int exit_code) {
        return shell_tool("zantrove", "echo ran >> '" + (dir_ / "ran").string() + "'; echo 'zantrove " + version +
                                          "'; exit " + std::to_string(exit_code));
    };
    const fs::path tool = tool_reporting("0.14.0", 0);
    // canonical needs an existing file, so the tool has to be written before this line.
    const std::string same = fs::canonical(tool).string();
    const std::string other = (dir_ / "other" / "zantrove").string();
    // The tool's folder with one letter in another case: another path here.
    std::string other_case = same;
    // The offset skips the slash, so /x/tools/zantrove becomes /x/Tools/zantrove.
    other_case[other_case.rfind("/tools/") + 1] = 'T';

    struct Case {
        std::string name;
        json running;  // version
        json executable;
        std::string tool_version;
        int tool_exit;
        bool expected;
    };
    // A lower running version restarts and a higher one does not. At equal versions, or when the
    // running version is missing or unreadable, a differing reported executable decides. A tool
    // whose own version cannot be read causes no restart. Build metadata counts here, although
    // Semantic Versioning ignores it for precedence: 0.14.0+a is lower than 0.14.0+b.
    const std::vector<Case> cases = {
        {"lower patch", "0.14.0", same, "0.14.1", 0, true},
        {"lower by pre-release", "0.14.0-beta.1", same, "0.14.0", 0, true},
        {"higher from another executable", "0.15.0", other, "0.14.0", 0, false},
        {"equal, same executable", "0.14.0", same, "0.14.0", 0, false},
        {"equal, other executable", "0.14.0", other, "0.14.0", 0, true},
        {"equal, executable not reported", "0.14.0", nullptr, "0.14.0", 0, false},
        {"equal, folder in another case", "0.14.0", other_case, "0.14.0", 0, true},
        {"lower build metadata", "0.14.0+a", same, "0.14.0+b", 0, true},
        {"higher build metadata, other executable", "0.14.0+b", other, "0.14.0+a", 0, false},
        {"no version, same executable", nullptr, same, "0.14.0", 0, false},
        {"no version, other executable", nullptr, other, "0.14.0", 0, true},
        {"unreadable version, other executable", "v0.14", other, "0.14.0", 0, true},
        {"failing --version, lower, other executable", "0.13.0", other, "0.14.0", 1, false},
        {"unreadable --version, lower", "0.13.0", same, "fourteen", 0, false},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so each double is ended before the next case needs the socket.
        Child daemon =
            run_daemon({{"replies", {{"probe", {{"data", {{"version", c.running}, {"executable", c.executable}}}}}}}});
        tool_reporting(c.tool_version, c.tool_exit);
        EXPECT_EQ(run_task(runtime_, daemon_needs_restart(setup(), tool, fast)), c.expected) << c.name;
    }

    // The daemon reports the canonical form of a tool path given with a ".." component: the same executable.
    {
        Child daemon =
            run_daemon({{"replies", {{"probe", {{"data", {{"version", "0.14.0"}, {"executable", same}}}}}}}});
        tool_reporting("0.14.0", 0);
        // The same file spelled with a detour; compared as plain text it would look like another
        // executable and cause a restart.
        const fs::path spelled = dir_ / "tools" / ".." / "tools" / "zantrove";
        EXPECT_FALSE(run_task(runtime_, daemon_needs_restart(setup(), spelled, fast)));
    }

    // Without a daemon the tool is not even asked.
    fs::remove(dir_ / "ran");
    EXPECT_FALSE(run_task(runtime_, daemon_needs_restart(setup(), tool, fast)));
    // The file was removed just before, so its absence shows that the tool was not run.
    EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

TEST_F(DaemonProcessTest, EnsureStartsADaemonOnlyWhenNoneAnswers) {
    use_script({{"startDelayMs", 200}});
    LogCapture capture;
    auto both = [&]() -> asio::awaitable<void> {
        // The operator runs both calls at once and waits for both. During the 200 ms start delay
        // neither finds an answering daemon, so the pair must agree on a single start.
        co_await (ensure_daemon_running(setup(), double_path(), fast) &&
                  ensure_daemon_running(setup(), double_path(), fast));
    };
    EXPECT_EQ(failure_of(runtime_, both()), "");
    EXPECT_EQ(failure_of(runtime_, ensure_daemon_running(setup(), double_path(), fast)), "");
    // Three calls, one start: the third finds a daemon that already answers.
    EXPECT_EQ(capture.events_with_message("Started the zantrove daemon.").size(), 1u);
    EXPECT_TRUE(probe());
}

TEST_F(DaemonProcessTest, EnsureDoesNotJoinAHungDaemonWithAnother) {
    use_script({{"startDelayMs", 60000}});
    EXPECT_NE(failure_of(runtime_, ensure_daemon_running(setup(), double_path(), failing)), "");
    const auto first = started_daemon_pid();
    ASSERT_TRUE(first);

    EXPECT_NE(failure_of(runtime_, ensure_daemon_running(setup(), double_path(), failing)), "");
    const auto second = started_daemon_pid();
    ASSERT_TRUE(second);
    // The second call does not see an answer either, and has to end the first process instead of
    // adding one beside it.
    EXPECT_TRUE(wait_gone(*first, 100ms));
    EXPECT_TRUE(process_alive(*second));
}

TEST_F(DaemonProcessTest, RestartReplacesTheRunningDaemon) {
    Child old = run_daemon({{"version", "0.1.0"}});
    // An empty script, so the new double falls back to its defaults; the version check below
    // relies on that.
    use_script({});
    EXPECT_EQ(failure_of(runtime_, restart_daemon_now(setup(), double_path(), fast)), "");
    // The old daemon left by its own clean exit after the shutdown request, not through a signal.
    EXPECT_TRUE(old.wait().success());
    const auto answer = probe();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->version, ZANTROVE_APP_VERSION);
    const auto first = started_daemon_pid();
    ASSERT_TRUE(first);

    // Replacing a daemon of our own: it shuts down by itself and is not ended as a hung one.
    LogCapture capture;
    EXPECT_EQ(failure_of(runtime_, restart_daemon_now(setup(), double_path(), fast)), "");
    EXPECT_TRUE(wait_gone(*first, 1000ms));
    EXPECT_TRUE(probe());
    // Compares optionals; together with the successful probe above, it shows that another process
    // now answers.
    EXPECT_NE(started_daemon_pid(), first);
    EXPECT_TRUE(
        capture.events_with_message("Ended a zantrove daemon that was started earlier but does not answer.").empty());
}

// A daemon of ours whose endpoint is gone but whose process still winds down is waited for, not signalled.
TEST_F(DaemonProcessTest, ADaemonOfOursThatTakesItsTimeToExitIsNotEndedAsAHungOne) {
    // 700 ms lies between the 400 ms stop wait and the 2000 ms end grace, so the process outlives
    // the first limit but not the second.
    use_script({{"exitDelayMs", 700}});
    EXPECT_EQ(failure_of(runtime_, start_daemon(setup(), double_path(), fast)), "");
    const auto first = started_daemon_pid();
    ASSERT_TRUE(first);

    LogCapture capture;
    EXPECT_EQ(failure_of(runtime_, restart_daemon_now(setup(), double_path(), fast)), "");
    // Checked without any waiting: the old process has to be gone by the time the restart returns.
    EXPECT_FALSE(process_alive(*first));
    EXPECT_NE(started_daemon_pid(), first);
    EXPECT_TRUE(
        capture.events_with_message("Ended a zantrove daemon that was started earlier but does not answer.").empty());
}

TEST_F(DaemonProcessTest, RestartFailsWithTheStopFailureAndStartsNothing) {
    Child refusing = run_daemon({{"replies", {{"shutdown", {{"error", "no"}}}}}});
    EXPECT_EQ(failure_of(runtime_, restart_daemon_now(setup(), double_path(), fast)),
              "The running zantrove daemon did not accept shutdown.: zantrove daemon request failed: no");
    // With the old daemon still in charge of the socket, a new one must not have been spawned.
    EXPECT_FALSE(started_daemon_pid());
}

}  // namespace
}  // namespace zantrove
