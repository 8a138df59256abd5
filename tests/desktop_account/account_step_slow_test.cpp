// The account step with its real limits.
#include <chrono>

#include <gtest/gtest.h>

#include "tests/desktop_account/account_step_fixture.hpp"

namespace zantrove::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(AccountStepTest, ABackendCallIsGivenUpAfterFifteenSeconds) {
    answer_refresh("rt_2");
    convex_.enqueue(kProbe, ConvexReply::hold());
    // Made without arguments, the slot keeps its default limits, so the held reply costs the full
    // fifteen seconds. The hold was queued for one call, and the second step gets the standing
    // answer.
    auto slot = make_slot();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(step(*slot), "The zantrove request timed out.");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(step(*slot), "");
}

}  // namespace
}  // namespace zantrove::testing
