// The account step against the WorkOS and Convex doubles and the real Secret Service: the one slot, its reuse and
// replacement of the connection, and its three limits (shortened here; the real ones are 15 s each).
#include "desktop/src/account_step.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packages/base/src/task.hpp"
#include "tests/desktop_account/account_step_fixture.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using desktop::AccountStepLimits;

TEST_F(AccountStepTest, TheConnectionIsOpenedOnceAndReusedForTheSameUser) {
    answer_refresh("rt_2");
    auto slot = make_slot();
    EXPECT_EQ(step(*slot), "");
    EXPECT_EQ(step(*slot), "");
    // Both probes went over connection 1. users:me is asked when a connection is opened, not for
    // each step, so it was called once.
    EXPECT_EQ(probe_connections(), (std::vector<std::uint64_t>{1, 1}));
    EXPECT_EQ(convex_.calls_to("users:me").size(), 1u);
}

TEST_F(AccountStepTest, ASecondStepWaitsUntilTheFirstHasItsBackendResult) {
    answer_refresh("rt_2");
    auto slot = make_slot();
    EXPECT_EQ(step(*slot), "");  // connected
    // The delay keeps the first step inside its backend call while the second is started; without
    // exclusion the second would note its start before the first one's end.
    convex_.enqueue(kProbe, ConvexReply::of("slow").after(400ms));

    // The steps run on the runtime's executor and not on the test's thread, so the notes are
    // guarded by a mutex, and shared ownership keeps both objects alive for the copies of the
    // lambda.
    auto order = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    auto note = [order, mutex](std::string what) {
        std::lock_guard lock(*mutex);
        order->push_back(std::move(what));
    };
    auto traced = [note](std::string name) {
        return [note, name](const ConvexClient& client) -> asio::awaitable<int> {
            note(name + " starts");
            co_await probe(client);
            note(name + " ends");
            co_return 0;
        };
    };
    auto first = spawn_detached(runtime_.executor(), slot->with_account(world_.session(), traced("first")));
    // Two calls are the connecting step's probe and that of the first traced step. From then on
    // the first step holds the slot, so the second is bound to wait.
    ASSERT_TRUE(convex_.wait_until([&] { return convex_.calls_to(kProbe).size() == 2; }, 10s));
    auto second = spawn_detached(runtime_.executor(), slot->with_account(world_.session(), traced("second")));
    run_task(runtime_, first.result());
    run_task(runtime_, second.result());
    EXPECT_EQ(*order, (std::vector<std::string>{"first starts", "first ends", "second starts", "second ends"}));
    EXPECT_EQ(convex_.connections(), 1u);
}

