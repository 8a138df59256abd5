// The authenticated Convex connection against the WorkOS and Convex doubles, the real Secret Service and a manual
// clock.
#include "apps/service/src/account/connection.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/settings.hpp"
#include "tests/auth/account_fixture.hpp"
#include "tests/doubles/convex/convex_double.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using testing::access_token_expiring_at;
using testing::ConvexDouble;
using testing::ConvexReply;
using testing::kClockStart;
using testing::refresh_tokens_sent;
using testing::run_task;
using testing::token_reply;

constexpr const char* kRenewalWarning = "Could not renew the zantrove sign-in; retrying.";
// The manual clock counts in milliseconds, while token expiries are given in Unix seconds.
constexpr double kStartSeconds = kClockStart / 1000.0;

// A reply to users:me that is not null, which makes the user known, so the opening has no need of
// users:ensureMe.
Json user_record() {
    return Json{{"id", "u1"}, {"email", "ada@example.com"}, {"billing", Json{{"plan", "trial"}, {"granted", false}}}};
}

// Polls every 5 ms on the real clock, since the watched state changes on other threads while the
// manual clock stands still. The check after the loop catches a condition that came true during
// the last pause.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

// Binds to port 0 of the loopback address, which makes the system pick a free port, reads the
// number back and closes the socket. Nothing listened on it, so a connection to that port is
// refused.
std::uint16_t unused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(ConvexDeploymentUrl, TrimsTheVariableOrFallsBackToTheBuiltInAddress) {
    const Settings settings = built_in_settings();
    const std::string built_in = settings.convex_url;
    struct Case {
        const char* value;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {nullptr, built_in},
             {"  https://happy-otter-1.convex.cloud///  ", "https://happy-otter-1.convex.cloud"},
             {"///", built_in},
             {" \t ", built_in},
             {"\xff", built_in},
             {"https://x.convex.cloud/ /", "https://x.convex.cloud/ "},
         }) {
        std::map<std::string, std::string> variables;
        // A null value means an unset variable, so the name stays out of the map instead of being
        // stored with an empty text.
        if (c.value) variables.emplace("ZANTROVE_CONVEX_URL", c.value);
        EXPECT_EQ(convex_deployment_url(settings, testing::environment_of(variables)), c.expected)
            << (c.value ? c.value : "(unset)");
    }
}

// Fixture that opens a connection with the WorkOS double as the source of tokens and the Convex
// double as the deployment. The renewal task sleeps on the manual clock of `world_`, so the tests
// move it from pass to pass by advancing that clock and waiting for its next sleep.
class AccountConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The opening sends rt_1; the replies that the tests queue then rotate it to rt_2, rt_3
        // and so on.
        world_.store->set("rt_1");
        convex_.on("users:me", ConvexReply::of(user_record()));
        convex_.on("users:ensureMe", ConvexReply::of("created"));
    }
    // Ends the renewal task's work while the runtime, the clock and both doubles are still alive.
    void TearDown() override { connection_.reset(); }

    // With backoffs of 10 to 50 ms a reconnect costs a test next to no time.
    static ConvexClientOptions fast_options() {
        ConvexClientOptions options;
        options.initial_backoff = 10ms;
        options.max_backoff = 50ms;
        return options;
    }
    AccountConnection connect() {
        return run_task(runtime_, connect_account(world_.session(), deployment_url_, fast_options()));
    }
    // Returns the message and its causes joined with ": ", so that one comparison covers the whole
    // chain. A successful opening gives a text that none of the expected failures equals.
    std::string failure_of_connect() {
        try {
            connect();
        } catch (const std::exception& e) {
            return render_chain(e);
        }
        return "no failure";
    }
    // Opens with a token that expires at `expiry` (Unix seconds).
    void open_with_token_expiring_at(double expiry) {
        // The reply has to be queued before connecting, because the opening itself makes the
        // request that takes it.
        world_.workos.enqueue("/authenticate", token_reply(access_token_expiring_at(expiry), "rt_2"));
        connection_.emplace(connect());
    }
    std::vector<std::string> authenticated_tokens() const {
        std::vector<std::string> tokens;
        for (const auto& authentication : convex_.authentications())
            tokens.push_back(authentication.token);
        return tokens;
    }
    // Waits for the renewal task's next sleep (the n-th in all) and checks its length.
    void expect_sleep(std::size_t n, Duration length) {
        // Both conditions are needed: the count shows that the n-th sleep has begun, and the one
        // sleeper shows that the task is waiting now, so an advance() after this call cannot run
        // ahead of it. A failed ASSERT leaves this helper, not the calling test.
        ASSERT_TRUE(eventually([&] { return world_.clock->sleeps().size() == n && world_.clock->sleepers() == 1; }))
            << "sleeps: " << world_.clock->sleeps().size();
        EXPECT_EQ(world_.clock->sleeps().back(), length) << "sleep " << n;
    }

    // Members are destroyed in reverse order, so the connection goes before the doubles and the
    // runtime it uses. `deployment_url_` has to follow `convex_`, from which it is initialized.
    Runtime runtime_{RuntimeOptions{2, 4}};
    testing::AccountWorld world_;
    ConvexDouble convex_;
    std::string deployment_url_ = convex_.url();
    std::optional<AccountConnection> connection_;
};

