/*
 * Checks, against a stalled WorkOS double, that a session refresh gives up at its own time limit
 * in each of its three attempts and then reports the timeout.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "apps/service/src/auth/workos.hpp"
#include "packages/base/src/error.hpp"
#include "tests/doubles/workos/workos_double.hpp"
#include "tests/support/async_run.hpp"

namespace zantrove {
namespace {

using namespace std::chrono_literals;

TEST(WorkosRefreshSlow, EveryAttemptRunsIntoItsEightSecondLimit) {
    testing::WorkosDouble workos;
    for (int i = 0; i < 3; ++i)
        workos.enqueue("/authenticate", {.status = 200, .delay = 60s});
    auto started = std::chrono::steady_clock::now();
    try {
        testing::run_async(refresh_session_with_retry("client", "rt", {workos.base_url(), std::nullopt}));
        ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(render_chain(e),
                  "Failed to reach WorkOS to refresh the session: The request timed out after 8 seconds");
    }
    auto took = std::chrono::steady_clock::now() - started;
    // Three attempts of 8 s plus waits of 250 ms and 500 ms make 24.75 s; the upper bound stays
    // below a single 60 s reply delay.
    EXPECT_GE(took, 24750ms);
    EXPECT_LT(took, 50s);
    EXPECT_EQ(workos.requests().size(), 3u);
}

}  // namespace
}  // namespace zantrove
