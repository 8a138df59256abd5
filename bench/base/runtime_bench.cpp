/*
 * Measures what the runtime's basic operations cost: taking a free lock, a round trip through
 * spawn_blocking, and starting and awaiting a detached task. Each benchmark hands a coroutine to
 * run_in_task, which runs the whole timing loop inside one task, so starting the runtime is not
 * timed.
 */
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <benchmark/benchmark.h>

#include "packages/base/src/async_lock.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/task.hpp"
#include "packages/base/src/task_context.hpp"

namespace zantrove {
namespace {

// Runs `body` as one task of a fresh runtime; the benchmark loop runs inside the task.
template <typename Body>
void run_in_task(benchmark::State& state, Body body) {
    Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
    std::promise<void> done;
    auto task = [&]() -> asio::awaitable<void> {
        co_await body(state);
        done.set_value();
    };
    asio::co_spawn(task_executor(runtime.executor()), task(), asio::detached);
    // Blocks until the loop has ended; `task`, `body` and `done` are used by reference and must
    // live that long.
    done.get_future().wait();
}

void BM_AsyncMutexUncontended(benchmark::State& state) {
    AsyncMutex mutex;
    run_in_task(state, [&](benchmark::State& s) -> asio::awaitable<void> {
        for (auto _ : s) {
            // The guard is released at the end of each round, so the next lock() finds the mutex
            // free.
            auto guard = co_await mutex.lock();
            benchmark::DoNotOptimize(guard.owns_lock());
        }
    });
}
// The loop runs on a worker while this thread only waits, so wall time is the useful measure.
BENCHMARK(BM_AsyncMutexUncontended)->UseRealTime();

void BM_SpawnBlockingRoundTrip(benchmark::State& state) {
    run_in_task(state, [](benchmark::State& s) -> asio::awaitable<void> {
        int value = 0;
        for (auto _ : s) {
            // Each job starts from the previous result, which chains the rounds.
            auto job = [value] { return value + 1; };
            value = co_await spawn_blocking(job);
        }
        benchmark::DoNotOptimize(value);
    });
}
BENCHMARK(BM_SpawnBlockingRoundTrip)->UseRealTime();

void BM_SpawnDetachedAndAwait(benchmark::State& state) {
    run_in_task(state, [](benchmark::State& s) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        for (auto _ : s) {
            // The lambda captures nothing, so its coroutine can outlive the temporary lambda
            // object.
            auto task = spawn_detached(executor, []() -> asio::awaitable<int> { co_return 1; }());
            benchmark::DoNotOptimize(co_await task.result());
        }
    });
}
BENCHMARK(BM_SpawnDetachedAndAwait)->UseRealTime();

}  // namespace
}  // namespace zantrove
