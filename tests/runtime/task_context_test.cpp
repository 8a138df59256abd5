/*
 * Checks which TaskContext running code sees: a task's own after each suspension or change of
 * thread, none inside blocking or main-thread calls, and the enclosing one again once a nested
 * scope ends. The contexts are Spans, so the tests compare names. A context is given along with a
 * task when it is started, put around an awaited operation by in_task_context, or set for
 * synchronous code by a TaskContextScope.
 */
#include "packages/base/src/task_context.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "packages/base/src/async_lock.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/task.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

struct Span : TaskContext {
    explicit Span(std::string n) : name(std::move(n)) {}
    std::string name;
};

TaskContextPtr span(std::string name) {
    return std::make_shared<const Span>(std::move(name));
}

std::string current_name() {
    // The cast gives null both when there is no context and when it is not a Span; both read as
    // "none".
    auto span = std::dynamic_pointer_cast<const Span>(current_task_context());
    return span ? span->name : "none";
}

asio::awaitable<std::string> name_after_suspending() {
    // Resuming from the timer is the point at which a context could get lost or swapped, so the
    // name is read after it.
    co_await sleep_for(1ms);
    co_return current_name();
}

TEST(TaskContext, FollowsEachTaskAcrossWorkerThreadsAndStaysOutOfBlockingWork) {
    Runtime runtime({.worker_threads = 4});
    std::atomic<int> wrong = 0;
    std::mutex threads_mutex;
    std::set<std::thread::id> threads;
    auto check = [&](const std::string& expected) {
        // Counts instead of asserting, since this runs on several workers at once; the set of
        // threads needs the mutex for the same reason.
        if (current_name() != expected) ++wrong;
        std::lock_guard lock(threads_mutex);
        threads.insert(std::this_thread::get_id());
    };
    auto task = [&](std::string name) -> asio::awaitable<void> {
        for (int i = 0; i < 20; ++i) {
            check(name);
            // Sleeps 0, 100 or 200 microseconds as `i` goes 0, 1, 2 and then starts again, so the
            // tasks interleave in varying ways.
            co_await sleep_for(std::chrono::microseconds(i % 3 * 100));
            check(name);
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            check(name);
            // The job runs outside the task, so it must see no context even when the task awaiting
            // it has one.
            if (co_await spawn_blocking([] { return current_name(); }) != "none") ++wrong;
            check(name);
            if (co_await on_main([] { return current_name(); }) != "none") ++wrong;
            check(name);
            if (co_await name_after_suspending() != name) ++wrong;
            if (co_await with_timeout(10s, name_after_suspending(), "never") != name) ++wrong;
            check(name);
        }
    };
    std::vector<TaskHandle<void>> tasks;
    for (int i = 0; i < 16; ++i) {
        // Every other task runs without a context: it must never see another task's.
        auto name = i % 2 ? "task " + std::to_string(i) : "none";
        tasks.push_back(spawn_detached(runtime.executor(), i % 2 ? span(name) : nullptr, task(name)));
    }
    for (auto& t : tasks)
        run_task(runtime, t.result());
    EXPECT_EQ(wrong, 0);
    // Had everything run on a single thread, the checks above would prove nothing about following
    // a task between threads.
    EXPECT_GT(threads.size(), 1u) << "the tasks never changed threads";
    EXPECT_EQ(current_name(), "none") << "a context leaked onto the test thread";
}

TEST(TaskContext, NestedScopesInnermostWinsAndTheEnclosingOneComesBack) {
    Runtime runtime({.worker_threads = 2});
    auto names = run_task(
        runtime,
        []() -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> seen{current_name()};
            auto inner = [&seen]() -> asio::awaitable<int> {
                seen.push_back(co_await name_after_suspending());
                seen.push_back(co_await in_task_context(span("innermost"), name_after_suspending()));
                seen.push_back(current_name());
                co_return 1;
            };
            co_await in_task_context(span("inner"), inner());
            seen.push_back(co_await name_after_suspending());
            try {
                co_await in_task_context(span("failing"), []() -> asio::awaitable<void> {
                    co_await sleep_for(1ms);
                    // Leaves the scope by an exception after a suspension; the name read next
                    // shows that "outer" is restored on this path too.
                    throw std::runtime_error("boom");
                }());
            } catch (const std::runtime_error&) {
            }
            seen.push_back(current_name());
            co_return seen;
        }(),
        span("outer"));
    // In order: the start, inside "inner" after a suspension, inside "innermost", back in "inner",
    // back in "outer" after a suspension, and "outer" again after the failure.
    EXPECT_EQ(names, (std::vector<std::string>{"outer", "inner", "innermost", "inner", "outer", "outer"}));
}

TEST(TaskContext, ASpawnedTaskGetsOnlyTheContextItIsGiven) {
    Runtime runtime({.worker_threads = 2});
    auto [plain, carried] = run_task(
        runtime,
        []() -> asio::awaitable<std::pair<std::string, std::string>> {
            auto executor = co_await asio::this_coro::executor;
            // Spawned from a task that has a context but given none, so it runs without one:
            // nothing is inherited.
            auto plain = spawn_detached(executor, name_after_suspending());
            // To carry the context over, the spawning task has to pass its own explicitly.
            auto carried = spawn_detached(executor, current_task_context(), name_after_suspending());
            co_return std::pair{co_await plain.result(), co_await carried.result()};
        }(),
        span("command"));
    EXPECT_EQ(plain, "none");
    EXPECT_EQ(carried, "command");
}

TEST(TaskContext, IsReadFromATaskExecutor) {
    Runtime runtime({.worker_threads = 2});
    auto command = span("command");
    EXPECT_EQ(task_context_of(task_executor(runtime.executor(), command)), command);
    EXPECT_EQ(task_context_of(task_executor(runtime.executor())), nullptr);
    // An executor that was never wrapped for a task gives null, not an error.
    EXPECT_EQ(task_context_of(runtime.executor()), nullptr);
}

// Scopes nest like a stack: the end of each one brings back the context that was current before
// it, down to none.
TEST(TaskContextScope, SetsTheContextForASynchronousScope) {
    {
        TaskContextScope outer(span("outer"));
        {
            TaskContextScope inner(span("inner"));
            EXPECT_EQ(current_name(), "inner");
        }
        EXPECT_EQ(current_name(), "outer");
    }
    EXPECT_EQ(current_name(), "none");
}

}  // namespace
}  // namespace zantrove
