// The sign-in, sign-out, start-at-login and link commands as the page calls them, against the WorkOS double, the
// real Secret Service and the daemon double.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/sign_in.hpp"
#include "packages/platform/src/login_item.hpp"
#include "tests/desktop_commands/command_fixture.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using desktop::ControllerStatus;

// Whether the condition holds within the limit.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    // The steady clock keeps this limit independent of the test clock that the cases set. The
    // condition is checked before the time, so it is evaluated at least once and a condition that
    // comes true during the last sleep still counts.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

ScriptedReply device_reply(const Json& body, std::uint16_t status = 200) {
    return ScriptedReply{status, body.dump(), {{"Content-Type", "application/json"}}};
}

// Both numbers are taken as Json so that a case can also send a wrong type, such as the text
// "300".
Json device_body(const Json& expires_in, const Json& interval) {
    return Json{{"device_code", "dev_A"},
                {"user_code", "ABCD-EFGH"},
                {"verification_uri", "https://auth.example.com/device"},
                {"verification_uri_complete", "https://auth.example.com/device?code=ABCD-EFGH"},
                {"expires_in", expires_in},
                {"interval", interval}};
}

ScriptedReply workos_error(std::uint16_t status, const Json& body) {
    return ScriptedReply{status, body.dump(), {{"Content-Type", "application/json"}}};
}

// Adds direct access to the pending sign-in, which the page never sees in full, and counts of the
// requests WorkOS received. Tests combine the two to tell a poll that asked WorkOS from one that
// answered by itself.
class SignInCommandsTest : public CommandsTest {
protected:
    // Reads the slot on the application's runtime without going through a command, so looking at
    // it does not change it. Empty when no sign-in is pending.
    std::optional<desktop::PendingSignIn> pending() {
        return run_task(app_.runtime(), desktop::read_pending_sign_in(state_->sign_in));
    }
    // A pending sign-in through the command, with the double's own device code.
    std::string start_sign_in() {
        // No reply is queued here, so the double answers by itself. A rejected start is reported,
        // and value() then throws if the slot is empty, which ends the test there.
        const Reply reply = call("sign_in_start");
        EXPECT_FALSE(reply.rejected) << reply.text;
        return pending().value().device_code;
    }
    // Counts from the start of the test, so a test with several rounds takes the count before its
    // call and compares with that. The path is given without the /user_management prefix.
    std::size_t requests_to(const std::string& path) {
        std::size_t count = 0;
        for (const RecordedRequest& request : world_.workos.requests())
            count += request.path() == "/user_management" + path ? 1 : 0;
        return count;
    }
    // A complete sign-in as WorkOS would answer it, with one listed workspace.
    void answer_tokens(std::chrono::milliseconds delay = 0ms) {
        // The delay holds WorkOS's reply back, which gives a test time to act while a poll is
        // waiting for it.
        ScriptedReply reply = token_reply(access_token_expiring_at(kClockStart / 1000.0 + 3600), "rt_new");
        reply.delay = delay;
        world_.workos.enqueue("/authenticate", reply);
        convex_.on("workspaces:listMine", ConvexReply::of(workspace_page(Json::array({listed_workspace("ws_1")}))));
    }
};

