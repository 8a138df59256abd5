// The renewal on the real clock: a token that lives 35 seconds is renewed about 5 seconds after the opening.
#include <chrono>

#include <gtest/gtest.h>

#include "apps/service/src/account/connection.hpp"
#include "packages/base/src/runtime.hpp"
#include "tests/auth/account_fixture.hpp"
#include "tests/doubles/convex/convex_double.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove {
namespace {

using namespace std::chrono_literals;

// Runs connect_account against the doubles and counts the refresh tokens that reach the WorkOS
// double: one for the opening, a second for the renewal.
TEST(AccountConnectionSlowTest, RenewsThirtySecondsBeforeTheRealExpiry) {
    Runtime runtime{RuntimeOptions{2, 4}};
    testing::WorkosDouble::Options workos_options;
    workos_options.access_token_lifetime = 35s;
    testing::AccountWorld world(workos_options);
    testing::ConvexDouble convex;
    convex.on("users:me", testing::ConvexReply::of(nullptr));
    convex.on("users:ensureMe", testing::ConvexReply::of("created"));
    world.store->set(world.workos.issue_refresh_token());
    AuthSession session = world.session();
    // Replaces the fixture's manual clock, on which no time would pass here.
    session.clock = system_clock();

    auto opened = std::chrono::steady_clock::now();
    {
        AccountConnection connection =
            testing::run_task(runtime, connect_account(session, convex.url(), ConvexClientOptions()));
        EXPECT_EQ(testing::refresh_tokens_sent(world.workos).size(), 1u);
        EXPECT_TRUE(convex.wait_until([&] { return testing::refresh_tokens_sent(world.workos).size() == 2; }, 20s));
        auto renewed = std::chrono::steady_clock::now() - opened;
        // The bounds leave room around the expected 5 s for a slow machine, yet still rule out a
        // renewal right at the opening.
        EXPECT_GE(renewed, 3s);
        EXPECT_LE(renewed, 12s);
        // The renewed token must also reach Convex: one authentication belongs to the opening, the
        // second to the renewal.
        EXPECT_TRUE(convex.wait_until([&] { return convex.authentications().size() == 2; }, 5s));
    }
    // The connection has left its scope, so the double must see its socket close.
    EXPECT_TRUE(convex.wait_until([&] { return convex.open_connections() == 0; }, 5s));
}

}  // namespace
}  // namespace zantrove
