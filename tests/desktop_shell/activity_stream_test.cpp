// The activity stream task against the daemon double: what it asks for, what reaches ActivityState, the page and the
// tray's busy flag, and when it connects again (on a manual clock).
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/activity.hpp"
#include "desktop/src/tray.hpp"
#include "desktop/src/tray_images.hpp"
#include "tests/daemon_process/daemon_fixture.hpp"
#include "tests/desktop_shell/shell_app.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/manual_clock.hpp"

namespace zantrove::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Scripts what the daemon double streams and how the stream ends, starts the task and watches what
// comes out: events for the page, recorded activities, the busy flag and log records. Reconnect
// waits and the expiry of unfinished activities follow the manual clock, which a test moves by
// hand, while the task's ticks and the polling in `eventually()` run in real time. The task works
// in the background, so a test first waits for a condition or for the task to sleep and only then
// compares values. A second fixture builds on the first to measure how long an unfinished activity
// keeps the tray busy.
constexpr double kNow = 1'800'000'000'000.0;

// Polls every 2 ms for at most ten real seconds, whatever the manual clock says. The condition is
// asked once more at the end, so one that came true during the last pause still counts. It runs
// many times and must not change anything.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    return condition();
}

// Without a peer the key stays in the object with a null value; it is not left out.
Json event(const std::string& id, const std::string& kind, const std::string& phase, double at, bool with_peer = true) {
    return Json{{"id", id},
                {"at", at},
                {"kind", kind},
                {"phase", phase},
                {"actor", {{"name", "codex-api"}, {"threadId", "t1"}}},
                {"peer", with_peer ? Json{{"name", "claude-docs"}, {"threadId", nullptr}} : Json()},
                {"detail", "zantrove.list_agents"},
                {"error", nullptr}};
}

Json after(int millis, Json item) {
    return Json{{"afterMs", millis}, {"event", std::move(item)}};
}

// A file that does not exist yet gives an empty list, so tests can poll the request log before the
// daemon has written to it.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class ActivityStreamTest : public testing::DaemonFixture {
protected:
    // Both states are in place before a test calls `start()`, since the task and the helpers look
    // them up in the app. The image has 2 × 2 pixels of 4 bytes, hence 16 bytes.
    ActivityStreamTest() {
        app_.manage(std::make_shared<TrayState>(framework::Image{2, 2, std::vector<std::uint8_t>(16, 0x80)}, menu_,
                                                tray_animation_images()));
        app_.manage(std::make_shared<ActivityState>(clock_));
    }

    // Only the tick is shortened, so that an expiry is noticed quickly; the waits of one and three
    // seconds that the tests expect are the defaults. A test with a daemon starts it first, or the
    // first connection could fail and add a wait.
    void start() {
        ActivityStreamTimings timings;
        timings.tick = 10ms;
        spawn_activity_stream(app_, ActivityStreamConfig(paths(), clock_, timings));
    }
    // Waits until the task sleeps between connections, and returns every wait it asked for so far.
    std::vector<Duration> waits(std::size_t sleeping = 1) {
        EXPECT_TRUE(clock_->wait_for_sleepers(sleeping));
        return clock_->sleeps();
    }
    bool busy() { return app_.state<TrayState>().busy.load(); }
    // Parsing into the ordered `Json` type keeps the fields in the order they were sent, which the
    // exact text comparison below depends on.
    std::vector<Json> emitted() {
        std::vector<Json> payloads;
        for (const auto& [name, payload] : app_.emitted()) {
            EXPECT_EQ(name, "activity");
            payloads.push_back(Json::parse(payload.dump()));
        }
        return payloads;
    }
    // Records of other targets are left out, so an empty list means only that the stream task
    // itself logged nothing.
    std::vector<std::string> logged() {
        std::vector<std::string> messages;
        for (const auto& e : log_.events())
            if (e.target == kActivityTarget) messages.push_back(*e.message);
        return messages;
    }

    fs::path request_log_ = dir_ / "requests.log";
    testing::LogCapture log_;
    // Starts at the time most events carry, so an event stamped `kNow` has age zero until a test
    // advances the clock.
    std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>(kNow);
    testing::FakeMenu menu_;
    // Declared last and therefore destroyed first, while the menu, the clock and the log capture
    // still exist.
    testing::HeadlessApp app_;
};

