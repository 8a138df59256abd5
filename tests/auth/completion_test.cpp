// Sign-in and sign-out completion against the real Secret Service and session record.
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "apps/service/src/auth/session_completion.hpp"
#include "apps/service/src/auth/session_update.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "tests/auth/account_fixture.hpp"
#include "tests/auth/lock_holder.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AccountWorld;
using testing::run_task;
using testing::tokens_for;

const Profile kAda{"user_ada", "ada@example.com", "Ada Lovelace"};
// The name is Ada's because tokens_for fills in the same first and last name for each user; the ID
// and the email tell the two profiles apart.
const Profile kGrace{"user_grace", "grace@example.com", "Ada Lovelace"};

// Runs the operation to its end and returns the message of its failure with the causes behind it,
// joined by ": ". A success gives "no failure", so a test that expects an error shows a plain
// mismatch instead of passing.
template <typename T>
std::string failure_of(Runtime& runtime, asio::awaitable<T> op) {
    try {
        run_task(runtime, std::move(op));
    } catch (const std::exception& e) {
        return render_chain(e);
    }
    return "no failure";
}

// Polls every 10 ms for work that goes on after its caller has left. The condition is checked once
// more after the limit, so a change during the last sleep still counts.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

class CompletionTest : public ::testing::Test {
protected:
    // The access token is derived from the refresh token: "rt_a" is signed in with "at_rt_a". It
    // has no dots and so no payload to read an expiry from, which is why the tests expect a cached
    // expiry of 0.
    Profile sign_in(const std::string& user_id, const std::string& email, const std::string& refresh_token) {
        return run_task(runtime_, persist_sign_in(world_.session(),
                                                  tokens_for("at_" + refresh_token, refresh_token, user_id, email)));
    }
    // Replaces the whole record, so fields the given record leaves empty are cleared too.
    void record(const SessionFile& record) {
        update_session_file(world_.state.path(), [&](SessionFile& r) { r = record; });
    }

    Runtime runtime_{RuntimeOptions{2, 4}};
    AccountWorld world_;
};

TEST_F(CompletionTest, SignInStoresCachesAndRecordsTheUser) {
    // Starts with a workspace and a recorded rejection but no user. The sign-in must clear the
    // rejection, and it keeps the workspace because no other user is named beside it.
    record(SessionFile{std::nullopt, "ws_1", "invalid_grant (400 Bad Request)"});
    testing::LogCapture logs;
    EXPECT_EQ(sign_in("user_ada", "ada@example.com", "rt_a"), kAda);
    EXPECT_EQ(world_.store->get(), "rt_a");
    EXPECT_EQ(world_.cache->token, (CachedToken{"at_rt_a", "rt_a", std::nullopt, 0}));
    EXPECT_EQ(world_.record(), (SessionFile{kAda, "ws_1", std::nullopt}));
    auto events = logs.events_with_message("Signed in.");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Info);
    EXPECT_EQ(events[0].target, "zantrove::auth::session");
    EXPECT_EQ(events[0].text("user_id"), "user_ada");
    // Compares the full list of fields, so an email or a token added to this log event would fail
    // the test.
    EXPECT_EQ(events[0].field_names(), std::vector<std::string>{"user_id"});
}

TEST_F(CompletionTest, TheSelectedWorkspaceStaysOnlyForTheSameUser) {
    sign_in("user_ada", "ada@example.com", "rt_a");
    // The workspace is chosen after the first sign-in, so the second one has something to keep and
    // Grace's has something to drop.
    update_session_file(world_.state.path(), [](SessionFile& r) { set_session_workspace(r, "ws_ada"); });
    sign_in("user_ada", "ada@example.com", "rt_a2");
    EXPECT_EQ(world_.record().workspace_id, "ws_ada");
    sign_in("user_grace", "grace@example.com", "rt_g");
    EXPECT_EQ(world_.record(), (SessionFile{kGrace, std::nullopt, std::nullopt}));
    EXPECT_EQ(world_.store->get(), "rt_g");
}

TEST_F(CompletionTest, ASignInReplacesAPendingRotation) {
    // The cache holds rt_new, while rt_spent marks a rotation whose saving is still pending. A new
    // sign-in must drop that mark, or a later transaction could take the old rotation for
    // unfinished work.
    world_.cache->token = CachedToken{"old", "rt_new", "rt_spent", 5};
    sign_in("user_ada", "ada@example.com", "rt_a");
    EXPECT_EQ(world_.cache->token, (CachedToken{"at_rt_a", "rt_a", std::nullopt, 0}));
}

