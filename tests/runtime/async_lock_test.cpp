/*
 * Drives AsyncMutex, AsyncRwLock and Notify through real runtimes to pin down who is served next
 * and what becomes of a grant whose waiter has gone. The tests of order run on one worker thread:
 * they hold the lock, spawn tasks that log their name once served, call settle where those tasks
 * must already be queued, and then release. The tests of a grant that meets a cancellation go
 * through race_crossing_a_grant instead. Most end by trying the lock or waiting again, which shows
 * that nothing stayed behind.
 */
#include "packages/base/src/async_lock.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/task.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// What the tasks of a test did, in order.
class Log {
public:
    // Locked because tasks add entries on worker threads while the test thread may be reading.
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so the caller can compare it without holding anything.
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// On a runtime with one worker thread, tasks start in the order they were spawned and run until they first wait:
// once this returns, every task spawned before it is queued on whatever it waits for.
void settle(Runtime& runtime) {
    // With more than one worker the empty task could finish before an earlier one has started, so
    // the promise above holds for one-worker runtimes only.
    run_task(runtime, []() -> asio::awaitable<void> { co_return; }());
}

asio::awaitable<void> take_mutex(AsyncMutex& mutex, Log& log, std::string name) {
    // The guard lives to the end of the coroutine. The name is therefore logged while the mutex is
    // held, and the order of the log is the order of the grants.
    auto guard = co_await mutex.lock();
    log.add(name);
    co_await sleep_for(1ms);  // hold it across a suspension
}

asio::awaitable<void> take_read(AsyncRwLock& lock, Log& log, std::string name) {
    // Released when the coroutine ends, right after the entry is logged, so a reader never holds
    // up a later writer for long.
    auto guard = co_await lock.read();
    log.add(name);
}

asio::awaitable<void> take_write(AsyncRwLock& lock, Log& log, std::string name) {
    auto guard = co_await lock.write();
    log.add(name);
}

asio::awaitable<void> wait_notified(Notify& notify, Log& log, std::string name) {
    co_await notify.notified();
    log.add(name);
}

// Blocks its task's strand once resumed, until the test opens `release`: whatever is posted to the task meanwhile
// queues behind it. It then ends inline, so a race it is part of is decided before anything queued runs.
asio::awaitable<void> block_strand(std::promise<void>* blocking, std::shared_future<void> release) {
    // Going through the executor's queue first lets the race get set up and `acquire` start its
    // wait before the strand stops.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    // Tells the test thread that the strand is now held, so a grant made from here on can only
    // queue.
    blocking->set_value();
    release.wait();
}

// Races `acquire` against block_strand and, while the strand is blocked, runs `grant` on the test thread. The grant
// reaches the queued waiter, then the race is decided against it: grant and cancellation cross. Returns whether
// `acquire` won (it must not).
template <typename Acquire, typename Grant>
bool race_crossing_a_grant(Runtime& runtime, Acquire acquire, Grant grant) {
    using namespace asio::experimental::awaitable_operators;
    std::promise<void> blocking;
    std::promise<void> release;
    // A named closure, because the coroutine reads its captures through it after the first
    // suspension; outcome.get() below keeps this scope alive until the race is over.
    auto race = [&]() -> asio::awaitable<bool> {
        // The index says which operand finished first: 0 for `acquire`, on the left, and 1 for
        // block_strand. Swapping the operands would turn the result round.
        auto winner = co_await (acquire() || block_strand(&blocking, release.get_future().share()));
        co_return winner.index() == 0;
    };
    // run_task blocks its caller until the race ends, so it gets a thread of its own; this one
    // must stay free to run `grant` and then open `release`.
    auto outcome = std::async(std::launch::async, [&] { return run_task(runtime, race()); });
    blocking.get_future().wait();
    grant();
    release.set_value();
    return outcome.get();
}

// The mutex is held while the four tasks queue up, so the unlock starts a chain in which each
// waiter is served when the one before it lets go.
TEST(AsyncMutex, ServesWaitersFirstInFirstOut) {
    Runtime runtime({.worker_threads = 1});
    AsyncMutex mutex;
    Log log;
    auto guard = run_task(runtime, mutex.lock());
    std::vector<TaskHandle<void>> waiters;
    for (const char* name : {"a", "b", "c", "d"}) {
        waiters.push_back(spawn_detached(runtime.executor(), take_mutex(mutex, log, name)));
    }
    settle(runtime);
    EXPECT_FALSE(mutex.try_lock()) << "try_lock jumped the queue";
    guard.unlock();
    for (auto& waiter : waiters)
        run_task(runtime, waiter.result());
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"a", "b", "c", "d"}));
    // The last waiter's guard is destroyed before its result is delivered, so the mutex must be
    // free by now.
    EXPECT_TRUE(mutex.try_lock());
}