TEST_F(AccountStepTest, AFailedRefreshEmptiesTheSlot) {
    answer_refresh("rt_2");
    auto slot = make_slot();
    EXPECT_EQ(step(*slot), "");
    world_.store->remove();
    // Both the stored and the cached token have to go: earlier steps show that a cached access
    // token serves a step without a new refresh.
    forget_cached_token();
    EXPECT_EQ(step(*slot),
              "Nobody is signed in to zantrove on this machine. Sign in in the desktop app or run `zantrove login`.");

    // Signed in again: the dropped connection is not reused.
    world_.store->set("rt_3");
    answer_refresh("rt_4");
    EXPECT_EQ(step(*slot), "");
    // The failed step sent no probe, and the one after the new sign-in went over connection 2.
    EXPECT_EQ(probe_connections(), (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(AccountStepTest, ASessionRecordWithoutProfileFailsAndKeepsTheConnection) {
    answer_refresh("rt_2");
    auto slot = make_slot();
    EXPECT_EQ(step(*slot), "");
    set_profile_id("");
    EXPECT_EQ(step(*slot), "The saved zantrove sign-in has no profile; sign in again.");
    // This is the id the profile had before it was removed; any other would count as another user
    // and open a new connection.
    set_profile_id("user_01DOUBLE");
    EXPECT_EQ(step(*slot), "");
    // Three steps but two probes: the step without a profile failed before its backend call, and
    // unlike a failed refresh it left connection 1 in the slot.
    EXPECT_EQ(probe_connections(), (std::vector<std::uint64_t>{1, 1}));
}

TEST_F(AccountStepTest, AnotherUsersProfileGetsANewConnection) {
    answer_refresh("rt_2");
    auto slot = make_slot();
    EXPECT_EQ(step(*slot), "");
    set_profile_id("USER_01DOUBLE");  // ids differ in letter case only: another user
    EXPECT_EQ(step(*slot), "");
    EXPECT_EQ(probe_connections(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(convex_.calls_to("users:me").size(), 2u);
}

TEST_F(AccountStepTest, ARefreshThatOutlastsItsLimitFailsAndCompletesInTheBackground) {
    answer_refresh("rt_2", 1500ms);
    AccountStepLimits limits;
    // The answer takes 1500 ms, so the step gives up with about 1200 ms of the refresh still to
    // run.
    limits.refresh = 300ms;
    auto slot = make_slot(limits);
    EXPECT_EQ(step(*slot),
              "Authenticating the zantrove account timed out after 15 seconds; the credential "
              "transaction is still completing safely.");
    // The transaction finishes on its own and stores the rotated token; the next step needs no WorkOS request.
    ASSERT_TRUE(convex_.wait_until([&] { return world_.store->get() == std::optional<std::string>("rt_2"); }, 10s));
    EXPECT_EQ(step(*slot), "");
    // One refresh served both steps: the second used what the first had left running.
    EXPECT_EQ(refresh_tokens_sent(world_.workos).size(), 1u);
}

TEST_F(AccountStepTest, AConnectionThatOutlastsItsLimitLeavesTheSlotEmpty) {
    answer_refresh("rt_2");
    convex_.enqueue("users:me", ConvexReply::hold());
    AccountStepLimits limits;
    limits.connect = 300ms;
    auto slot = make_slot(limits);
    EXPECT_EQ(step(*slot), "Connecting to zantrove timed out.");
    EXPECT_EQ(step(*slot), "");
    // The first step ran out of time on users:me, so connection 1 never carried a probe. The
    // second step opened connection 2 instead of taking up the unfinished one.
    EXPECT_EQ(probe_connections(), (std::vector<std::uint64_t>{2}));
}

TEST_F(AccountStepTest, ABackendCallThatOutlastsItsLimitKeepsTheConnection) {
    answer_refresh("rt_2");
    convex_.enqueue(kProbe, ConvexReply::hold());
    AccountStepLimits limits;
    limits.call = 300ms;
    auto slot = make_slot(limits);
    EXPECT_EQ(step(*slot), "The zantrove request timed out.");
    EXPECT_EQ(step(*slot), "");
    // The probe that timed out is counted too, as it had reached the backend. Both are on
    // connection 1, so running out of the call limit does not empty the slot.
    EXPECT_EQ(probe_connections(), (std::vector<std::uint64_t>{1, 1}));
    EXPECT_EQ(convex_.connections(), 1u);
}

TEST_F(AccountStepTest, AStepAbandonedByItsCallerReleasesTheSlot) {
    answer_refresh("rt_2");
    convex_.enqueue(kProbe, ConvexReply::hold());
    auto slot = make_slot();
    auto abandoned = spawn_detached(runtime_.executor(), slot->with_account(world_.session(), probe));
    // Waits for the probe to arrive, so that the abort hits a step that holds the slot and not one
    // still on its way to it.
    ASSERT_TRUE(convex_.wait_until([&] { return convex_.calls_to(kProbe).size() == 1; }, 10s));
    abandoned.abort();
    // Waiting for the aborted task also makes sure it has ended before the next step asks for the
    // slot.
    EXPECT_THROW(run_task(runtime_, abandoned.result()), TaskAborted);
    EXPECT_EQ(step(*slot), "");
    EXPECT_EQ(probe_connections(), (std::vector<std::uint64_t>{1, 1}));
}

TEST_F(AccountStepTest, TheBackendCallsOwnFailurePassesUnchanged) {
    answer_refresh("rt_2");
    convex_.enqueue(kProbe, ConvexReply::error("Personal workspaces cannot have additional members."));
    auto slot = make_slot();
    // The prefix comes from the fixture's probe; the step adds no link of its own to the chain.
    EXPECT_EQ(step(*slot), "Convex function probe:ping failed: Personal workspaces cannot have additional members.");
    EXPECT_EQ(step(*slot), "");
    EXPECT_EQ(probe_connections(), (std::vector<std::uint64_t>{1, 1}));
}

}  // namespace
}  // namespace zantrove::testing
