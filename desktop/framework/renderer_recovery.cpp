/*
 * Counts renderer endings to choose the next reload delay.
 */
#include "desktop/framework/renderer_recovery.hpp"

namespace zantrove::framework {

std::optional<std::chrono::milliseconds> RendererRecovery::on_terminated(Clock::time_point now) {
    if (given_up_) return std::nullopt;
    if (last_ended_ && now - *last_ended_ >= kSteadyAfter) reloads_ = 0;
    last_ended_ = now;
    if (reloads_ == kMaxReloads) {
        given_up_ = true;
        return std::nullopt;
    }
    // The waits are 500, 1000, 2000, 4000 and 8000 ms; the next ending gives up.
    return kFirstDelay * (1 << reloads_++);
}

}  // namespace zantrove::framework
