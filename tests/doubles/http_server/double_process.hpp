#pragma once

#include <chrono>

namespace zantrove::testing {

// A double run as a program stops by itself: on SIGINT or SIGTERM, when its parent process ends, or after its
// lifetime. Call block_stop_signals() before any thread starts, so that only wait_for_stop() takes these signals.
void block_stop_signals();

// Waits for SIGINT or SIGTERM; SIGTERM comes by itself once `lifetime` has passed.
void wait_for_stop(std::chrono::seconds lifetime);

}  // namespace zantrove::testing
