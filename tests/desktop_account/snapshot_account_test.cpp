// The dashboard's account section from the real Secret Service and session record.
#include <filesystem>

#include <gtest/gtest.h>

#include "apps/service/src/auth/session_update.hpp"
#include "desktop/src/snapshot.hpp"
#include "desktop/src/snapshot_json.hpp"
#include "packages/base/src/json_write.hpp"
#include "packages/base/src/runtime.hpp"
#include "tests/auth/account_fixture.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove::desktop {
namespace {

namespace fs = std::filesystem;

const Profile kAda{"user_ada", "ada@example.com", "Ada Lovelace"};
const Profile kGrace{"user_grace", "grace@example.com", std::nullopt};

class AccountSummaryTest : public ::testing::Test {
protected:
    // Overwrites the whole record, so nothing of an earlier case's user, workspace or rejection is
    // left over for the next one.
    void record(const SessionFile& record) {
        update_session_file(world_.state.path(), [&](SessionFile& r) { r = record; });
    }
    std::string summary_text() { return json::write_compact(account_summary_json(load_account_summary(session()))); }
    AuthSession session() const { return world_.session(); }

    Runtime runtime_{RuntimeOptions{2, 2}};
    testing::AccountWorld world_;
};

TEST_F(AccountSummaryTest, FromTheStoredTokenAndTheRecord) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        // The values are, in order, the user, the workspace and the last rejection by WorkOS; an
        // empty record has none of them.
        SessionFile record;
        // One of the texts needs the js delimiter, because its JSON contains a closing parenthesis
        // followed by a quote, which would end a plain raw string.
        std::string json;
    };
    // The stored token decides which part of the record counts. Without one the user stays null,
    // even with Ada recorded, and a recorded rejection becomes the error. With one the user is
    // shown and an old rejection is ignored. A blank token counts as none.
    for (const Case& c : std::vector<Case>{
             {"nobody", std::nullopt, {}, R"({"configured":true,"user":null,"error":null})"},
             {"nobody, a workspace left behind",
              std::nullopt,
              {kAda, "ws", std::nullopt},
              R"({"configured":true,"user":null,"error":null})"},
             {"expired",
              std::nullopt,
              {kAda, std::nullopt, "invalid_grant (400 Bad Request)"},
              R"({"configured":true,"user":null,"error":"The zantrove sign-in has expired; sign in again. WorkOS )"
              R"js(said: invalid_grant (400 Bad Request)"})js"},
             {"blank secret counts as nothing stored",
              " ",
              {std::nullopt, std::nullopt, "gone"},
              R"({"configured":true,"user":null,"error":"The zantrove sign-in has expired; sign in again. WorkOS )"
              R"(said: gone"})"},
             {"signed in",
              "rt",
              {kAda, "ws", std::nullopt},
              R"({"configured":true,"user":{"id":"user_ada","email":"ada@example.com","name":"Ada Lovelace"},)"
              R"("error":null})"},
             {"signed in, without a name",
              "rt",
              {kGrace, std::nullopt, std::nullopt},
              R"({"configured":true,"user":{"id":"user_grace","email":"grace@example.com","name":null},)"
              R"("error":null})"},
             {"signed in, an old rejection still recorded",
              "rt",
              {kAda, std::nullopt, "old"},
              R"({"configured":true,"user":{"id":"user_ada","email":"ada@example.com","name":"Ada Lovelace"},)"
              R"("error":null})"},
             {"signed in, no user recorded", "rt", {}, R"({"configured":true,"user":null,"error":null})"},
         }) {
        SCOPED_TRACE(c.name);
        if (c.stored) {
            world_.store->set(*c.stored);
        } else {
            // The cases share one store, so the token of an earlier case has to be removed
            // explicitly.
            world_.store->remove();
        }
        record(c.record);
        EXPECT_EQ(summary_text(), c.json);
    }
}

TEST_F(AccountSummaryTest, ReadFailuresBecomeTheError) {
    // The table header is not closed, so the file exists but is not valid TOML.
    testing::write_file(world_.session_toml(), "[user\n");
    std::string parse_failure = "Failed to parse zantrove session file " + world_.session_toml().string() + ".: ";
    // Nothing stored: the record is read for signInError.
    AccountSummary summary = load_account_summary(session());
    EXPECT_TRUE(summary.configured);
    EXPECT_EQ(summary.user, std::nullopt);
    ASSERT_TRUE(summary.error);
    // rfind from position 0 tests for a prefix; what follows it is the parser's own wording, which
    // is not pinned.
    EXPECT_EQ(summary.error->rfind(parse_failure, 0), 0u) << *summary.error;
    // The same failure that load_account_summary turns into its error field leaves this function
    // as an exception.
    EXPECT_THROW(sign_in_expired_text(session()), Error);

    // Stored: the record is read for the user.
    world_.store->set("rt");
    summary = load_account_summary(session());
    EXPECT_EQ(summary.user, std::nullopt);
    ASSERT_TRUE(summary.error);
    EXPECT_EQ(summary.error->rfind(parse_failure, 0), 0u) << *summary.error;
    // With a token stored there is no expired sign-in to report, so the result is empty although
    // the record is still unreadable.
    EXPECT_EQ(sign_in_expired_text(session()), std::nullopt);

    // The session file is still broken, yet the error names the credential store: a token that
    // cannot be read ends the load before the record matters.
    world_.store->fail_get = true;
    EXPECT_EQ(summary_text(),
              R"({"configured":true,"user":null,"error":"Failed to read the zantrove sign-in from the operating )"
              R"(system credential store.: the test store refused to read"})");
}

// A rejected refresh reaches the dashboard as the expired-sign-in text.
TEST_F(AccountSummaryTest, ShowsARejectionRecordedByTheTransaction) {
    world_.store->set("rt_revoked");
    // The record starts without a rejection, so the one shown below can only come from the
    // refresh.
    record({kAda, "ws", std::nullopt});
    EXPECT_THROW(testing::run_task(runtime_, refresh_credentials(session(), false)), SessionExpired);
    // A null user with an error is what the table above gives when no token is stored, so the
    // rejected refresh has also taken rt_revoked out of the store.
    EXPECT_EQ(summary_text(), R"({"configured":true,"user":null,"error":"The zantrove sign-in has expired; sign in )"
                              R"(again. WorkOS said: invalid_grant (400 Bad Request): Session has ended."})");
}

}  // namespace
}  // namespace zantrove::desktop
