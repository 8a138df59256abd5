// The access-token cache and the credential transaction, against the WorkOS double, the real Secret Service and
// a manual clock.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "apps/service/src/auth/session_credentials.hpp"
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
using testing::access_token_expiring_at;
using testing::AccountWorld;
using testing::kClockStart;
using testing::refresh_tokens_sent;
using testing::run_task;
using testing::token_reply;

constexpr const char* kNobody =
    "Nobody is signed in to zantrove on this machine. Sign in in the desktop app or run `zantrove login`.";
// Tests compare this text as a prefix or with the store's error appended, because the cause
// follows it after ": ".
constexpr const char* kRotationNotSaved =
    "WorkOS rotated the session, but saving its replacement credential failed. Retry to save the pending "
    "credential.";
// The expiry of tokens made by the tests: an hour after the manual clock's start.
constexpr double kHourLater = kClockStart / 1000.0 + 3600.0;

// Returns the failure's message with its causes joined by ": ", or "no failure" when the operation
// succeeds, so an unexpected success shows up in the comparison.
template <typename T>
std::string failure_of(Runtime& runtime, asio::awaitable<T> op) {
    try {
        run_task(runtime, std::move(op));
    } catch (const std::exception& e) {
        return render_chain(e);
    }
    return "no failure";
}