TEST_F(CompletionTest, ASignInWithoutUserOrThatCannotBeStoredChangesNothing) {
    world_.store->set("rt_before");
    record(SessionFile{kAda, "ws_1", std::nullopt});
    CachedToken cached{"at", "rt_before", std::nullopt, 0};
    world_.cache->token = cached;

    // Without a user there is no one to record, so the sign-in has to fail before the store, the
    // cache or the record is changed.
    Tokens without_user{"at_x", "rt_x", std::nullopt};
    EXPECT_EQ(failure_of(runtime_, persist_sign_in(world_.session(), without_user)),
              "WorkOS completed sign-in without returning the user.");

    world_.store->fail_set = true;
    EXPECT_EQ(failure_of(runtime_, persist_sign_in(world_.session(), tokens_for("at_x", "rt_x", "user_ada"))),
              "Failed to store the zantrove sign-in in the operating system credential store.: the test store "
              "refused to write");
    world_.store->fail_set = false;

    EXPECT_EQ(world_.store->get(), "rt_before");
    // The cache must still match the stored token; an entry for rt_x would describe a sign-in that
    // was never saved.
    EXPECT_EQ(world_.cache->token, cached);
    EXPECT_EQ(world_.record(), (SessionFile{kAda, "ws_1", std::nullopt}));
}

// The record must never name the previous user beside the new user's token, whichever step fails.
TEST_F(CompletionTest, TheStoredTokenAndTheRecordedUserNeverBelongToDifferentPeople) {
    sign_in("user_ada", "ada@example.com", "rt_a");
    update_session_file(world_.state.path(), [](SessionFile& r) { set_session_workspace(r, "ws_ada"); });
    const fs::path session_lock = world_.state.path() / "session.lock";

    // The record cannot be changed at all: nothing changes hands.
    fs::remove(session_lock);
    // A directory in place of the lock file makes opening the lock fail, which blocks each change
    // of the record while leaving it readable.
    fs::create_directory(session_lock);
    // A result of 0 from rfind with start 0 means the message begins with this text. What follows
    // it is the cause, which the test does not pin down.
    EXPECT_EQ(failure_of(runtime_, persist_sign_in(world_.session(), tokens_for("at_g", "rt_g", "user_grace")))
                  .rfind("Failed to open zantrove lock " + session_lock.string() + ".", 0),
              0u);
    EXPECT_EQ(world_.store->get(), "rt_a");
    EXPECT_EQ(world_.record().user, kAda);
    fs::remove(session_lock);

    // The new user's token cannot be stored: the previous user's token stays, and so do their record and workspace.
    world_.store->fail_set = true;
    EXPECT_EQ(failure_of(runtime_, persist_sign_in(world_.session(), tokens_for("at_g", "rt_g", "user_grace"))),
              "Failed to store the zantrove sign-in in the operating system credential store.: the test store "
              "refused to write");
    world_.store->fail_set = false;
    EXPECT_EQ(world_.store->get(), "rt_a");
    // The user and the workspace are both back as they were, although the final case below shows
    // that the record stops naming the previous user before the new token is stored.
    EXPECT_EQ(world_.record(), (SessionFile{kAda, "ws_ada", std::nullopt}));

    // The record breaks after the new token was stored: it names nobody rather than the previous user.
    world_.store->on_set = [&] {
        // Runs right after the token is stored and blocks the lock at that moment, so the earlier
        // change of the record succeeds and the one that should name the new user fails.
        fs::remove(session_lock);
        fs::create_directory(session_lock);
    };
    EXPECT_EQ(failure_of(runtime_, persist_sign_in(world_.session(), tokens_for("at_g", "rt_g", "user_grace")))
                  .rfind("Failed to open zantrove lock " + session_lock.string() + ".", 0),
              0u);
    world_.store->on_set = nullptr;
    EXPECT_EQ(world_.store->get(), "rt_g");
    // The cache follows the store even though the record could not be written, so the session goes
    // on with the token that is really stored.
    EXPECT_EQ(world_.cache->token->refresh_token, "rt_g");
    EXPECT_EQ(world_.record(), SessionFile{});
}