TEST_F(SignInCommandsTest, StartAnswersTheSignInWithoutTheDeviceCode) {
    struct Case {
        const char* name;
        double now;
        Json expires_in;
        Json interval;
        double expires_at;
        std::uint64_t answered_interval;
    };
    // The deadline is the clock plus expires_in in milliseconds, with fractions kept:
    // 1'700'000'000'000.5 plus 600 s gives 1'700'000'600'000.5. An interval of 0 is raised to 1. A
    // lifetime above 4'294'967'295 s is cut to that value, so the last two cases share one
    // deadline.
    const std::vector<Case> cases = {
        {"half millisecond", 1'700'000'000'000.5, 600, 5, 1'700'000'600'000.5, 5},
        {"interval 0", kClockStart, 300, 0, kClockStart + 300'000, 1},
        {"at the cap", kClockStart, 4'294'967'295ull, 1, kClockStart + 4'294'967'295'000.0, 1},
        {"above the cap", kClockStart, 4'294'967'296ull, 1, kClockStart + 4'294'967'295'000.0, 1},
    };
    for (const Case& c : cases) {
        // The clock has to be set before the call, since the deadline is worked out from it.
        world_.clock->set(c.now);
        world_.workos.enqueue("/authorize/device", device_reply(device_body(c.expires_in, c.interval)));
        const Reply reply = call("sign_in_start");
        ASSERT_FALSE(reply.rejected) << c.name << ' ' << reply.text;
        const Json expected = {{"userCode", "ABCD-EFGH"},
                               {"verificationUri", "https://auth.example.com/device"},
                               {"verificationUriComplete", "https://auth.example.com/device?code=ABCD-EFGH"},
                               {"expiresAt", c.expires_at},
                               {"interval", c.answered_interval}};
        EXPECT_EQ(reply.json(), expected) << c.name;
        // The device code stays on the desktop side: the whole reply text is searched for it, and
        // the checks below find it in the stored sign-in instead.
        EXPECT_EQ(reply.text.find("dev_A"), std::string::npos) << c.name;
        const auto stored = pending();
        ASSERT_TRUE(stored) << c.name;
        EXPECT_EQ(stored->device_code, "dev_A");
        EXPECT_EQ(stored->expires_at, c.expires_at) << c.name;
        EXPECT_EQ(stored->interval, c.answered_interval) << c.name;
    }
    const RecordedRequest request = world_.workos.requests().back();
    EXPECT_EQ(request.method, "POST");
    // The body is compared as a whole, so an additional form field would fail here too.
    EXPECT_EQ(request.body, "client_id=client_01TEST");
}

TEST_F(SignInCommandsTest, AFailedStartNamesTheCauseAndKeepsTheEarlierSignIn) {
    // This sign-in stays in the slot through the whole loop; a failed start must neither clear nor
    // replace it.
    const std::string first = start_sign_in();
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::string message;
    };
    // An error body with a code gives the code and the status, followed by the description if
    // there is one. A body that is not JSON leaves just the HTTP status. A 200 reply with a
    // missing field or a text where a number belongs counts as an unexpected payload.
    const std::vector<Case> cases = {
        {"code only", workos_error(400, {{"error", "invalid_client"}}),
         "WorkOS refused to start sign-in: invalid_client (400 Bad Request)"},
        {"with description", workos_error(400, {{"error", "invalid_client"}, {"error_description", "Unknown."}}),
         "WorkOS refused to start sign-in: invalid_client (400 Bad Request): Unknown."},
        {"html", ScriptedReply{502, "<html>bad gateway</html>", {{"Content-Type", "text/html"}}},
         "WorkOS refused to start sign-in: HTTP 502 Bad Gateway"},
        {"no interval",
         device_reply(Json{{"device_code", "d"},
                           {"user_code", "u"},
                           {"verification_uri", "https://a"},
                           {"verification_uri_complete", "https://b"},
                           {"expires_in", 300}}),
         "WorkOS returned an unexpected device authorization payload."},
        {"text expires_in", device_reply(device_body("300", 5)),
         "WorkOS returned an unexpected device authorization payload."},
    };
    for (const Case& c : cases) {
        world_.workos.enqueue("/authorize/device", c.reply);
        const Json rejection = call("sign_in_start").json();
        EXPECT_EQ(rejection["operation"], "sign_in_start") << c.name;
        // The comparison covers the expected beginning, so a message may go on with further
        // detail.
        EXPECT_EQ(rejection["message"].get<std::string>().substr(0, c.message.size()), c.message) << c.name;
        EXPECT_EQ(rejection["retryable"], false) << c.name;
        EXPECT_EQ(pending().value().device_code, first) << c.name;
    }
}

class UnreachableWorkosTest : public CommandsTest {
protected:
    // Port 1 on the loopback address is expected to have no listener, so the connection fails
    // without leaving the machine.
    UnreachableWorkosTest() : CommandsTest("http://127.0.0.1:1/user_management") {}
};

TEST_F(UnreachableWorkosTest, AStartThatCannotReachWorkosFails) {
    const Json rejection = call("sign_in_start").json();
    // rfind with position 0 checks that the message starts with this text. The remainder is the
    // transport's own wording, which the test leaves open.
    EXPECT_EQ(rejection["message"].get<std::string>().rfind("Failed to reach WorkOS to start sign-in.: ", 0), 0u)
        << rejection.dump();
    EXPECT_EQ(rejection["retryable"], false);
}

TEST_F(SignInCommandsTest, ASecondStartReplacesTheFirstAndCancelForgetsIt) {
    const std::string first = start_sign_in();
    const std::string second = start_sign_in();
    // The double hands out a new device code for each start, which is what lets the tests tell one
    // sign-in from another.
    EXPECT_NE(first, second);
    EXPECT_EQ(pending().value().device_code, second);

    EXPECT_EQ(call("sign_in_cancel").text, "null");
    EXPECT_FALSE(pending());
    EXPECT_EQ(call("sign_in_cancel").text, "null");  // nothing pending
}

TEST_F(SignInCommandsTest, EachPollSendsOneRequestAndAnswersWhatWorkosSaid) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::string answer;  // the status word, or the failure's message
        bool failed;
        bool kept;
    };
    const Json description = {{"error", "server_error"}, {"error_description", "Try later."}};
    // `failed` selects how `answer` is read: as the status word of a successful call or as the
    // beginning of a rejection's message. Only a denial and an expiry end the sign-in; a request
    // to wait and an error that cannot be placed or read leave it pending, so the page can poll
    // again. An empty description still gets its parentheses, as in "x ()".
    const std::vector<Case> cases = {
        {"pending", workos_error(400, {{"error", "authorization_pending"}}), "pending", false, true},
        {"pending 428", workos_error(428, {{"error", "authorization_pending"}}), "pending", false, true},
        {"slow down", workos_error(400, {{"error", "slow_down"}}), "slowdown", false, true},
        {"denied", workos_error(400, {{"error", "access_denied"}}), "denied", false, false},
        {"expired", workos_error(400, {{"error", "expired_token"}}), "expired", false, false},
        {"other", workos_error(500, description), "WorkOS sign-in failed: server_error (Try later.)", true, true},
        {"other without description", workos_error(400, {{"error", "server_error"}}),
         "WorkOS sign-in failed: server_error", true, true},
        {"other with empty description", workos_error(400, {{"error", "x"}, {"error_description", ""}}),
         "WorkOS sign-in failed: x ()", true, true},
        {"unreadable error", ScriptedReply{400, "not json", {}}, "WorkOS returned an unreadable sign-in error.", true,
         true},
        {"error without code", workos_error(400, {{"message", "no"}}), "WorkOS returned an unreadable sign-in error.",
         true, true},
        {"unexpected payload", ScriptedReply{200, "<html/>", {}}, "WorkOS returned an unexpected sign-in payload.",
         true, true},
    };
    for (const Case& c : cases) {
        // A fresh start in each round replaces what the previous case left behind, so the device
        // code checked below belongs to this case.
        const std::string code = start_sign_in();
        const std::size_t before = requests_to("/authenticate");
        world_.workos.enqueue("/authenticate", c.reply);
        const Reply reply = call("sign_in_poll");
        EXPECT_EQ(requests_to("/authenticate"), before + 1) << c.name;
        EXPECT_EQ(reply.rejected, c.failed) << c.name << ' ' << reply.text;
        if (c.failed) {
            const Json rejection = reply.json();
            EXPECT_EQ(rejection["operation"], "sign_in_poll") << c.name;
            EXPECT_EQ(rejection["message"].get<std::string>().substr(0, c.answer.size()), c.answer) << c.name;
            // A failed poll may be tried again, unlike a failed start, because the sign-in is
            // still pending.
            EXPECT_EQ(rejection["retryable"], true) << c.name;
        } else {
            EXPECT_EQ(reply.json(), c.answer) << c.name;
        }
        EXPECT_EQ(pending().has_value(), c.kept) << c.name;
        // Being kept means that the very same sign-in is still there, not merely some sign-in.
        if (pending()) {
            EXPECT_EQ(pending()->device_code, code);
        }
    }
}

