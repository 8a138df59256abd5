/*
 * Exercises a Runtime and the calls that carry work between its threads: spawn_blocking for jobs
 * that block, on_main for calls meant for the main thread, and with_timeout to put a limit on an
 * operation. Each test builds its own runtime, and most hand a coroutine to run_task, which holds
 * the test thread until the coroutine ends and passes on its value or exception. Where a test must
 * act in the middle of an operation, a promise or a Gate marks the moment or holds the job back.
 */
#include "packages/base/src/runtime.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>
#include <pthread.h>

#include <gtest/gtest.h>

#include "packages/base/src/async_lock.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/task.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// A gate a blocking job waits behind until the test opens it.
struct Gate {
    std::promise<void> opened;
    // Initialised from `opened`, so it must be declared after it. A shared future can be waited on
    // more than once.
    std::shared_future<void> wait = opened.get_future().share();
    // To be called once per gate: a second set_value on the same promise throws.
    void open() { opened.set_value(); }
};

TEST(Runtime, RunsTheRequestedNumberOfWorkerThreads) {
    Runtime three({.worker_threads = 3, .blocking_threads = 1});
    EXPECT_EQ(three.worker_threads(), 3u);
    Runtime by_default;
    EXPECT_GE(by_default.worker_threads(), 2u);
    // hardware_concurrency may return 0 when the count is unknown. This check then says nothing,
    // and the minimum of two above is what counts.
    EXPECT_GE(by_default.worker_threads(), std::thread::hardware_concurrency());
}

std::string thread_name() {
    // Linux limits a thread name to 15 characters and a terminating null. "zantrove-worker" is
    // exactly 15 long, so a longer name would not fit.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

TEST(Runtime, NamesItsThreadsForCrashReports) {
    Runtime runtime({.worker_threads = 2});
    auto names = run_task(runtime, []() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> names{thread_name()};
        names.push_back(co_await spawn_blocking(thread_name));
        names.push_back(co_await on_main(thread_name));
        co_return names;
    }());
    EXPECT_EQ(names, (std::vector<std::string>{"zantrove-worker", "zantrove-block", "zantrove-main"}));
}

TEST(Runtime, IsFoundFromTheExecutorOfItsTasksAndOnlyFromThose) {
    Runtime runtime({.worker_threads = 2});
    Runtime* found = run_task(
        runtime, []() -> asio::awaitable<Runtime*> { co_return &Runtime::of(co_await asio::this_coro::executor); }());
    EXPECT_EQ(found, &runtime);

    // A plain asio pool belongs to no Runtime, so the lookup has to fail instead of returning some
    // other object.
    asio::thread_pool foreign(1);
    EXPECT_THROW(Runtime::of(foreign.get_executor()), std::logic_error);
}

TEST(Runtime, ShutdownIsIdempotentAndAbandonsSuspendedTasks) {
    Runtime runtime({.worker_threads = 2});
    std::promise<void> waiting;
    // Named, so that the coroutine's captures outlive the call that starts it.
    auto task = [&]() -> asio::awaitable<void> {
        // Set just before the sleep, so that shutdown meets a task that has started and would not
        // end by itself for an hour.
        waiting.set_value();
        co_await sleep_for(1h);
    };
    asio::co_spawn(task_executor(runtime.executor()), task(), asio::detached);
    waiting.get_future().wait();
    // Has to return in spite of the hour's sleep; the repeated call must then be harmless.
    runtime.shutdown();
    runtime.shutdown();
}

TEST(SpawnBlocking, GivesTheResultOfTheCallOffTheWorkerThreads) {
    Runtime runtime({.worker_threads = 2});
    auto [caller, worker] = run_task(runtime, []() -> asio::awaitable<std::pair<std::thread::id, std::thread::id>> {
        // Read before the co_await, since the coroutine may resume on the other worker afterwards.
        auto caller = std::this_thread::get_id();
        auto worker = co_await spawn_blocking([] { return std::this_thread::get_id(); });
        co_return std::pair{caller, worker};
    }());
    EXPECT_NE(caller, worker);
}