TEST_F(ActivityStreamTest, WithoutADaemonItTriesAgainEveryThreeSecondsAndLogsNothing) {
    start();
    EXPECT_EQ(waits(), std::vector<Duration>{3s});
    clock_->advance(3s);
    // The second entry appears only after another failed connection, so it shows that the task
    // really tried again when the three seconds were over.
    EXPECT_TRUE(eventually([&] { return clock_->sleeps().size() == 2; }));
    EXPECT_EQ(waits(), (std::vector<Duration>{3s, 3s}));
    EXPECT_FALSE(busy());
    EXPECT_EQ(logged(), std::vector<std::string>{});
}

TEST_F(ActivityStreamTest, ARefusedStreamIsRetriedAfterThreeSecondsWithoutALogRecord) {
    // This daemon is reachable but answers the request with an error; the task treats that like a
    // missing daemon.
    Child daemon = run_daemon({{"replies", {{"activity", {{"error", "not now"}}}}}});
    start();
    EXPECT_EQ(waits(), std::vector<Duration>{3s});
    EXPECT_EQ(logged(), std::vector<std::string>{});
}

TEST_F(ActivityStreamTest, EventsReachTheStateThePageAndTheBusyFlag) {
    // The 300 ms before the completion leave time for the polling to see the busy flag raised. The
    // completion is sent twice, and `hold` keeps the connection open so that no reconnect mixes
    // in.
    Child daemon = run_daemon({{"requestLog", request_log_.string()},
                               {"events", Json::array({after(0, event("a1", "tool_call", "started", kNow)),
                                                       after(0, event("a2", "tool_call", "started", kNow, false)),
                                                       after(300, event("a1", "tool_call", "completed", kNow + 1)),
                                                       after(0, event("a1", "tool_call", "completed", kNow + 1))})},
                               {"streamEnd", "hold"}});
    start();
    // The first of them leaves an activity unfinished; the event without a peer counts for nothing.
    ASSERT_TRUE(eventually([&] { return busy(); }));
    // The page receives every streamed event, including the one without a peer and the repeated
    // completion.
    ASSERT_TRUE(eventually([&] { return emitted().size() == 4; }));
    EXPECT_TRUE(eventually([&] { return !busy(); }));

    EXPECT_EQ(lines_of(request_log_),
              std::vector<std::string>{R"({"command":"activity","protocolVersion":4,"cancelOnDisconnect":true})"});
    const std::vector<Json> payloads = emitted();
    // The exact text pins the field order, the nulls that must stay, and the time written as a
    // floating-point number.
    EXPECT_EQ(payloads[0].dump(),
              R"({"id":"a1","at":1800000000000.0,"kind":"tool_call","phase":"started","actor":{"name":"codex-api",)"
              R"("threadId":"t1"},"peer":{"name":"claude-docs","threadId":null},"detail":"zantrove.list_agents",)"
              R"("error":null})");
    EXPECT_EQ(payloads[1]["peer"], nullptr);
    // Delivered twice, recorded once.
    const std::vector<ActivityEvent> recorded = app_.state<ActivityState>().snapshot();
    // Of four streamed events, the one without a peer and the repeated completion are not
    // recorded, which leaves two: the start and the end of `a1`.
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].phase, ActivityPhase::started);
    EXPECT_EQ(recorded[1].phase, ActivityPhase::completed);
    EXPECT_EQ(clock_->sleeps(), std::vector<Duration>{});
}

