// The real 8-second limits of starting and stopping the daemon.

#include <chrono>

#include <gtest/gtest.h>

#include "apps/service/src/local_api/daemon_process.hpp"
#include "packages/base/src/error.hpp"
#include "tests/daemon_process/daemon_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;
using testing::run_task;

class DaemonProcessSlowTest : public testing::DaemonFixture {};

// No timings are passed, so the built-in limits apply. The double exits at once with code 3, yet
// the failure comes only after the full wait, with the exit code added to the message.
TEST_F(DaemonProcessSlowTest, ADaemonThatExitsAtOnceIsReportedAfterEightSeconds) {
    use_script({{"startExitCode", 3}, {"startError", "zantrove: the socket folder is not writable"}});
    LogCapture capture;
    const auto started = std::chrono::steady_clock::now();
    std::string failure;
    try {
        run_task(runtime_, start_daemon(setup(), double_path()));
    } catch (...) {
        failure = render_chain(std::current_exception());
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;

    const fs::path log_path = home_ / ".local/state/zantrove/logs/daemon.stderr.log";
    EXPECT_EQ(failure,
              "The zantrove daemon did not become ready within 8 seconds. It exited with exit code: 3. Inspect " +
                  log_path.string() + " for the startup error.");
    EXPECT_GE(elapsed, 8s);
    // Three seconds of slack for a loaded machine on top of the 8-second wait.
    EXPECT_LT(elapsed, 11s);
    EXPECT_NE(testing::read_file(log_path).find("the socket folder is not writable"), std::string::npos);

    const auto events = capture.events_with_message("Started the zantrove daemon.");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text("executable"), double_path().string());
    // Stops the test here if the field is missing, because the next line dereferences it.
    ASSERT_NE(events[0].field("pid"), nullptr);
    // The pid has to be logged as an integer and not as text.
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(events[0].field("pid")->storage()));
}

// The double acknowledges the shutdown but keeps listening, so the stop polls until its built-in
// limit runs out. The Child ends the double when the test returns.
TEST_F(DaemonProcessSlowTest, ADaemonThatStaysOnlineAfterShutdownFailsTheStopAfterEightSeconds) {
    Child daemon = run_daemon({{"ignoreShutdown", true}});
    const auto started = std::chrono::steady_clock::now();
    std::string failure;
    try {
        run_task(runtime_, stop_daemon(setup()));
    } catch (...) {
        failure = render_chain(std::current_exception());
    }
    EXPECT_EQ(failure, "The zantrove daemon accepted shutdown but its endpoint remained online for 8 seconds.");
    // A lower bound only: it shows that the stop does not give up early.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 8s);
}

}  // namespace
}  // namespace zantrove