TEST_F(SignInCommandsTest, APollWithoutASignInOrPastItsDeadlineAsksNobody) {
    Json rejection = call("sign_in_poll").json();
    EXPECT_EQ(rejection["message"], "No sign-in is in progress.");
    EXPECT_EQ(rejection["retryable"], false);

    start_sign_in();
    // The deadline itself already counts as past: with the clock exactly at expires_at the poll
    // answers "expired", clears the slot and sends no request. The next poll therefore finds no
    // sign-in at all.
    world_.clock->set(pending()->expires_at);
    EXPECT_EQ(call("sign_in_poll").json(), "expired");
    EXPECT_FALSE(pending());
    EXPECT_EQ(requests_to("/authenticate"), 0u);
    EXPECT_EQ(call("sign_in_poll").json()["message"], "No sign-in is in progress.");
}

TEST_F(SignInCommandsTest, ACompleteSignInIsStoredRecordedAndStartsTheDaemon) {
    start_sign_in();
    answer_tokens();
    // One poll carries out the whole completion: the refresh token goes to the credential store,
    // the user to the session file, the account is ensured at Convex, a workspace is chosen and
    // the daemon is started. The checks below follow these effects one by one.
    const Reply reply = call("sign_in_poll");
    ASSERT_FALSE(reply.rejected) << reply.text;
    EXPECT_EQ(reply.json(), "complete");
    EXPECT_FALSE(pending());
    EXPECT_EQ(world_.store->get(), "rt_new");
    EXPECT_EQ(load_session_file(state_folder()).user.value().id, "user_01DOUBLE");
    EXPECT_EQ(convex_.calls_to("users:ensureMe").size(), 1u);
    // Nothing was chosen before, so the one listed workspace becomes the saved choice.
    EXPECT_EQ(saved_workspace(), "ws_1");
    EXPECT_EQ(controller_status(), ControllerStatus::running());
    EXPECT_TRUE(started_daemon_pid());
    // The update watch was woken: its next wait ends at once.
    EXPECT_NO_THROW(testing::run_task(app_.runtime(), with_timeout(5s, updates_->wake.notified(), "not woken")));

    // The sign-in is over: a second poll finds nothing.
    EXPECT_EQ(call("sign_in_poll").json()["message"], "No sign-in is in progress.");
}