// Keeps the exception itself, so a test can search its chain for a SessionExpired and read the
// detail; the text alone would not show the type. A success gives a null pointer.
template <typename T>
std::exception_ptr exception_of(Runtime& runtime, asio::awaitable<T> op) {
    try {
        run_task(runtime, std::move(op));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Checks every 10 ms until the limit and once more after it, for transactions that go on after
// their caller has timed out.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// -- the expiry read from the access token --

TEST(CachedTokenFromTokens, ReadsTheExpiryFromThePayloadOnly) {
    // The expected expiry is in milliseconds while exp is in seconds, so 2 becomes 2000 and 0.5
    // becomes 500. An expected 0 means that no expiry could be read.
    struct Case {
        std::string access_token;
        double expires_at;
    };
    const std::string exp2 = "eyJleHAiOjJ9";  // {"exp":2}
    // The payload is the text between the first dot and the next one, or the end if there is no
    // second dot; the parts around it are not examined. Whitespace around the JSON is accepted.
    // Padding, characters outside the URL alphabet, a repeated exp, an exp that is not a number
    // and a payload that is not an object each give 0.
    for (const Case& c : std::vector<Case>{
             {"h.eyJleHAiOjJ9.s", 2000},
             {"h." + exp2, 2000},
             {"." + exp2 + ".x.y", 2000},
             {"h." + testing::base64url_unpadded(R"({"exp":0.5})") + ".s", 500},
             {"h." + testing::base64url_unpadded(R"(  {"sub":"u","exp":1800000000,"iat":[1]} )") + ".s",
              1'800'000'000'000},
             {"no-dots-at-all", 0},
             {"h." + exp2 + "=.s", 0},
             {"h." + exp2 + "==.s", 0},
             {"h.eyJleHAiOjJ9fQ.s", 0},  // {"exp":2}} : trailing characters
             {"h." + testing::base64url_unpadded(R"({"exp":"2"})") + ".s", 0},
             {"h." + testing::base64url_unpadded(R"({"sub":"u"})") + ".s", 0},
             {"h." + testing::base64url_unpadded(R"({"exp":2,"exp":3})") + ".s", 0},
             {"h." + testing::base64url_unpadded(R"([2])") + ".s", 0},
             {"h." + testing::base64url_unpadded(R"({"exp":null})") + ".s", 0},
             {"h.eyJleHAiOjJ9+.s", 0},   // a character of the standard alphabet
             {"h.eyJleHAiOjJ9Z.s", 0},   // a dangling character
             {"h.eyJleHAiOjJ9fR.s", 0},  // leftover bits that are not zero
             {"h..s", 0},
         }) {
        // The second argument is the refresh token that was spent to get these tokens. It is kept
        // as the pending one until the replacement has been saved.
        CachedToken cached =
            cached_token_from_tokens(Tokens{c.access_token, "rt", WorkosUser{"u", "e", {}, {}}}, "rt_old");
        EXPECT_EQ(cached.expires_at, c.expires_at) << c.access_token;
        // A token with an unreadable expiry is still cached whole; the 0 just makes it count as
        // expired.
        EXPECT_EQ(cached.access_token, c.access_token);
        EXPECT_EQ(cached.refresh_token, "rt");
        EXPECT_EQ(cached.pending_refresh_token, "rt_old");
    }
}

// -- the transaction --

class CredentialTransactionTest : public ::testing::Test {
protected:
    // Stores a refresh token and runs one transaction that caches an access token valid for an hour.
    void sign_in_through_a_refresh() {
        // The cache starts without a token for rt_1, so the transaction has to ask WorkOS.
        // Afterwards rt_2 is stored and cached, one request is on the double's log, and the access
        // token has an hour left on the manual clock.
        world_.store->set("rt_1");
        world_.workos.enqueue("/authenticate", token_reply(access_token_expiring_at(kHourLater), "rt_2"));
        EXPECT_EQ(refresh(), access_token_expiring_at(kHourLater));
    }
    // A failure is thrown into the test, so this suits transactions that should succeed;
    // failure_of and exception_of serve the others.
    std::string refresh(bool forced = false) { return run_task(runtime_, refresh_credentials(session(), forced)); }
    AuthSession session() const { return world_.session(); }
    // Looks at the shared cache directly, without running a transaction that could change it.
    std::optional<CachedToken> cached() const { return world_.cache->token; }

    Runtime runtime_{RuntimeOptions{2, 4}};
    AccountWorld world_;
};

TEST_F(CredentialTransactionTest, ReusesTheCachedTokenUntilSixtySecondsBeforeItsExpiry) {
    sign_in_through_a_refresh();
    EXPECT_EQ(world_.store->get(), "rt_2");
    EXPECT_EQ(world_.record().user, (Profile{"user_01DOUBLE", "ada@example.com", "Ada Lovelace"}));
    // The expiry is kHourLater in milliseconds: 1,800,003,600 seconds becomes 1,800,003,600,000.
    // The pending token is empty because rt_2 was saved.
    EXPECT_EQ(cached(), (CachedToken{access_token_expiring_at(kHourLater), "rt_2", std::nullopt, kHourLater * 1000}));

    // A second transaction with an hour left makes no request.
    EXPECT_EQ(refresh(), access_token_expiring_at(kHourLater));
    EXPECT_EQ(refresh_tokens_sent(world_.workos), std::vector<std::string>{"rt_1"});

    // With 60,001 ms left the token is still reused; with exactly 60,000 ms left, below, it is
    // refreshed. Reuse therefore needs more than 60 seconds.
    world_.clock->set(kHourLater * 1000 - 60'001);
    EXPECT_EQ(refresh(), access_token_expiring_at(kHourLater));
    EXPECT_EQ(refresh_tokens_sent(world_.workos).size(), 1u);

    world_.clock->set(kHourLater * 1000 - 60'000);
    // The middle part of this access token is not a readable payload, so it is cached with expiry
    // 0 and the next call has to refresh again.
    world_.workos.enqueue("/authenticate", token_reply("t3.no-expiry", "rt_3"));
    EXPECT_EQ(refresh(), "t3.no-expiry");
    EXPECT_EQ(refresh_tokens_sent(world_.workos), (std::vector<std::string>{"rt_1", "rt_2"}));
    EXPECT_EQ(world_.store->get(), "rt_3");

    // A token without a readable expiry is never reused.
    world_.workos.enqueue("/authenticate", token_reply("t4", "rt_4"));
    EXPECT_EQ(refresh(), "t4");
    // Each request carries the refresh token that the reply before it delivered, since a rotation
    // replaces the stored one every time.
    EXPECT_EQ(refresh_tokens_sent(world_.workos), (std::vector<std::string>{"rt_1", "rt_2", "rt_3"}));
}

TEST_F(CredentialTransactionTest, AForcedTransactionRefreshesAStillValidToken) {
    sign_in_through_a_refresh();
    // The cached token has an hour left, so the request below comes from the forced flag alone.
    // The reply leaves out the user.
    world_.workos.enqueue("/authenticate", token_reply("forced", "rt_3", false));
    EXPECT_EQ(refresh(true), "forced");
    EXPECT_EQ(refresh_tokens_sent(world_.workos), (std::vector<std::string>{"rt_1", "rt_2"}));
    EXPECT_EQ(world_.store->get(), "rt_3");
    // A reply without the user keeps the recorded profile.
    EXPECT_EQ(world_.record().user->id, "user_01DOUBLE");
}

TEST_F(CredentialTransactionTest, NothingStoredFailsAndEmptiesTheCache) {
    sign_in_through_a_refresh();
    // Whitespace counts as no stored sign-in, just like empty text. Each round puts a token with
    // an hour left into the cache, which would be handed out if the store were not read first.
    for (const char* stored : {"", " \t "}) {
        world_.store->set(stored);
        world_.cache->token = CachedToken{"a", "rt", std::nullopt, kHourLater * 1000};
        EXPECT_EQ(failure_of(runtime_, refresh_credentials(session(), false)), kNobody);
        EXPECT_EQ(cached(), std::nullopt);
    }

    // With a recorded rejection, the failure is SessionExpired with the recorded detail.
    update_session_file(world_.state.path(),
                        [](SessionFile& record) { save_sign_in_error(record, "invalid_grant (400 Bad Request)"); });
    // The store still holds blank text from the loop, so the recorded rejection is what turns the
    // plain failure into an expired session.
    std::exception_ptr failure = exception_of(runtime_, refresh_credentials(session(), false));
    const auto* expired = find_in_chain<SessionExpired>(failure);
    ASSERT_NE(expired, nullptr) << render_chain(failure);
    EXPECT_EQ(expired->detail(), "invalid_grant (400 Bad Request)");
    // The one request is from the sign-in at the start; none of the failures here asked WorkOS.
    EXPECT_EQ(refresh_tokens_sent(world_.workos).size(), 1u);

    // An unreadable record is that record's failure.
    testing::write_file(world_.session_toml(), "[user\n");
    // The record is needed to tell a missing sign-in from an expired one, so a parse error has to
    // surface instead of being taken for either.
    EXPECT_EQ(failure_of(runtime_, refresh_credentials(session(), false))
                  .rfind("Failed to parse zantrove session file " + world_.session_toml().string() + ".: ", 0),
              0u);
}

TEST_F(CredentialTransactionTest, ARejectedSignInIsRemovedAndRecorded) {
    world_.store->set("rt_revoked");  // unknown to the double: 400 invalid_grant
    // A profile is on record beforehand, so the test can show that a rejection adds its detail and
    // leaves the user in place.
    update_session_file(world_.state.path(), [](SessionFile& record) {
        save_signed_in_profile(record, Profile{"user_01DOUBLE", "ada@example.com", std::nullopt});
    });
    // An expiry of 0 keeps the cached token from being reused, so the transaction has to send
    // rt_revoked.
    world_.cache->token = CachedToken{"a", "rt_revoked", std::nullopt, 0};
    testing::LogCapture logs;

    std::exception_ptr failure = exception_of(runtime_, refresh_credentials(session(), false));
    const auto* expired = find_in_chain<SessionExpired>(failure);
    ASSERT_NE(expired, nullptr) << render_chain(failure);
    const std::string detail = "invalid_grant (400 Bad Request): Session has ended.";
    EXPECT_EQ(expired->detail(), detail);
    EXPECT_EQ(world_.store->get(), std::nullopt);
    EXPECT_EQ(cached(), std::nullopt);
    EXPECT_EQ(world_.record().sign_in_error, detail);
    // The user stays known after the rejection, although the credential and the cache entry are
    // gone.
    EXPECT_EQ(world_.record().user->id, "user_01DOUBLE");

    auto events = logs.events_with_message("The zantrove credential refresh failed.");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Error);
    EXPECT_EQ(events[0].target, "zantrove::auth::session");
    // The log holds the same chain the caller receives, so both can be matched when a failure is
    // looked into.
    EXPECT_EQ(events[0].text("error"), render_chain(failure));

    // Later transactions fail the same way without asking WorkOS.
    failure = exception_of(runtime_, refresh_credentials(session(), false));
    // The store is empty by now, so this failure is built from the recorded detail. The count
    // below stays at one request.
    ASSERT_NE(find_in_chain<SessionExpired>(failure), nullptr);
    EXPECT_EQ(refresh_tokens_sent(world_.workos).size(), 1u);
}

TEST_F(CredentialTransactionTest, ARejectedSignInThatCannotBeRemovedKeepsEverything) {
    world_.store->set("rt_revoked");
    CachedToken before{"a", "rt_revoked", std::nullopt, 0};
    world_.cache->token = before;
    // The removal comes before the cache and the record are touched. When it fails, all three must
    // stay as they were, so that the next transaction meets the same rejected token and can try
    // again.
    world_.store->fail_remove = true;
    EXPECT_EQ(failure_of(runtime_, refresh_credentials(session(), false)),
              "WorkOS rejected the saved sign-in, but removing the rejected credential failed.: Failed to remove "
              "the zantrove sign-in from the operating system credential store.: the test store refused to remove");
    world_.store->fail_remove = false;
    EXPECT_EQ(world_.store->get(), "rt_revoked");
    EXPECT_EQ(cached(), before);
    // No rejection is recorded while the rejected token is still stored.
    EXPECT_EQ(world_.record(), SessionFile{});
}

TEST_F(CredentialTransactionTest, OtherRefreshFailuresLeaveTheStoredTokenForTheNextTry) {
    sign_in_through_a_refresh();
    // A copy, because the cache itself may be changed by the transaction that follows.
    CachedToken before = *cached();
    for (int i = 0; i < 3; ++i)
        world_.workos.enqueue("/authenticate", {.status = 503, .body = R"({"error":"unavailable"})"});
    std::string failure = failure_of(runtime_, refresh_credentials(session(), true));
    // Looks for the status alone, so the test does not depend on the wording around it.
    EXPECT_NE(failure.find("503"), std::string::npos) << failure;
    EXPECT_EQ(world_.store->get(), "rt_2");
    EXPECT_EQ(cached(), before);
    EXPECT_EQ(world_.record().sign_in_error, std::nullopt);

    world_.workos.enqueue("/authenticate", token_reply("again", "rt_3"));
    EXPECT_EQ(refresh(true), "again");
    // The failed refresh delivered no replacement, so rt_2 is still the valid token and is sent
    // again.
    EXPECT_EQ(refresh_tokens_sent(world_.workos).back(), "rt_2");
}

TEST_F(CredentialTransactionTest, ARotationThatCouldNotBeSavedIsRepairedByTheNextTransaction) {
    sign_in_through_a_refresh();
    // WorkOS answers with rt_3, but the store refuses it. At that point rt_2 is spent and still
    // stored, and the cache is the one place that holds its replacement.
    world_.store->fail_set = true;
    world_.workos.enqueue("/authenticate", token_reply(access_token_expiring_at(kHourLater + 60), "rt_3"));
    EXPECT_EQ(failure_of(runtime_, refresh_credentials(session(), true)),
              std::string(kRotationNotSaved) +
                  ": Failed to store the zantrove sign-in in the operating system credential store.: the test "
                  "store refused to write");
    EXPECT_EQ(world_.store->get(), "rt_2");
    EXPECT_EQ(cached()->refresh_token, "rt_3");
    // The pending token names what the store still holds. The next transaction compares the two to
    // see that the rotation is its own and can be finished.
    EXPECT_EQ(cached()->pending_refresh_token, "rt_2");

    // The repair itself can fail too; the pending rotation stays.
    EXPECT_EQ(failure_of(runtime_, refresh_credentials(session(), false)).rfind(kRotationNotSaved, 0), 0u);
    EXPECT_EQ(cached()->pending_refresh_token, "rt_2");

    // Unforced and far from expiry: saved, then answered from the cache.
    world_.store->fail_set = false;
    // The repair saves rt_3 first. The expiry is an hour and a minute after the clock's start, so
    // the cached access token is then handed out without a third request.
    EXPECT_EQ(refresh(), access_token_expiring_at(kHourLater + 60));
    EXPECT_EQ(world_.store->get(), "rt_3");
    EXPECT_EQ(cached()->pending_refresh_token, std::nullopt);
    EXPECT_EQ(refresh_tokens_sent(world_.workos), (std::vector<std::string>{"rt_1", "rt_2"}));
}

TEST_F(CredentialTransactionTest, AForcedTransactionRepairsAPendingRotationBeforeRefreshing) {
    world_.store->set("rt_spent");
    // The store holds rt_spent, the same as the pending token, so this is an unfinished rotation.
    // The expiry is an hour away, which leaves the forced flag as the reason to refresh.
    world_.cache->token = CachedToken{"a", "rt_new", "rt_spent", kHourLater * 1000};
    world_.workos.enqueue("/authenticate", token_reply("after", "rt_newer"));
    EXPECT_EQ(refresh(true), "after");
    // Sending rt_spent would present a token that was already used. The repair makes rt_new the
    // current one before the request is built.
    EXPECT_EQ(refresh_tokens_sent(world_.workos), std::vector<std::string>{"rt_new"});
    EXPECT_EQ(world_.store->get(), "rt_newer");
}

TEST_F(CredentialTransactionTest, ATokenStoredByAnotherProcessReplacesTheCache) {
    sign_in_through_a_refresh();
    world_.store->set("rt_other");  // another process refreshed or signed in
    world_.workos.enqueue("/authenticate", token_reply("theirs", "rt_other_2"));
    // The cached access token has an hour left but belongs to rt_2. Because the store now holds
    // rt_other, it is not reused and the stored token is refreshed.
    EXPECT_EQ(refresh(), "theirs");
    EXPECT_EQ(refresh_tokens_sent(world_.workos).back(), "rt_other");

    // A pending rotation of ours no longer matches what is stored: dropped, not saved over their token.
    world_.cache->token = CachedToken{"a", "rt_mine", "rt_spent", kHourLater * 1000};
    world_.workos.enqueue("/authenticate", token_reply("theirs again", "rt_other_3"));
    EXPECT_EQ(refresh(), "theirs again");
    // The pending rt_spent does not match the stored rt_other_2, so rt_mine is neither saved nor
    // sent.
    EXPECT_EQ(refresh_tokens_sent(world_.workos).back(), "rt_other_2");
    EXPECT_EQ(world_.store->get(), "rt_other_3");
}

TEST_F(CredentialTransactionTest, ARecordThatCannotBeWrittenAfterARefreshKeepsTheNewTokens) {
    world_.store->set("rt_1");
    // The directory blocks the record's lock, so the transaction fails after WorkOS has already
    // replaced rt_1.
    fs::create_directories(world_.state.path() / "session.lock");
    world_.workos.enqueue("/authenticate", token_reply("new", "rt_2"));
    EXPECT_EQ(failure_of(runtime_, refresh_credentials(session(), false)).rfind("Failed to open zantrove lock ", 0),
              0u);
    // The new token is stored and cached before the record is written. In the other order, this
    // failure would lose rt_2 while rt_1 is already spent.
    EXPECT_EQ(world_.store->get(), "rt_2");
    EXPECT_EQ(cached()->refresh_token, "rt_2");
    // The rotation itself was saved, so there is nothing for a later transaction to repair.
    EXPECT_EQ(cached()->pending_refresh_token, std::nullopt);
}

TEST_F(CredentialTransactionTest, StoreAndLockFailuresLeaveEverythingAsItWas) {
    sign_in_through_a_refresh();
    CachedToken before = *cached();
    // The store is read before WorkOS is asked, so this failure costs no refresh token.
    world_.store->fail_get = true;
    EXPECT_EQ(failure_of(runtime_, refresh_credentials(session(), true)),
              "Failed to read the zantrove sign-in from the operating system credential store.: the test store "
              "refused to read");
    EXPECT_EQ(cached(), before);
    world_.store->fail_get = false;

    // The lock file exists from the first transaction and has to go before a directory can take
    // its name.
    fs::remove(world_.state.path() / "credentials.lock");
    fs::create_directory(world_.state.path() / "credentials.lock");
    EXPECT_EQ(failure_of(runtime_, refresh_credentials(session(), true))
                  .rfind("Failed to open zantrove lock " + (world_.state.path() / "credentials.lock").string(), 0),
              0u);
    EXPECT_EQ(cached(), before);
    // Still the one request of the initial sign-in: neither failure got as far as WorkOS.
    EXPECT_EQ(refresh_tokens_sent(world_.workos).size(), 1u);
}

TEST_F(CredentialTransactionTest, AnAbnormalEndOfTheTaskIsTheRefreshTasksFailure) {
    // Throws a std::logic_error instead of an Error, which is reported as a failure of the refresh
    // task with the original text as its cause.
    world_.store->fault_get = true;
    EXPECT_EQ(failure_of(runtime_, refresh_credentials(session(), false)),
              "The zantrove credential refresh task failed.: the test store broke");
}

TEST_F(CredentialTransactionTest, ACallerThatGivesUpDoesNotStopTheTransaction) {
    world_.store->set("rt_1");
    auto reply = token_reply(access_token_expiring_at(kHourLater), "rt_2");
    // The reply takes far longer than the caller's 50 ms, so the caller leaves while the request
    // is under way. Stopping the transaction there would lose the replacement for a token that
    // WorkOS has already rotated.
    reply.delay = 600ms;
    world_.workos.enqueue("/authenticate", reply);
    EXPECT_EQ(
        failure_of(runtime_, with_timeout(50ms, refresh_credentials(session(), false), "Authenticating timed out.")),
        "Authenticating timed out.");
    ASSERT_TRUE(eventually([&] { return world_.store->get() == "rt_2"; }));
    // Waited for after the store, because the record is written once the new token is stored.
    ASSERT_TRUE(eventually([&] { return world_.record().user.has_value(); }));
    // The cache holds the new token, so the next transaction needs no request.
    EXPECT_EQ(refresh(), access_token_expiring_at(kHourLater));
    EXPECT_EQ(refresh_tokens_sent(world_.workos).size(), 1u);
}

TEST_F(CredentialTransactionTest, TransactionsQueueOnTheSessionMutexAndShareOneRefresh) {
    world_.store->set("rt_1");
    auto reply = token_reply(access_token_expiring_at(kHourLater), "rt_2");
    // The delay keeps the first transaction busy while the others start, so that they have to
    // queue behind it.
    reply.delay = 200ms;
    world_.workos.enqueue("/authenticate", reply);
    std::vector<std::future<std::string>> results;
    for (int i = 0; i < 4; ++i) {
        // Each call gets a thread of its own, because refresh blocks until its transaction is
        // done.
        results.push_back(std::async(std::launch::async, [&] { return refresh(); }));
    }
    for (auto& result : results)
        EXPECT_EQ(result.get(), access_token_expiring_at(kHourLater));
    // One reply is queued for four callers. Those that waited find the new access token in the
    // cache with an hour left and hand it out without a request.
    EXPECT_EQ(refresh_tokens_sent(world_.workos).size(), 1u);
}

TEST_F(CredentialTransactionTest, ATransactionWaitsForAnotherProcessHoldingTheCredentialsLock) {
    sign_in_through_a_refresh();
    auto started = std::chrono::steady_clock::now();
    {
        testing::LockHolder holder(world_.state.path() / "credentials.lock", "0.4");
        // The cached token would be returned at once, so the time measured is the wait for the
        // lock. Even an answer from the cache is given only after the lock is held.
        EXPECT_EQ(refresh(), access_token_expiring_at(kHourLater));
    }
    // The bound lies somewhat under the 0.4 seconds of the holder, to allow for the time it
    // already held the lock when the transaction began.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 350ms);
}

TEST_F(CredentialTransactionTest, CachedExpiryAndStoredCredential) {
    // An empty cache gives no expiry at all, which differs from the 0 of a cached token whose
    // expiry cannot be read.
    EXPECT_EQ(run_task(runtime_, cached_token_expiry(session())), std::nullopt);
    EXPECT_FALSE(has_stored_credential(session()));
    world_.store->set("   ");
    // Blank text is treated as in the transaction, so both agree on whether someone is signed in.
    EXPECT_FALSE(has_stored_credential(session()));
    sign_in_through_a_refresh();
    EXPECT_TRUE(has_stored_credential(session()));
    EXPECT_EQ(run_task(runtime_, cached_token_expiry(session())), kHourLater * 1000);
    world_.store->fail_get = true;
    // A store that cannot be read is not the same as an empty one. Returning false here would show
    // the user as signed out.
    EXPECT_THROW(has_stored_credential(session()), Error);
}

TEST_F(CredentialTransactionTest, TheTokenProviderHandsOutItsOwnTokenOnceThenRunsTransactions) {
    // Nothing is stored: only the cell can answer without failing.
    auto cell = std::make_shared<TokenCell>("opening");
    EXPECT_EQ(run_task(runtime_, current_access_token(session(), cell, false)), "opening");
    // The cell gives its token away once and is then empty, so the next call goes through a
    // transaction and fails, as nothing is stored.
    EXPECT_EQ(cell->token, std::nullopt);
    EXPECT_EQ(failure_of(runtime_, current_access_token(session(), cell, false)), kNobody);

    sign_in_through_a_refresh();
    // The same empty cell now leads to the cached token of the refresh above, without another
    // request.
    EXPECT_EQ(run_task(runtime_, current_access_token(session(), cell, false)), access_token_expiring_at(kHourLater));
    EXPECT_EQ(refresh_tokens_sent(world_.workos).size(), 1u);

    // A forced call refreshes even while the cell holds a token, and empties the cell.
    auto forced_cell = std::make_shared<TokenCell>("unused");
    world_.workos.enqueue("/authenticate", token_reply("forced", "rt_3"));
    EXPECT_EQ(run_task(runtime_, current_access_token(session(), forced_cell, true)), "forced");
    // The token left in the cell is dropped unused. If it stayed, the next unforced call would
    // hand out an older token than the one just refreshed.
    EXPECT_EQ(forced_cell->token, std::nullopt);
}

TEST(AuthSessionTest, NewSessionUsesThePrivateStateFolderAndAnEmptyCache) {
    testing::TempDir home;
    const Paths paths = Paths::for_home(home.path());
    auto store = std::make_shared<testing::TestStore>();
    AuthSession session = new_auth_session("client_1", store, paths, WorkosEndpoint("https://workos.test/um"));
    EXPECT_EQ(session.client_id, "client_1");
    EXPECT_EQ(session.workos.base_url, "https://workos.test/um");
    EXPECT_EQ(session.state_dir, home.path() / ".local/state/zantrove");
    EXPECT_TRUE(fs::is_directory(session.state_dir));
    EXPECT_EQ(session.cache->token, std::nullopt);
    AuthSession copy = session;
    // Copies point to the same cache, so a token refreshed through one session is seen by the
    // others.
    EXPECT_EQ(copy.cache, session.cache);

    fs::remove_all(home.path() / ".local");
    fs::create_directories(home.path() / ".local/state");
    // The link leads to a folder that exists, so the failure below comes from the state path being
    // a symbolic link and not from a missing target.
    fs::create_symlink(home.path(), home.path() / ".local/state/zantrove");
    EXPECT_THROW(new_auth_session("client_1", store, paths, WorkosEndpoint()), Error);
}

}  // namespace
}  // namespace zantrove
