/*
 * Runs spawn_detached on real worker threads and checks how a value, a failure or an abort reaches
 * the waiter, and what becomes of a coroutine whose waiter or handles go away. Each test builds
 * its own Runtime, spawns a small coroutine on its executor and waits for the handle's result()
 * through run_task on the test thread. Where timing matters, a Notify holds the coroutine at a
 * known wait until the test lets it go on.
 */
#include "packages/base/src/task.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include "packages/base/src/async_lock.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// The coroutine frame keeps a reference to go across the wait, so the Notify must outlive the
// task.
asio::awaitable<int> answer_after(Notify& go, int value) {
    co_await go.notified();
    co_return value;
}

TEST(SpawnDetached, ResultGivesTheValueOrRethrowsTheFailure) {
    Runtime runtime({.worker_threads = 2});
    // The closure is a temporary that dies with this statement while the coroutine may still run,
    // so the lambda must capture nothing.
    auto value = spawn_detached(runtime.executor(), []() -> asio::awaitable<int> { co_return 42; }());
    EXPECT_EQ(run_task(runtime, value.result()), 42);

    auto failing = spawn_detached(runtime.executor(), []() -> asio::awaitable<int> {
        // The sleep makes the failure come from a resumed coroutine instead of from its first
        // step.
        co_await sleep_for(1ms);
        throw DecodeError("invalid type: expected a string");
    }());
    try {
        run_task(runtime, failing.result());
        FAIL() << "no failure";
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "invalid type: expected a string");
    }
}

TEST(SpawnDetached, AMoveOnlyResultIsTakenOnce) {
    Runtime runtime({.worker_threads = 2});
    auto task = spawn_detached(runtime.executor(),
                               []() -> asio::awaitable<std::unique_ptr<int>> { co_return std::make_unique<int>(5); }());
    // Both handles stand for one task: once the pointer is taken through the first, the second
    // throws logic_error instead of handing out an empty pointer.
    auto copy = task;
    EXPECT_EQ(*run_task(runtime, task.result()), 5);
    EXPECT_THROW(run_task(runtime, copy.result()), std::logic_error);
}

TEST(SpawnDetached, AbandoningTheWaitLeavesTheTaskRunning) {
    Runtime runtime({.worker_threads = 2});
    Notify go;
    auto task = spawn_detached(runtime.executor(), answer_after(go, 7));
    // The timeout ends this wait alone. The coroutine is still parked on go, so a second result()
    // can collect the 7 after the notification.
    EXPECT_THROW(run_task(runtime, with_timeout(20ms, task.result(), "The task took too long.")), TimeoutError);
    go.notify_one();
    EXPECT_EQ(run_task(runtime, task.result()), 7);
}

TEST(SpawnDetached, DroppingEveryHandleLeavesTheTaskRunning) {
    Runtime runtime({.worker_threads = 2});
    Notify go;
    std::promise<void> finished;
    // The captures live in the closure, not in the coroutine frame, so the lambda is named to keep
    // it alive while the task runs.
    auto body = [&]() -> asio::awaitable<void> {
        co_await go.notified();
        finished.set_value();
    };
    spawn_detached(runtime.executor(), body());
    // The task may not have reached its wait yet, so this relies on the notification being kept
    // for it.
    go.notify_one();
    EXPECT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
}

TEST(SpawnDetached, AbortStopsTheTaskAtItsWait) {
    Runtime runtime({.worker_threads = 2});
    Notify never;
    auto task = spawn_detached(runtime.executor(), answer_after(never, 1));
    task.abort();
    try {
        run_task(runtime, task.result());
        FAIL() << "the aborted task gave a value";
    } catch (const TaskAborted& e) {
        EXPECT_STREQ(e.what(), "The task was aborted.");
        auto* cause = find_in_chain<boost::system::system_error>(e.cause());
        ASSERT_NE(cause, nullptr);
        EXPECT_EQ(cause->code(), asio::error::operation_aborted);
    }
}

TEST(SpawnDetached, AbortAfterTheEndChangesNothing) {
    Runtime runtime({.worker_threads = 2});
    auto task = spawn_detached(runtime.executor(), []() -> asio::awaitable<void> { co_return; }());
    run_task(runtime, task.result());
    task.abort();
    EXPECT_NO_THROW(run_task(runtime, task.result()));
}

// The waiter drops the last handle as soon as the task's result is in, while the task itself has not quite wound
// down on its strand. One worker thread makes that order certain: the task's last step runs after the waiter.
asio::awaitable<void> wait_then_drop(TaskHandle<void> handle) {
    co_await handle.result();
    // Drops the reference here, not when the coroutine frame is destroyed.
    handle = {};
}

TEST(SpawnDetached, TheLastHandleMayGoBeforeTheTaskHasWoundDown) {
    Runtime runtime({.worker_threads = 1});
    for (int round = 0; round < 20; ++round) {
        auto task = spawn_detached(runtime.executor(), []() -> asio::awaitable<void> { co_return; }());
        run_task(runtime, wait_then_drop(std::move(task)));
    }
    runtime.shutdown();
}

TEST(SpawnDetached, ATaskThatOutlivesTheAbortKeepsItsValue) {
    Runtime runtime({.worker_threads = 2});
    Notify never;
    auto body = [&]() -> asio::awaitable<int> {
        try {
            co_await never.notified();
        } catch (const boost::system::system_error&) {
        }
        co_return 3;
    };
    auto task = spawn_detached(runtime.executor(), body());
    // The body catches the cancellation error and returns normally, so the handle reports 3 and
    // not TaskAborted.
    task.abort();
    EXPECT_EQ(run_task(runtime, task.result()), 3);
}

}  // namespace
}  // namespace zantrove