TEST_F(AccountConnectionTest, AKnownUserIsNotEnsuredAgain) {
    open_with_token_expiring_at(kStartSeconds + 3600);
    EXPECT_EQ(convex_.calls_to("users:me").size(), 1u);
    EXPECT_TRUE(convex_.calls_to("users:ensureMe").empty());
    // The id "u1" of the users:me record is not what fills user_id; with this token it stays
    // empty.
    EXPECT_EQ(connection_->user_id, "");
    // The client authenticated with the opening token, which its provider handed out without a second transaction.
    ASSERT_TRUE(eventually([&] { return !convex_.authentications().empty(); }));
    EXPECT_EQ(authenticated_tokens(), std::vector<std::string>{access_token_expiring_at(kStartSeconds + 3600)});
    EXPECT_EQ(refresh_tokens_sent(world_.workos), std::vector<std::string>{"rt_1"});
    EXPECT_EQ(convex_.calls_to("users:me")[0].token, access_token_expiring_at(kStartSeconds + 3600));
}

TEST_F(AccountConnectionTest, AnUnknownUserIsEnsuredOnce) {
    // A null reply means that Convex has no record of the user yet, which makes the opening call
    // users:ensureMe. users:me is not asked again afterwards.
    convex_.on("users:me", ConvexReply::of(nullptr));
    open_with_token_expiring_at(kStartSeconds + 3600);
    EXPECT_EQ(convex_.calls_to("users:me").size(), 1u);
    auto ensured = convex_.calls_to("users:ensureMe");
    ASSERT_EQ(ensured.size(), 1u);
    EXPECT_EQ(ensured[0].type, ConvexCallKind::action);
}

TEST_F(AccountConnectionTest, AFailedOpeningLeavesNothingRunning) {
    convex_.on("users:me", ConvexReply::of(nullptr));
    // The opening fails at its last call, when the client is already connected and the renewal
    // task exists.
    convex_.on("users:ensureMe", ConvexReply::error("no organization"));
    world_.workos.enqueue("/authenticate", token_reply(access_token_expiring_at(kStartSeconds + 3600), "rt_2"));
    EXPECT_EQ(failure_of_connect(), "Convex function users:ensureMe failed: no organization");
    // The renewal task held the last client handle: the connection ends only once the task has stopped.
    EXPECT_TRUE(convex_.wait_until([&] { return convex_.open_connections() == 0; }, 5s));
    EXPECT_EQ(convex_.calls_to("users:me").size(), 1u);

    // The second opening fails one step earlier, at users:me, and must clean up just the same.
    convex_.on("users:me", ConvexReply::error("broken"));
    EXPECT_EQ(failure_of_connect(), "Convex function users:me failed: broken");
    EXPECT_TRUE(convex_.wait_until([&] { return convex_.open_connections() == 0; }, 5s));
}

TEST_F(AccountConnectionTest, NothingIsOpenedWithoutAnAccessToken) {
    // With an empty store the failure comes before any contact with Convex, as the count of
    // connections below confirms.
    world_.store->remove();
    EXPECT_EQ(failure_of_connect(),
              "Could not authenticate the zantrove Convex connection.: Nobody is signed in to zantrove on this "
              "machine. Sign in in the desktop app or run `zantrove login`.");
    EXPECT_EQ(convex_.connections(), 0u);
}

TEST_F(AccountConnectionTest, AnUnreachableDeploymentIsNamed) {
    // The port refuses connections. The cause at the end of the message comes from the system, so
    // only the part before it is compared.
    std::string address = "http://127.0.0.1:" + std::to_string(unused_port());
    deployment_url_ = address;
    world_.workos.enqueue("/authenticate", token_reply(access_token_expiring_at(kStartSeconds + 3600), "rt_2"));
    std::string failure = failure_of_connect();
    EXPECT_EQ(failure.rfind("Failed to connect to Convex deployment " + address + ".: ", 0), 0u) << failure;
}

TEST_F(AccountConnectionTest, RenewsOnceThirtySecondsBeforeTheExpiryThenPauses) {
    open_with_token_expiring_at(kStartSeconds + 600);
    world_.workos.enqueue("/authenticate", token_reply(access_token_expiring_at(kStartSeconds + 3600), "rt_3"));
    // Wakes every 30 s without renewing until 30 s before the expiry ...
    for (std::size_t n = 1; n <= 19; ++n) {
        expect_sleep(n, 30s);
        EXPECT_EQ(refresh_tokens_sent(world_.workos).size(), 1u);
        // 19 advances of 30 s reach 570 s, which is the 600 s of the token less the margin of 30
        // s. The pass after the last of them renews, and sleep 20 is the pause that follows.
        world_.clock->advance(30s);
    }
    // ... then renews once and pauses 30 s.
    expect_sleep(20, 30s);
    // The opening's reply replaced rt_1 with rt_2, so the renewal must send rt_2.
    EXPECT_EQ(refresh_tokens_sent(world_.workos), (std::vector<std::string>{"rt_1", "rt_2"}));
    // Renewing the token is not enough: the open client has to authenticate again with the new
    // one.
    ASSERT_TRUE(eventually([&] { return authenticated_tokens().size() == 2; }));
    EXPECT_EQ(authenticated_tokens().back(), access_token_expiring_at(kStartSeconds + 3600));
    world_.clock->advance(30s);
    expect_sleep(21, 30s);
    EXPECT_EQ(refresh_tokens_sent(world_.workos).size(), 2u);

    // A sleep towards a target less than 30 s away is only as long as needed.
    world_.clock->set(kClockStart + (3600 - 30 - 12.5) * 1000);
    // The next renewal is due at 3600 - 30 = 3570 s and the clock stands at 3557.5 s, which leaves
    // 12.5 s.
    expect_sleep(22, 12500ms);
}

