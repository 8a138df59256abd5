/*
 * Checks the default limit of the wait for the credentials lock while another process holds it:
 * the wait has to end in a TimeoutError after at least 45 and under 60 seconds.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "apps/service/src/auth/storage.hpp"
#include "packages/base/src/error.hpp"
#include "tests/auth/lock_holder.hpp"
#include "tests/support/async_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

using namespace std::chrono_literals;

TEST(CredentialsLockSlow, GivesUpAfter45SecondsWhileAnotherProcessHoldsIt) {
    testing::TempDir state;
    auto path = state / "credentials.lock";
    testing::write_file(path, "");
    // The child holds the lock for 120 seconds, beyond the 60 second bound below, so a wait that
    // ended by its release would fail the test.
    testing::LockHolder holder(path, "120");
    auto started = std::chrono::steady_clock::now();
    try {
        testing::run_async(lock_credentials(state.path()));
        ADD_FAILURE() << "acquired a held lock";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(render_chain(e),
                  "Timed out after 45 seconds waiting for another zantrove process to finish its sign-in "
                  "transaction at " +
                      path.string() + ".");
    }
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 45s);
    EXPECT_LT(waited, 60s);
    // The lock file stays, untouched.
    EXPECT_EQ(testing::read_file(path), "");
}

}  // namespace
}  // namespace zantrove
