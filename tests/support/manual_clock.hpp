#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "packages/base/src/clock.hpp"

namespace zantrove::testing {

// A clock that moves only when the test moves it. A sleep waits until the clock has been moved to or past its end
// (or until its task is cancelled); the test sees how many sleeps are waiting and what was asked for.
//
//   auto clock = std::make_shared<ManualClock>(1'800'000'000'000.0);
//   ... start a task that sleeps on *clock ...
//   ASSERT_TRUE(clock->wait_for_sleepers(1));
//   clock->advance(std::chrono::seconds(30));   // wakes it
class ManualClock final : public Clock {
public:
    explicit ManualClock(double start_unix_millis);
    ~ManualClock() override;

    double unix_millis() const override;
    asio::awaitable<void> sleep(Duration duration) const override;

    // Moves the clock (forwards or backwards) and wakes the sleeps whose end has been reached.
    void set(double unix_millis);
    void advance(Duration duration);

    // Blocks the calling thread until exactly `count` sleeps are waiting; false when that has not happened within
    // `limit`.
    bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    std::size_t sleepers() const;
    // Every duration a sleep was asked for, in order (zero and negative ones included).
    std::vector<Duration> sleeps() const;

    struct Sleeper;

private:
    void wake_due_locked();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    double now_;
    mutable std::list<std::shared_ptr<Sleeper>> sleepers_;
    mutable std::vector<Duration> sleeps_;
};

}  // namespace zantrove::testing
