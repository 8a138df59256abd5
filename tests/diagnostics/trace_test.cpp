/*
 * Checks log ids, the lookup of the current trace id through nested spans, and the rounding of
 * elapsed time. Spans become current through the guard that enter() returns and stop being so when
 * the guard dies, so the blocks in these tests decide which span is innermost. A LogCapture acts
 * as the logging pipeline and is created before the spans. One test moves a coroutine across a
 * multi-threaded runtime to see where the id follows it.
 */
#include "apps/service/src/diagnostics/trace.hpp"

#include <regex>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "packages/base/src/runtime.hpp"
#include "tests/support/log_capture.hpp"

namespace zantrove {
namespace {

TEST(LogId, IsThirtyTwoLowerHexDigitsAndNeverRepeats) {
    const std::regex shape("^[0-9a-f]{32}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto id = new_log_id();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        // insert reports false for an id already in the set, which is how a repeat among the 1000
        // shows up.
        EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
}

TEST(LogId, DiffersAcrossThreads) {
    std::string a, b;
    std::thread one([&] { a = new_log_id(); });
    std::thread two([&] { b = new_log_id(); });
    // The joins make it valid to read a and b here without a lock.
    one.join();
    two.join();
    EXPECT_NE(a, b);
}

TEST(LogId, HalvesKeepTheirLeadingZeros) {
    // The first half has 15 significant hex digits and the second has one. Each is padded to 16,
    // so the text stays 32 long.
    EXPECT_EQ(format_log_id(0x0fffffffffffffffULL, 1), "0fffffffffffffff0000000000000001");
    EXPECT_EQ(format_log_id(0, 0), std::string(32, '0'));
}

TEST(TraceId, NoneOutsideEverySpanOrWithoutPipeline) {
    EXPECT_EQ(current_trace_id(), std::nullopt);  // nothing installed in this test program
    // From here on a pipeline exists, so the next nullopt is due to there being no span.
    testing::LogCapture capture;
    EXPECT_EQ(current_trace_id(), std::nullopt);
    {
        auto span = operation_span("0123456789abcdef0123456789abcdef");
        auto entered = span.enter();
        EXPECT_EQ(current_trace_id(), "0123456789abcdef0123456789abcdef");
    }
    EXPECT_EQ(current_trace_id(), std::nullopt);
}

TEST(TraceId, InnermostTracedSpanWinsAndUntracedSpansPassItOn) {
    testing::LogCapture capture;
    auto outer = operation_span("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    auto outer_entered = outer.enter();
    {
        // This span has a field, but not `trace`, so the lookup goes on to the outer span.
        auto library = log::Span::create(log::Level::Info, "convex::client", "query", {{"name", "teams:list"}});
        auto entered = library.enter();
        EXPECT_EQ(current_trace_id(), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
        auto inner = log::Span::create(log::Level::Info, "zantrove_desktop_lib::commands", "select_workspace",
                                       {{"trace", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}});
        auto inner_entered = inner.enter();
        EXPECT_EQ(current_trace_id(), "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    }
    // The guards die in reverse order, inner before library, which leaves outer current again.
    EXPECT_EQ(current_trace_id(), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
}

TEST(TraceId, NonTextTraceFieldGivesNone) {
    testing::LogCapture capture;
    // The integer 42 is not turned into the text "42"; the id counts as absent.
    auto span = log::Span::create(log::Level::Info, "zantrove::app", "operation", {{"trace", 42}});
    auto entered = span.enter();
    EXPECT_EQ(current_trace_id(), std::nullopt);
}

TEST(TraceId, DisabledOperationSpanCarriesNone) {
    // INFO is off for zantrove::app: the span is disabled and entering it leaves the outer span current.
    testing::LogCapture capture([](log::Level level, std::string_view target) {
        return target.starts_with("zantrove::app") ? level <= log::Level::Warn : true;
    });
    auto span = operation_span(new_log_id());
    EXPECT_TRUE(span.disabled());
    auto entered = span.enter();
    EXPECT_EQ(current_trace_id(), std::nullopt);

    // This target does not start with zantrove::app, so the filter lets the span through. The
    // disabled span entered on top of it must not hide its id.
    auto command = log::Span::create(log::Level::Info, "zantrove_desktop_lib::commands", "sign_out",
                                     {{"trace", "cccccccccccccccccccccccccccccccc"}});
    auto command_entered = command.enter();
    auto inner = operation_span(new_log_id());
    auto inner_entered = inner.enter();
    EXPECT_EQ(current_trace_id(), "cccccccccccccccccccccccccccccccc");
}

TEST(TraceId, EventsInsideASpanCarryItsTrace) {
    testing::LogCapture capture;
    {
        auto span = operation_span("dddddddddddddddddddddddddddddddd");
        auto entered = span.enter();
        log::info("zantrove::logs", "Exported logs.");
    }
    log::info("zantrove::logs", "Outside.");
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].trace, "dddddddddddddddddddddddddddddddd");
    EXPECT_EQ(events[1].trace, std::nullopt);
}

// What traced_task saw at each stage, carried back so that the checks run on the test's own
// thread.
struct Seen {
    std::optional<std::string> before;
    std::optional<std::string> after_sleep;
    std::optional<std::string> on_blocking_pool;
    std::optional<std::string> nested;
    std::optional<std::string> after_nested;
    std::thread::id first_thread;
    std::thread::id last_thread;
};

// Reads the id when the coroutine runs, not when it is created, so the result shows the span it
// was run in.
boost::asio::awaitable<std::optional<std::string>> nested_step() {
    co_return current_trace_id();
}

boost::asio::awaitable<Seen> traced_task() {
    Seen seen;
    seen.before = current_trace_id();
    seen.first_thread = std::this_thread::get_id();
    // Each sleep gives the runtime a chance to resume the task on another worker. The loop stops
    // at the first change of thread or after 20 sleeps, so a move is likely but not certain.
    for (int i = 0; i < 20 && std::this_thread::get_id() == seen.first_thread; ++i) {
        co_await sleep_for(std::chrono::milliseconds(1));
    }
    seen.after_sleep = current_trace_id();
    seen.last_thread = std::this_thread::get_id();
    // Passes the function itself, so the lookup happens on the blocking thread and not here.
    seen.on_blocking_pool = co_await spawn_blocking(current_trace_id);
    auto inner = operation_span("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    seen.nested = co_await in_span(inner, nested_step());
    // The inner span covered nested_step alone, so the task's own id must be back.
    seen.after_nested = current_trace_id();
    co_return seen;
}

TEST(TraceId, FollowsTheTaskAcrossThreadsButNotIntoTheBlockingPool) {
    testing::LogCapture capture;
    // Several workers are needed for the task to change threads. Declared after the capture, the
    // runtime is destroyed before it.
    Runtime runtime(RuntimeOptions{.worker_threads = 4, .blocking_threads = 2});
    auto span = operation_span("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    // The span is tied to the executor and not entered on this thread, which is why the last check
    // finds no id here.
    auto future =
        boost::asio::co_spawn(span_executor(runtime.executor(), span), traced_task(), boost::asio::use_future);
    const Seen seen = future.get();
    EXPECT_EQ(seen.before, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    EXPECT_EQ(seen.after_sleep, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    EXPECT_EQ(seen.on_blocking_pool, std::nullopt);
    EXPECT_EQ(seen.nested, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    EXPECT_EQ(seen.after_nested, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    EXPECT_EQ(current_trace_id(), std::nullopt);  // the test's own thread never had it
}

TEST(ElapsedMillis, TruncatesToWholeMilliseconds) {
    // A fixed start makes the results independent of the real clock.
    const auto start = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    struct Case {
        std::chrono::nanoseconds elapsed;
        std::uint64_t expected;
    };
    // 1,999,900 ns is 1.9999 ms and gives 1, so nothing is rounded up. The -5 ms case must give 0
    // instead of wrapping to a huge unsigned number.
    for (const auto& c : {Case{std::chrono::nanoseconds(1'999'900), 1}, Case{std::chrono::nanoseconds(0), 0},
                          Case{std::chrono::nanoseconds(999'999), 0}, Case{std::chrono::seconds(3), 3000},
                          Case{std::chrono::nanoseconds(-5'000'000), 0}}) {
        EXPECT_EQ(elapsed_millis(start, start + c.elapsed), c.expected) << c.elapsed.count();
    }
    // The one-argument form measures up to the present, so just a generous upper bound can be
    // checked.
    EXPECT_LT(elapsed_millis(std::chrono::steady_clock::now()), 1000u);
}

}  // namespace
}  // namespace zantrove