TEST_F(SignInCommandsTest, ASignInCancelledOrReplacedDuringThePollIsDenied) {
    for (const char* meanwhile : {"sign_in_cancel", "sign_in_start"}) {
        start_sign_in();
        answer_tokens(500ms);
        const std::size_t before = requests_to("/authenticate");
        auto poll = start("sign_in_poll");
        // Once the request has been recorded, the poll is waiting for its delayed reply. The
        // change below thus falls between the sending of the device code and the arrival of the
        // tokens.
        ASSERT_TRUE(eventually([&] { return requests_to("/authenticate") > before; }, 10s));
        const Reply changed = call(meanwhile);
        EXPECT_FALSE(changed.rejected) << meanwhile;
        // Empty after a cancel, and the new sign-in after a second start. The poll that comes back
        // late must leave either state as it is.
        const auto left = pending();

        EXPECT_EQ(poll->reply().json(), "denied") << meanwhile;
        EXPECT_EQ(pending(), left) << meanwhile;  // the slot is not touched
        // WorkOS did issue tokens, but they belong to a sign-in that is no longer wanted, so
        // neither the refresh token nor the user may be saved.
        EXPECT_FALSE(world_.store->get()) << meanwhile;
        EXPECT_FALSE(load_session_file(state_folder()).user) << meanwhile;
        run_task(app_.runtime(), desktop::clear_pending_sign_in(state_->sign_in));
    }
}