TEST_F(ActivityStreamTest, AClosedStreamClearsTheBusyFlagAndReconnectsAfterOneSecondKeepingTheState) {
    // The only activity is started and never completed, so the flag can go down here only because
    // the stream closed.
    Child daemon = run_daemon({{"requestLog", request_log_.string()},
                               {"events", Json::array({after(0, event("a1", "ping_answer", "started", kNow))})},
                               {"streamEnd", "close"}});
    start();
    // A stream that ends normally is reopened after one second; refused and broken ones wait
    // three.
    EXPECT_EQ(waits(), std::vector<Duration>{1s});
    EXPECT_FALSE(busy());
    EXPECT_EQ(app_.state<ActivityState>().snapshot().size(), 1u);

    clock_->advance(1s);
    EXPECT_TRUE(eventually([&] { return lines_of(request_log_).size() == 2; }));
    EXPECT_EQ(logged(), std::vector<std::string>{});
}

TEST_F(ActivityStreamTest, AMalformedLineIsLoggedOnceAndTheStreamReopenedAfterThreeSeconds) {
    // The raw text is JSON cut off after a key. A good event comes first, so the failure hits a
    // stream that was already working.
    Child daemon = run_daemon({{"requestLog", request_log_.string()},
                               {"events", Json::array({after(0, event("a1", "tool_call", "started", kNow)),
                                                       Json{{"afterMs", 0}, {"raw", R"({"id":)"}}})},
                               {"streamEnd", "hold"}});
    start();
    EXPECT_EQ(waits(), std::vector<Duration>{3s});
    EXPECT_FALSE(busy());
    // Read before the clock moves and the task connects again, so the count belongs to the first
    // connection alone.
    const auto warnings = log_.events_with_message("Lost the daemon's activity stream.");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(warnings[0].text("error")->rfind("The local zantrove daemon streamed malformed JSON.: ", 0), 0u);

    clock_->advance(3s);
    EXPECT_TRUE(eventually([&] { return lines_of(request_log_).size() == 2; }));
}

// An activity whose end never arrives stops counting once its group expires, observed at the next tick.
class UnfinishedActivityTest : public ActivityStreamTest {
protected:
    // `earlier`: events streamed first, with no activity left unfinished.
    void expect_busy_until_expiry(const std::string& kind, Duration kept, Json earlier = Json::array()) {
        // Counted before the list grows and is moved away: two earlier events and the unfinished
        // one make 3.
        const std::size_t streamed = earlier.size() + 1;
        // After earlier events the new one waits 200 ms, so the task has time to go idle before it
        // must become busy again.
        earlier.push_back(after(earlier.empty() ? 0 : 200, event("a1", kind, "started", kNow)));
        Child daemon = run_daemon({{"events", std::move(earlier)}, {"streamEnd", "hold"}});
        start();
        // The busy flag alone could still come from an earlier activity that had started, so the
        // event count must also show that `a1` has arrived.
        ASSERT_TRUE(eventually([&] { return emitted().size() == streamed && busy(); }));
        clock_->advance(kept);
        // Several ticks pass while the group is kept.
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(busy());
        // The limit itself still counts as unfinished. For a tool call the flag is up at 900,000
        // ms and must fall at 900,001 ms.
        clock_->advance(1ms);
        EXPECT_TRUE(eventually([&] { return !busy(); }));
    }
};

TEST_F(UnfinishedActivityTest, AToolCallFifteenMinutes) {
    expect_busy_until_expiry("tool_call", 15min);
}

TEST_F(UnfinishedActivityTest, APingAnswerOneHour) {
    expect_busy_until_expiry("ping_answer", 1h);
}

// The ticks stop while nothing is unfinished and start again with the next unfinished activity.
TEST_F(UnfinishedActivityTest, AToolCallAfterAFinishedOne) {
    // `a0` starts and ends at once, so nothing is unfinished when `a1` arrives, and the fifteen
    // minutes must be measured for `a1`.
    expect_busy_until_expiry("tool_call", 15min,
                             Json::array({after(0, event("a0", "tool_call", "started", kNow)),
                                          after(0, event("a0", "tool_call", "completed", kNow))}));
}

}  // namespace
}  // namespace zantrove::desktop