// The wait that times out stands at the head of the queue. The unlock comes only after it has
// given up, so an entry left behind would receive the mutex and "second" would wait for ever.
TEST(AsyncMutex, AWaiterAbandonedByATimeLimitLeavesTheQueueConsistent) {
    Runtime runtime({.worker_threads = 1});
    AsyncMutex mutex;
    Log log;
    auto guard = run_task(runtime, mutex.lock());
    auto abandoned =
        spawn_detached(runtime.executor(), with_timeout(20ms, mutex.lock(), "The lock was not free within 20 ms."));
    auto second = spawn_detached(runtime.executor(), take_mutex(mutex, log, "second"));
    auto third = spawn_detached(runtime.executor(), take_mutex(mutex, log, "third"));
    try {
        run_task(runtime, abandoned.result());
        FAIL() << "the abandoned waiter got the lock";
    } catch (const TimeoutError& e) {
        EXPECT_STREQ(e.what(), "The lock was not free within 20 ms.");
    }
    guard.unlock();
    run_task(runtime, second.result());
    run_task(runtime, third.result());
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"second", "third"}));
    EXPECT_TRUE(mutex.try_lock());
}

// The unlock hands the mutex to a waiter that then loses its race. With nobody else queued, the
// mutex has to become free again.
TEST(AsyncMutex, AGrantCrossedByCancellationIsPassedOn) {
    Runtime runtime({.worker_threads = 2});
    AsyncMutex mutex;
    auto guard = run_task(runtime, mutex.lock());
    bool acquired = race_crossing_a_grant(
        runtime, [&]() -> asio::awaitable<void> { auto inner = co_await mutex.lock(); }, [&] { guard.unlock(); });
    EXPECT_FALSE(acquired);
    EXPECT_TRUE(mutex.try_lock()) << "the mutex stayed with a waiter that gave up";
}

TEST(AsyncMutex, ExcludesAcrossWorkerThreads) {
    Runtime runtime({.worker_threads = 4});
    AsyncMutex mutex;
    int counter = 0;  // guarded by `mutex` only
    std::atomic<int> inside = 0;
    std::atomic<int> overlaps = 0;
    auto worker = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 100; ++i) {
            auto guard = co_await mutex.lock();
            // A value other than 0 before the add means that another task is between its lock and
            // its unlock.
            if (inside.fetch_add(1) != 0) ++overlaps;
            int seen = counter;
            // Suspends between the read and the write of `counter`. If two tasks got in together,
            // both could read 5 and both write 6, losing one count.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            counter = seen + 1;
            inside.fetch_sub(1);
        }
    };
    std::vector<TaskHandle<void>> tasks;
    for (int t = 0; t < 8; ++t)
        tasks.push_back(spawn_detached(runtime.executor(), worker()));
    for (auto& task : tasks)
        run_task(runtime, task.result());
    EXPECT_EQ(overlaps, 0);
    // 8 tasks times 100 rounds, with no increment lost.
    EXPECT_EQ(counter, 800);
}

TEST(AsyncRwLock, ReadersShareAndWritersExclude) {
    Runtime runtime({.worker_threads = 2});
    AsyncRwLock lock;
    auto first = run_task(runtime, lock.read());
    auto second = lock.try_read();
    EXPECT_TRUE(second);
    EXPECT_FALSE(lock.try_write());
    first.unlock();
    // Two readers were in and one has left; the other must still keep writers out.
    EXPECT_FALSE(lock.try_write());
    // Destroys the guard held in the optional-like result, which lets the last reader go.
    second.reset();
    auto writer = run_task(runtime, lock.write());
    EXPECT_FALSE(lock.try_read());
    EXPECT_FALSE(lock.try_write());
    writer.unlock();
    EXPECT_TRUE(lock.try_write());
}

// The writer is spawned first and so queues ahead of the late reader, though the lock is held only
// for reading at that time.
TEST(AsyncRwLock, AWaitingWriterHoldsBackLaterReaders) {
    Runtime runtime({.worker_threads = 1});
    AsyncRwLock lock;
    Log log;
    auto reading = run_task(runtime, lock.read());
    auto writer = spawn_detached(runtime.executor(), take_write(lock, log, "writer"));
    auto late_reader = spawn_detached(runtime.executor(), take_read(lock, log, "late reader"));
    settle(runtime);
    // Refused although the current holder is a reader too: letting readers pass a queued writer
    // could keep it waiting without end.
    EXPECT_FALSE(lock.try_read());
    reading.unlock();
    run_task(runtime, writer.result());
    run_task(runtime, late_reader.result());
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"writer", "late reader"}));
}

