// The real 45-second wait for credentials.lock, seen from a sign-out.
#include <gtest/gtest.h>

#include "apps/service/src/auth/session_completion.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "tests/auth/account_fixture.hpp"
#include "tests/auth/lock_holder.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove {
namespace {

// The sign-in runs before the lock is taken, so there is something to lose. The holder keeps the
// lock for 120 seconds, well past the 45-second limit, so the sign-out can end only through its
// own timeout.
TEST(CompletionSlowTest, SignOutGivesUpAfterFortyFiveSecondsAndChangesNothing) {
    Runtime runtime{RuntimeOptions{2, 4}};
    testing::AccountWorld world;
    testing::run_task(runtime, persist_sign_in(world.session(), testing::tokens_for("at", "rt_a", "user_ada")));
    const auto lock_path = world.state.path() / "credentials.lock";
    testing::LockHolder holder(lock_path, "120");
    std::string failure;
    try {
        testing::run_task(runtime, persist_sign_out(world.session()));
    } catch (const std::exception& e) {
        failure = render_chain(e);
    }
    // The message names the lock file, so the whole text is compared with the path of this test's
    // state folder.
    EXPECT_EQ(failure,
              "Timed out after 45 seconds waiting for another zantrove process to finish its sign-in "
              "transaction at " +
                  lock_path.string() + ".");
    // The limit is reached before the transaction starts, so the store, the cache and the record
    // must all still hold Ada's sign-in.
    EXPECT_EQ(world.store->get(), "rt_a");
    EXPECT_TRUE(world.cache->token);
    EXPECT_EQ(world.record().user->id, "user_ada");
}

}  // namespace
}  // namespace zantrove
