#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "packages/base/src/runtime.hpp"

namespace zantrove {

namespace asio = boost::asio;

// Wall-clock time and waits, behind an interface so that rules about time (how long before an expiry a token is
// renewed, how long a loop pauses) can be exercised without waiting. Code takes a shared Clock from whoever builds
// it; the program passes system_clock(), tests a manual clock (tests/support/manual_clock.hpp).
class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since the Unix epoch, with the fraction (0 when the clock is before the epoch).
    virtual double unix_millis() const = 0;

    // Waits for `duration` (nothing for zero or less). Cancellable like any wait of a task: a cancelled sleep fails
    // with boost::system::system_error(operation_aborted).
    virtual asio::awaitable<void> sleep(Duration duration) const = 0;
};

// The system clock and the runtime's timers (sleep_for). One shared instance for the whole process.
std::shared_ptr<const Clock> system_clock();

}  // namespace zantrove