TEST(SpawnBlocking, CarriesMoveOnlyAndNonDefaultConstructibleResults) {
    struct NoDefault {
        // Having this constructor removes the default one, so the result cannot be stored by first
        // creating an empty value and assigning to it later.
        explicit NoDefault(int v) : value(v) {}
        int value;
    };
    Runtime runtime({.worker_threads = 2});
    auto owned = run_task(runtime, spawn_blocking([] { return std::make_unique<int>(7); }));
    ASSERT_TRUE(owned);
    EXPECT_EQ(*owned, 7);
    EXPECT_EQ(run_task(runtime, spawn_blocking([] { return NoDefault(3); })).value, 3);
    std::atomic<bool> ran = false;
    // A job without a result takes its own path through the template; the flag proves that it ran
    // before the call returned.
    run_task(runtime, spawn_blocking([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(SpawnBlocking, RethrowsTheFailureForTheCallerToWrap) {
    Runtime runtime({.worker_threads = 2});
    try {
        run_task(runtime, []() -> asio::awaitable<void> {
            try {
                // The return type is spelled out because a lambda that only throws would be
                // deduced as void, and a failing job with a result is wanted here.
                co_await spawn_blocking([]() -> int { throw IoError::from_errno(EACCES); });
            } catch (...) {
                // Works on the exception being handled, so it belongs inside a catch block. The
                // original failure becomes the cause of the new one.
                rethrow_with("The zantrove sign-in persistence task failed.");
            }
        }());
        FAIL() << "no failure";
    } catch (const Error& e) {
        // The chain is rendered from the outside in, joined by a colon; EACCES is error 13 on
        // Linux.
        EXPECT_EQ(render_chain(e), "The zantrove sign-in persistence task failed.: Permission denied (os error 13)");
        // An assertion that stops the test, because the next line dereferences the pointer.
        ASSERT_NE(find_io_error(e.cause()), nullptr);
        EXPECT_EQ(find_io_error(e.cause())->value(), EACCES);
    }
}

TEST(SpawnBlocking, UnderATimeLimitDoesNotWaitForTheJobWhichRunsOn) {
    Runtime runtime({.worker_threads = 2});
    Gate gate;
    std::promise<void> finished;
    auto started = std::chrono::steady_clock::now();
    try {
        // The job stays behind the gate until after this call. If with_timeout waited for the job,
        // the gate would never be opened and the test would hang.
        run_task(runtime, with_timeout(20ms, spawn_blocking([&] {
                                           gate.wait.wait();
                                           finished.set_value();
                                           return 1;
                                       }),
                                       "The job did not finish within 20 ms."));
        FAIL() << "no time-out";
    } catch (const TimeoutError& e) {
        EXPECT_STREQ(e.what(), "The job did not finish within 20 ms.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The job is still blocked behind the gate; once opened it runs to its end.
    gate.open();
    // The job refers to `gate` and `finished`, which are destroyed before `runtime`, so the test
    // waits for it to reach its end.
    EXPECT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
}

TEST(WithTimeout, GivesTheResultWhenTheOperationEndsFirst) {
    Runtime runtime({.worker_threads = 2});
    auto value = run_task(runtime, with_timeout(
                                       10s,
                                       []() -> asio::awaitable<std::string> {
                                           co_await sleep_for(1ms);
                                           co_return "done";
                                       }(),
                                       "never"));
    EXPECT_EQ(value, "done");
}

// The operation fails after 1 ms under a limit of one hour. Ending within a minute shows that the
// pending timer was dropped, not waited out.
TEST(WithTimeout, PassesTheOperationsOwnFailureWithoutWaitingForTheLimit) {
    Runtime runtime({.worker_threads = 2});
    auto started = std::chrono::steady_clock::now();
    try {
        run_task(runtime, with_timeout(
                              1h,
                              []() -> asio::awaitable<void> {
                                  co_await sleep_for(1ms);
                                  throw DecodeError("missing field `id`");
                              }(),
                              "never"));
        FAIL() << "no failure";
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "missing field `id`");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1min);
}

TEST(WithTimeout, CancelsTheOperationAndThrowsTheNamedLimit) {
    Runtime runtime({.worker_threads = 2});
    std::atomic<bool> op_saw_cancellation = false;
    std::atomic<bool> op_ended = false;
    try {
        run_task(runtime, with_timeout(
                              20ms,
                              [&]() -> asio::awaitable<void> {
                                  try {
                                      co_await sleep_for(1h);
                                  } catch (const boost::system::system_error& e) {
                                      // The limit reaches the operation as a cancellation of its
                                      // sleep. The operation swallows it and returns normally, and
                                      // the caller must get the TimeoutError all the same.
                                      op_saw_cancellation = e.code() == asio::error::operation_aborted;
                                  }
                                  op_ended = true;
                              }(),
                              "The local daemon status request timed out after 5 seconds."));
        FAIL() << "no time-out";
    } catch (const TimeoutError& e) {
        // The text comes out as it was passed in: it speaks of 5 seconds although the limit here
        // is 20 ms.
        EXPECT_EQ(render_chain(e), "The local daemon status request timed out after 5 seconds.");
    }
    EXPECT_TRUE(op_saw_cancellation);
    // The operation writes to locals of its caller, so with_timeout may not return while it is
    // still running.
    EXPECT_TRUE(op_ended) << "with_timeout returned before the cancelled operation ended";
}

TEST(WithTimeout, SaysWhyTheOperationHadNotFinishedWhenItTellsSo) {
    Runtime runtime({.worker_threads = 2});
    try {
        run_task(runtime, with_timeout(
                              20ms,
                              []() -> asio::awaitable<void> {
                                  try {
                                      co_await sleep_for(1h);
                                  } catch (const boost::system::system_error&) {
                                      // Answers the cancellation with a reason. Only the cause
                                      // appears beneath the time-out in the expected chain; the
                                      // message "Stopped waiting." does not.
                                      throw AbandonedError("Stopped waiting.",
                                                           std::make_exception_ptr(Error("The server keeps failing.")));
                                  }
                              }(),
                              "The request timed out."));
        FAIL() << "no time-out";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(render_chain(e), "The request timed out.: The server keeps failing.");
    }
}

// With an outer limit of 20 ms, the inner with_timeout is cancelled from outside and must not
// report its own limit. With an inner limit of 20 ms, its TimeoutError must pass the outer one
// unchanged.
TEST(WithTimeout, NestedLimitsReportTheOneThatPassed) {
    Runtime runtime({.worker_threads = 2});
    struct Case {
        Duration outer;
        Duration inner;
        std::string expected;
    };
    for (const auto& c : {Case{20ms, 1h, "outer"}, Case{1h, 20ms, "inner"}}) {
        try {
            run_task(runtime, with_timeout(c.outer, with_timeout(c.inner, sleep_for(1h), "inner"), "outer"));
            ADD_FAILURE() << "no time-out";
        } catch (const TimeoutError& e) {
            EXPECT_EQ(render_chain(e), c.expected);
        }
    }
}

TEST(WithTimeout, TheCallersCancellationReachesTheOperationAndItsFailureComesBack) {
    Runtime runtime({.worker_threads = 2});
    struct Case {
        bool fails_on_its_own;  // op answers the cancellation with a failure of its own
        std::string cause;
    };
    for (const auto& c : {Case{false, "Operation canceled [system:125]"}, Case{true, "The wait was given up."}}) {
        // Made anew for each case, because a promise can be set only once.
        std::promise<void> waiting;
        std::atomic<bool> op_saw_cancellation = false;
        auto op = [&](bool fails_on_its_own) -> asio::awaitable<void> {
            waiting.set_value();
            try {
                co_await sleep_for(1h);
            } catch (const boost::system::system_error& e) {
                op_saw_cancellation = e.code() == asio::error::operation_aborted;
                // Passes on the sleep's own error, which is rendered as code 125 on Linux.
                // Otherwise control leaves the handler and reaches the throw below.
                if (!fails_on_its_own) throw;
            }
            throw Error("The wait was given up.");
        };
        auto task = spawn_detached(runtime.executor(), with_timeout(1h, op(c.fails_on_its_own), "never"));
        // Makes sure that the operation has begun, so the abort has to travel through with_timeout
        // to reach it.
        waiting.get_future().wait();
        task.abort();
        try {
            run_task(runtime, task.result());
            ADD_FAILURE() << "the aborted task gave a value";
        } catch (const TaskAborted& e) {
            // TaskAborted carries whatever the operation ended with as its cause; the limit of one
            // hour plays no part.
            EXPECT_EQ(render_chain(e.cause()), c.cause);
        }
        EXPECT_TRUE(op_saw_cancellation);
    }
}

TEST(WithTimeout, HoldsInACoroutineSpawnedStraightOntoTheIoContext) {
    Runtime runtime({.worker_threads = 4});
    std::promise<std::string> outcome;
    auto body = [&]() -> asio::awaitable<void> {
        try {
            co_await with_timeout(20ms, sleep_for(1h), "The limit passed.");
            outcome.set_value("no time-out");
        } catch (const TimeoutError& e) {
            outcome.set_value(e.what());
        }
    };
    // Uses the runtime's executor as it is, without task_executor around it: the limit has to work
    // on four workers without what that adds.
    asio::co_spawn(runtime.executor(), body(), asio::detached);
    EXPECT_EQ(outcome.get_future().get(), "The limit passed.");
}

TEST(OnMain, WithoutAHookRunsCallsInOrderOnOneStandInThread) {
    Runtime runtime({.worker_threads = 2});
    auto [first, second, caller] =
        run_task(runtime, []() -> asio::awaitable<std::tuple<std::thread::id, std::thread::id, std::thread::id>> {
            auto a = co_await on_main([] { return std::this_thread::get_id(); });
            auto b = co_await on_main([] { return std::this_thread::get_id(); });
            co_return std::tuple{a, b, std::this_thread::get_id()};
        }());
    EXPECT_EQ(first, second);
    // `caller` was read after both calls, so it also shows that the coroutine came back to a
    // worker.
    EXPECT_NE(first, caller);
    // An exception thrown on the main thread travels back to whoever awaits the call.
    EXPECT_THROW(run_task(runtime, on_main([]() -> int { throw std::runtime_error("window gone"); })),
                 std::runtime_error);
}

TEST(OnMain, GoesThroughTheInstalledHook) {
    Runtime runtime({.worker_threads = 2});
    // A pool with a single thread plays the main thread, so its id identifies it.
    asio::thread_pool main_thread(1);
    std::atomic<int> posted = 0;
    runtime.set_main_poster([&](std::function<void()> fn) {
        ++posted;
        asio::post(main_thread, std::move(fn));
    });
    std::promise<std::thread::id> main_id;
    // Posted straight to the pool, past the hook, so it does not add to `posted`.
    asio::post(main_thread, [&] { main_id.set_value(std::this_thread::get_id()); });
    EXPECT_EQ(run_task(runtime, on_main([] { return std::this_thread::get_id(); })), main_id.get_future().get());
    EXPECT_EQ(posted, 1);
}

TEST(OnMain, ACallTheMainThreadDropsFailsInsteadOfHanging) {
    Runtime runtime({.worker_threads = 2});
    // Takes the function and lets it be destroyed without calling it. The coroutine awaiting the
    // call must then get an error, since no result can come any more.
    runtime.set_main_poster([](std::function<void()>) {});
    try {
        run_task(runtime, on_main([] { return 1; }));
        FAIL() << "no failure";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The main thread did not run the call.");
    }
}

}  // namespace
}  // namespace zantrove
