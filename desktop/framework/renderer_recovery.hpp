#pragma once

#include <chrono>
#include <optional>

namespace zantrove::framework {

// When to load the page again after its renderer process ended. The first reload waits kFirstDelay, each further
// one twice as long as the one before; a renderer that then ran for kSteadyAfter counts as recovered and the next
// ending starts over. After kMaxReloads reloads in a row that did not last, the page is given up.
class RendererRecovery {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kMaxReloads = 5;
    static constexpr std::chrono::milliseconds kFirstDelay{500};
    static constexpr std::chrono::seconds kSteadyAfter{60};

    // The wait before the next reload, or nothing when the page is to be given up (then and from then on).
    std::optional<std::chrono::milliseconds> on_terminated(Clock::time_point now);

private:
    int reloads_ = 0;
    std::optional<Clock::time_point> last_ended_;
    bool given_up_ = false;
};

}  // namespace zantrove::framework