TEST_F(SignInCommandsTest, TokensWithoutTheUserEndTheSignInAndStoreNothing) {
    start_sign_in();
    // Without a user the tokens are of no use, and polling again would not help. Unlike the other
    // failures of a poll, this one clears the slot and is not retryable.
    world_.workos.enqueue("/authenticate", token_reply(access_token_expiring_at(kClockStart / 1000.0 + 3600), "rt_new",
                                                       /*with_user=*/false));
    const Json rejection = call("sign_in_poll").json();
    EXPECT_EQ(rejection["message"], "WorkOS completed sign-in without returning the user.");
    EXPECT_EQ(rejection["retryable"], false);
    EXPECT_FALSE(pending());
    EXPECT_FALSE(world_.store->get());
}

TEST_F(SignInCommandsTest, TwoPollsRunOneAfterTheOther) {
    start_sign_in();
    answer_tokens(300ms);
    auto first = start("sign_in_poll");
    // The second call starts while the first one waits for WorkOS, holding the poll lock.
    ASSERT_TRUE(eventually([&] { return requests_to("/authenticate") > 0; }, 10s));
    auto second = start("sign_in_poll");
    EXPECT_EQ(first->reply().json(), "complete");
    // When the second poll gets its turn, the first has already emptied the slot. It must look at
    // the slot after the wait, not before, or it would send the same device code again; the
    // request count of 1 shows that it did not.
    const Json rejection = second->reply().json();
    EXPECT_EQ(rejection["message"], "No sign-in is in progress.");
    EXPECT_EQ(requests_to("/authenticate"), 1u);
}

TEST_F(SignInCommandsTest, SignOutStopsTheDaemonAndRemovesEverything) {
    sign_in_ada();
    Child daemon = run_daemon({});
    // The pending sign-in is there so that the sign-out has to clear all four: the daemon, the
    // slot, the stored token and the session file.
    start_sign_in();
    ASSERT_TRUE(pending());

    EXPECT_EQ(call("sign_out").text, "null");
    EXPECT_TRUE(wait_gone(daemon.id(), 5000ms));
    EXPECT_EQ(controller_status(), ControllerStatus::message("Sign in to start syncing."));
    EXPECT_FALSE(pending());
    EXPECT_FALSE(world_.store->get());
    // Comparing with a default record covers every field of the file, not just the user.
    EXPECT_EQ(load_session_file(state_folder()), SessionFile{});

    // Nobody signed in and nothing running: every step succeeds again.
    EXPECT_EQ(call("sign_out").text, "null");
}

TEST_F(SignInCommandsTest, ASignOutWhoseDaemonDoesNotStopChangesNothing) {
    sign_in_ada();
    // This daemon ignores the request to shut down, so the sign-out fails at that step. Token,
    // profile and pending sign-in must outlive the failure, which means that stopping comes before
    // any removal.
    Child daemon = run_daemon({{"ignoreShutdown", true}});
    start_sign_in();
    // Taken before the call, because the failed sign-out has to leave the status exactly as it
    // was.
    const ControllerStatus before = controller_status();

    const Json rejection = call("sign_out").json();
    EXPECT_EQ(rejection["operation"], "sign_out");
    EXPECT_EQ(rejection["retryable"], false);
    EXPECT_TRUE(pending());
    EXPECT_EQ(world_.store->get(), "rt_1");
    EXPECT_TRUE(load_session_file(state_folder()).user);
    EXPECT_EQ(controller_status(), before);
}