// The reader is queued only because a writer stands before it. When that writer times out, the
// reader must be let in then, not at the next unlock.
TEST(AsyncRwLock, AWriterThatGivesUpLetsTheReadersBehindItIn) {
    Runtime runtime({.worker_threads = 1});
    AsyncRwLock lock;
    Log log;
    auto reading = run_task(runtime, lock.read());
    auto writer = spawn_detached(runtime.executor(), with_timeout(20ms, lock.write(), "No write access."));
    auto reader = spawn_detached(runtime.executor(), take_read(lock, log, "reader"));
    EXPECT_THROW(run_task(runtime, writer.result()), TimeoutError);
    // The first reader still holds the lock: the queued one gets in beside it.
    run_task(runtime, reader.result());
    EXPECT_EQ(log.entries(), std::vector<std::string>{"reader"});
    reading.unlock();
    EXPECT_TRUE(lock.try_write());
}

TEST(AsyncRwLock, AWriteGrantCrossedByCancellationIsPassedOn) {
    Runtime runtime({.worker_threads = 2});
    AsyncRwLock lock;
    auto reading = run_task(runtime, lock.read());
    // `reading` is the only holder, so its unlock grants the write lock to the queued writer just
    // before that writer loses the race.
    bool acquired = race_crossing_a_grant(
        runtime, [&]() -> asio::awaitable<void> { auto inner = co_await lock.write(); }, [&] { reading.unlock(); });
    EXPECT_FALSE(acquired);
    EXPECT_TRUE(lock.try_write()) << "the lock stayed with a writer that gave up";
}

// Two notifications with nobody waiting leave one permit, not two: the first wait takes it and the
// second runs into its limit.
TEST(Notify, RemembersOneNotificationMadeBeforeTheWait) {
    Runtime runtime({.worker_threads = 2});
    Notify notify;
    notify.notify_one();
    notify.notify_one();
    run_task(runtime, notify.notified());
    EXPECT_THROW(run_task(runtime, with_timeout(20ms, notify.notified(), "No notification.")), TimeoutError);
}

TEST(Notify, WakesOneWaiterAtATimeInArrivalOrder) {
    Runtime runtime({.worker_threads = 1});
    Notify notify;
    Log log;
    std::vector<TaskHandle<void>> waiters;
    for (const char* name : {"a", "b", "c"}) {
        waiters.push_back(spawn_detached(runtime.executor(), wait_notified(notify, log, name)));
    }
    settle(runtime);
    notify.notify_one();
    run_task(runtime, waiters[0].result());
    // Gives a second task woken by mistake the chance to log its name before the check.
    settle(runtime);
    EXPECT_EQ(log.entries(), std::vector<std::string>{"a"});
    // With "b" and "c" both queued, each of these wakes one of them; they do not merge as they
    // would with nobody waiting.
    notify.notify_one();
    notify.notify_one();
    run_task(runtime, waiters[1].result());
    run_task(runtime, waiters[2].result());
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"a", "b", "c"}));
}

// The wait that times out is first in the queue. If its entry stayed there, the single
// notification would go to it and "waiting" would never end.
TEST(Notify, AWaiterThatGaveUpDoesNotSwallowTheNextNotification) {
    Runtime runtime({.worker_threads = 1});
    Notify notify;
    Log log;
    auto gave_up = spawn_detached(runtime.executor(), with_timeout(20ms, notify.notified(), "No notification."));
    auto waiting = spawn_detached(runtime.executor(), wait_notified(notify, log, "waiting"));
    EXPECT_THROW(run_task(runtime, gave_up.result()), TimeoutError);
    notify.notify_one();
    run_task(runtime, waiting.result());
    EXPECT_EQ(log.entries(), std::vector<std::string>{"waiting"});
}

TEST(Notify, ANotificationCrossedByCancellationIsKept) {
    Runtime runtime({.worker_threads = 2});
    Notify notify;
    // The notification reaches the only waiter, which then loses the race, so nobody has used it.
    bool woken = race_crossing_a_grant(
        runtime, [&]() -> asio::awaitable<void> { co_await notify.notified(); }, [&] { notify.notify_one(); });
    EXPECT_FALSE(woken);
    // The permit came back: the next wait returns at once.
    run_task(runtime, with_timeout(10s, notify.notified(), "The notification was lost."));
}

TEST(Notify, DestroyingItFailsTheWaitsInsteadOfDroppingTheTasks) {
    Runtime runtime({.worker_threads = 1});
    auto notify = std::make_unique<Notify>();
    auto waiter = spawn_detached(runtime.executor(), notify->notified());
    // The task must already be waiting when the Notify goes, or it could begin its wait on a
    // destroyed object.
    settle(runtime);
    notify.reset();
    try {
        run_task(runtime, waiter.result());
        FAIL() << "the wait succeeded";
    } catch (const boost::system::system_error& e) {
        // The wait ends with asio's usual cancellation code, so the task finishes and its handle
        // has an outcome to give.
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
}

}  // namespace
}  // namespace zantrove
