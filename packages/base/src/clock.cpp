/*
 * Implements the clock interface on the system time and the runtime's timers, and hands out one
 * shared instance of it.
 */
#include "packages/base/src/clock.hpp"

#include <chrono>

namespace zantrove {

namespace {

class SystemClock final : public Clock {
public:
    double unix_millis() const override {
        auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        if (since_epoch.count() < 0) return 0.0;
        // Whole seconds and the remainder are converted separately and then joined: 1 s and
        // 500000000 ns give 1500.0.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
        auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
        return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
    }

    asio::awaitable<void> sleep(Duration duration) const override {
        if (duration <= Duration::zero()) co_return;
        co_await sleep_for(duration);
    }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
    // Created on the first call; the language runs this initialisation once even when several
    // threads arrive together.
    static const auto clock = std::make_shared<const SystemClock>();
    return clock;
}

}  // namespace zantrove