TEST_F(AccountConnectionTest, FailedRenewalsWarnEvery30SecondsUntilTheConnectionIsDropped) {
    testing::LogCapture logs;
    open_with_token_expiring_at(kStartSeconds + 600);
    expect_sleep(1, 30s);
    world_.store->remove();  // the saved credential is gone
    // Jumps to 600 - 30 = 570 s, the moment the renewal is due, so the sleeping task wakes
    // straight into a renewal that cannot succeed.
    world_.clock->set(kClockStart + 570'000);
    for (std::size_t n = 1; n <= 3; ++n) {
        // A failed pass warns first and then sleeps, so warning n is there once sleep n + 1 has
        // begun.
        expect_sleep(1 + n, 30s);
        auto warnings = logs.events_with_message(kRenewalWarning);
        ASSERT_EQ(warnings.size(), n);
        EXPECT_EQ(warnings.back().level, log::Level::Warn);
        EXPECT_EQ(warnings.back().target, "zantrove::convex");
        EXPECT_EQ(warnings.back().text("error"),
                  "Nobody is signed in to zantrove on this machine. Sign in in the desktop app or run `zantrove "
                  "login`.");
        world_.clock->advance(30s);
    }
    expect_sleep(5, 30s);
    // The advance at the end of the third round set off a fourth attempt.
    EXPECT_EQ(logs.events_with_message(kRenewalWarning).size(), 4u);

    connection_.reset();
    ASSERT_TRUE(eventually([&] { return world_.clock->sleepers() == 0; }));
    // Nobody sleeps on the clock any more. A task that had survived would warn or sleep again
    // within this hour, which the last two checks would show.
    world_.clock->advance(3600s);
    EXPECT_TRUE(convex_.wait_until([&] { return convex_.open_connections() == 0; }, 5s));
    EXPECT_EQ(logs.events_with_message(kRenewalWarning).size(), 4u);
    EXPECT_EQ(world_.clock->sleeps().size(), 5u);
}

TEST_F(AccountConnectionTest, ATokenWithoutReadableExpiryIsRenewedOnEveryPass) {
    // No expiry can be read from these tokens, so the task treats them as due: it renews before
    // its first sleep and again after the pause. The pause of 30 s is what keeps it from asking
    // WorkOS without end.
    world_.workos.enqueue("/authenticate", token_reply("opaque-1", "rt_2"));
    world_.workos.enqueue("/authenticate", token_reply("opaque-2", "rt_3"));
    world_.workos.enqueue("/authenticate", token_reply("opaque-3", "rt_4"));
    connection_.emplace(connect());
    expect_sleep(1, 30s);
    EXPECT_EQ(refresh_tokens_sent(world_.workos), (std::vector<std::string>{"rt_1", "rt_2"}));
    world_.clock->advance(30s);
    expect_sleep(2, 30s);
    EXPECT_EQ(refresh_tokens_sent(world_.workos), (std::vector<std::string>{"rt_1", "rt_2", "rt_3"}));
}

TEST_F(AccountConnectionTest, DroppingTheConnectionWhileItRenewsStopsTheTaskQuietly) {
    testing::LogCapture logs;
    open_with_token_expiring_at(kStartSeconds + 600);
    expect_sleep(1, 30s);
    auto slow = token_reply(access_token_expiring_at(kStartSeconds + 3600), "rt_3");
    // Holds the transaction open long enough for the connection to be dropped in the middle of it.
    slow.delay = 500ms;
    world_.workos.enqueue("/authenticate", slow);
    world_.clock->set(kClockStart + 570'000);
    // The first request was the opening's, so the second one is the renewal, now waiting for its
    // slow reply.
    ASSERT_TRUE(eventually([&] { return world_.workos.requests().size() == 2; }));
    connection_.reset();
    EXPECT_TRUE(convex_.wait_until([&] { return convex_.open_connections() == 0; }, 5s));
    // The transaction still completes and saves the rotated token; the task neither warns nor sleeps again.
    ASSERT_TRUE(eventually([&] { return world_.store->get() == "rt_3"; }));
    // Gives a task that had wrongly gone on some real time to warn or sleep before its silence is
    // checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(logs.events_with_message(kRenewalWarning).empty());
    EXPECT_EQ(world_.clock->sleeps().size(), 1u);
}

}  // namespace
}  // namespace zantrove