TEST_F(CompletionTest, SignOutForgetsEverything) {
    sign_in("user_ada", "ada@example.com", "rt_a");
    update_session_file(world_.state.path(), [](SessionFile& r) {
        set_session_workspace(r, "ws");
        save_sign_in_error(r, "x");
    });
    testing::LogCapture logs;
    run_task(runtime_, persist_sign_out(world_.session()));
    EXPECT_EQ(world_.store->get(), std::nullopt);
    EXPECT_EQ(world_.cache->token, std::nullopt);
    // The file stays in place with no content, which reads back as an empty record.
    EXPECT_EQ(testing::read_file(world_.session_toml()), "");
    auto events = logs.events_with_message("Signed out.");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "zantrove::auth::session");
    EXPECT_TRUE(events[0].fields.empty());

    // Again, with nothing stored: still a success.
    run_task(runtime_, persist_sign_out(world_.session()));
    EXPECT_EQ(logs.events_with_message("Signed out.").size(), 2u);
    // The plain message shows that the rejection recorded above is gone too; with one on record,
    // the failure would be an expired session instead.
    EXPECT_EQ(failure_of(runtime_, refresh_credentials(world_.session(), false)),
              "Nobody is signed in to zantrove on this machine. Sign in in the desktop app or run `zantrove login`.");
}

TEST_F(CompletionTest, SignOutFailuresKeepWhatTheyDidNotReach) {
    sign_in("user_ada", "ada@example.com", "rt_a");
    // Removing the stored token comes first, so when it fails the cache and the record are left
    // alone and the user still counts as signed in.
    world_.store->fail_remove = true;
    EXPECT_EQ(failure_of(runtime_, persist_sign_out(world_.session())),
              "Failed to remove the zantrove sign-in from the operating system credential store.: the test store "
              "refused to remove");
    world_.store->fail_remove = false;
    EXPECT_EQ(world_.store->get(), "rt_a");
    EXPECT_TRUE(world_.cache->token);
    EXPECT_EQ(world_.record().user, kAda);

    // Now the removal works and the record is what fails. The token and the cache entry are
    // already gone by then, and the user's name stays in the record.
    fs::remove(world_.state.path() / "session.lock");
    fs::create_directory(world_.state.path() / "session.lock");
    EXPECT_EQ(failure_of(runtime_, persist_sign_out(world_.session())).rfind("Failed to open zantrove lock ", 0), 0u);
    EXPECT_EQ(world_.store->get(), std::nullopt);
    EXPECT_EQ(world_.cache->token, std::nullopt);
    EXPECT_EQ(world_.record().user, kAda);
}

TEST_F(CompletionTest, ADroppedSignOutCompletesOnceTheCredentialsLockIsFree) {
    sign_in("user_ada", "ada@example.com", "rt_a");
    {
        // The other holder keeps the lock for longer than the 50 ms the caller waits, so the
        // caller gives up while the sign-out is still queued for the lock.
        testing::LockHolder holder(world_.state.path() / "credentials.lock", "0.5");
        EXPECT_EQ(
            failure_of(runtime_, with_timeout(50ms, persist_sign_out(world_.session()), "Signing out timed out.")),
            "Signing out timed out.");
        // Nothing may be removed before the lock is held, even though the caller has already been
        // told of a timeout.
        EXPECT_EQ(world_.store->get(), "rt_a");
    }
    EXPECT_TRUE(eventually([&] { return !world_.store->get().has_value(); }));
    // Waited for separately, because the record is cleared after the stored token is removed.
    EXPECT_TRUE(eventually([&] { return !world_.record().user.has_value(); }));
}

TEST_F(CompletionTest, AnAbnormalEndOfTheTaskIsThePersistenceTasksFailure) {
    // A std::logic_error is not an Error, so it is reported under the name of the task. The Error
    // failures in the tests above reach the caller without that prefix.
    world_.store->on_set = [] { throw std::logic_error("the test store broke"); };
    EXPECT_EQ(failure_of(runtime_, persist_sign_in(world_.session(), tokens_for("at", "rt_2", "user_ada"))),
              "The zantrove sign-in persistence task failed.: the test store broke");
    world_.store->on_set = nullptr;
    world_.store->fault_remove = true;
    EXPECT_EQ(failure_of(runtime_, persist_sign_out(world_.session())),
              "The zantrove sign-out persistence task failed.: the test store broke");
}

}  // namespace
}  // namespace zantrove