TEST_F(SignInCommandsTest, ASignOutDuringACompletingSignInWaitsForIt) {
    start_sign_in();
    answer_tokens(600ms);  // WorkOS holds its reply
    auto poll = start("sign_in_poll");
    ASSERT_TRUE(eventually([&] { return requests_to("/authenticate") > 0; }, 10s));
    // In contrast to a cancel, which turns the waiting poll into "denied", a sign-out lets the
    // sign-in finish and then undoes it. That is why the poll below still answers "complete".
    auto out = start("sign_out");

    EXPECT_EQ(poll->reply().json(), "complete");
    EXPECT_EQ(out->reply().text, "null");
    // The sign-out came last: nothing of the new sign-in is left, and no daemon runs for it.
    EXPECT_FALSE(world_.store->get());
    EXPECT_FALSE(load_session_file(state_folder()).user);
    EXPECT_EQ(controller_status(), ControllerStatus::message("Sign in to start syncing."));
    // The completed sign-in may have started a daemon before the sign-out got its turn. If one
    // recorded its process id, it has to end within five seconds.
    if (auto pid = started_daemon_pid()) {
        EXPECT_TRUE(wait_gone(*pid, 5000ms));
    }
}

TEST_F(SignInCommandsTest, SetAutostartWritesAndRemovesTheEntry) {
    const Paths paths = Paths::for_home(home_);
    app_.use_autostart(
        LoginItem(paths, "com.zantrove.test", "zantrove", "/opt/zantrove/zantrove-desktop", {"--hidden"}));
    // The entry's file name is the identifier given to the login item, with .desktop added.
    const fs::path entry = home_ / ".config/autostart/com.zantrove.test.desktop";
    EXPECT_EQ(call("set_autostart", R"({"enabled":true})").text, "null");
    std::ifstream file(entry);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("--hidden"), std::string::npos) << text;
    // Enabling twice is allowed and leaves a single entry, which one disabling call removes.
    EXPECT_EQ(call("set_autostart", R"({"enabled":true})").text, "null");
    EXPECT_EQ(call("set_autostart", R"({"enabled":false})").text, "null");
    EXPECT_FALSE(fs::exists(entry));
    // The argument must be a boolean; the text "yes" is rejected rather than converted.
    EXPECT_TRUE(call("set_autostart", R"({"enabled":"yes"})").rejected);
}

TEST_F(SignInCommandsTest, OpenUrlHandsOnlyHttpsAddressesToTheBrowser) {
    record_browser();
    for (const char* refused : {"http://example.com/", "javascript:alert(1)", "HTTPS://example.com/",
                                " https://example.com/", "https:/", ""}) {
        const Json rejection = call("open_url", Json{{"url", refused}}.dump()).json();
        EXPECT_EQ(rejection["operation"], "open_url");
        EXPECT_EQ(rejection["message"],
                  "Refusing to open " + std::string(refused) + ": only https addresses are allowed.");
    }
    // The space, the semicolon, the $(...) and the ampersand would split the address or run a
    // command if a shell saw it. It has to arrive unchanged as one argument.
    const std::string address = "https://example.com/a b;$(touch x)&c";
    EXPECT_EQ(call("open_url", Json{{"url", address}}.dump()).text, "null");
    EXPECT_EQ(call("open_url", R"({"url":"https://"})").text, "null");
    // Each address reached the opener once, as one argument (the two openers may finish in either order).
    std::vector<std::string> addresses = opened(2);
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::string>{"https://", address}));
}

TEST_F(SignInCommandsTest, OpenUrlWithoutABrowserOpenerFails) {
    // PATH is narrowed to the test's own folder, which holds no opener because record_browser()
    // was not called. The command must report this by name instead of answering as if the page had
    // opened.
    ScopedEnv path("PATH", dir_.path().c_str());
    const Json rejection = call("open_url", R"({"url":"https://example.com/"})").json();
    EXPECT_EQ(rejection["message"], "Cannot open https://example.com/: xdg-open was not found on PATH.");
}

}  // namespace
}  // namespace zantrove::testing
