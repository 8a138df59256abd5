/*
 * Gives coroutines a clock whose time changes only through set and advance. A sleep registers a
 * Sleeper with its end time and a channel, then suspends on that channel; moving the clock sends
 * to the channels of those that are due. One mutex guards the time, the waiting list and the
 * history of requests, and a condition variable tells wait_for_sleepers when the list changes.
 */
#include "tests/support/manual_clock.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zantrove::testing {

using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct ManualClock::Sleeper {
    double end = 0;
    std::shared_ptr<Channel> channel;
};

ManualClock::ManualClock(double start_unix_millis) : now_(start_unix_millis) {}

ManualClock::~ManualClock() = default;

double ManualClock::unix_millis() const {
    std::lock_guard lock(mutex_);
    return now_;
}

asio::awaitable<void> ManualClock::sleep(Duration duration) const {
    auto executor = co_await asio::this_coro::executor;
    auto sleeper = std::make_shared<Sleeper>();
    {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(duration);
        // The request is already recorded at this point, but a zero or negative sleep ends without
        // suspending or joining the waiting list.
        if (duration <= Duration::zero()) co_return;
        sleeper->end = now_ + std::chrono::duration<double, std::milli>(duration).count();
        // Room for one message keeps a wake-up that arrives after the lock is released but before
        // async_receive starts: it is buffered, not lost.
        sleeper->channel = std::make_shared<Channel>(executor, 1);
        sleepers_.push_back(sleeper);
        changed_.notify_all();
    }
    // Leaves the list however the wait ends (woken, or cancelled with the task).
    struct Leave {
        const ManualClock* clock;
        std::shared_ptr<Sleeper> sleeper;
        ~Leave() {
            std::lock_guard lock(clock->mutex_);
            // Does nothing when wake_due_locked has already taken the sleeper out; it matters when
            // the wait is cancelled.
            clock->sleepers_.remove(sleeper);
            clock->changed_.notify_all();
        }
    };
    Leave leave{this, sleeper};
    co_await sleeper->channel->async_receive(asio::use_awaitable);
}

void ManualClock::set(double unix_millis) {
    std::lock_guard lock(mutex_);
    now_ = unix_millis;
    wake_due_locked();
}

void ManualClock::advance(Duration duration) {
    std::lock_guard lock(mutex_);
    now_ += std::chrono::duration<double, std::milli>(duration).count();
    wake_due_locked();
}

void ManualClock::wake_due_locked() {
    for (auto it = sleepers_.begin(); it != sleepers_.end();) {
        // With the clock at 1000, a sleep of 500 ms ends at 1500: advancing by 499 leaves it
        // waiting, and 1 more wakes it.
        if ((*it)->end <= now_) {
            (*it)->channel->try_send(boost::system::error_code{});
            // Removed at once rather than when the coroutine resumes, so sleepers() is right as
            // soon as the clock has moved.
            it = sleepers_.erase(it);
        } else {
            ++it;
        }
    }
    changed_.notify_all();
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return sleepers_.size() == count; });
}

std::size_t ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
}

std::vector<Duration> ManualClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

}  // namespace zantrove::testing
