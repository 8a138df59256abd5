#include "desktop/framework/renderer_recovery.hpp"

#include <chrono>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace zantrove::framework {
namespace {

using namespace std::chrono_literals;
using Delays = std::vector<std::optional<std::chrono::milliseconds>>;

// The waits the recovery answers for renderer endings at these times (from a common start).
Delays delays_for(const std::vector<std::chrono::milliseconds>& endings) {
    RendererRecovery recovery;
    const auto start = RendererRecovery::Clock::time_point{};
    Delays delays;
    for (auto at : endings)
        delays.push_back(recovery.on_terminated(start + at));
    return delays;
}

TEST(RendererRecovery, BacksOffAndGivesUpForGoodOnARendererThatKeepsEnding) {
    const Delays delays = delays_for({0s, 1s, 2s, 4s, 8s, 16s, 17s, 200s});
    EXPECT_EQ(delays, (Delays{500ms, 1000ms, 2000ms, 4000ms, 8000ms, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(RendererRecovery, StartsOverAfterARendererThatLasted) {
    // Three quick endings, then a renderer that ran for a minute: the next ending waits the first delay again.
    const Delays delays = delays_for({0s, 1s, 3s, 63s, 64s});
    EXPECT_EQ(delays, (Delays{500ms, 1000ms, 2000ms, 500ms, 1000ms}));
    // Just short of a minute does not count as lasting.
    EXPECT_EQ(delays_for({0s, 59s}), (Delays{500ms, 1000ms}));
}

}  // namespace
}  // namespace zantrove::framework
