/*
 * Runs the WorkOS sign-in client against a local HTTP double and checks what it sends, returns,
 * throws and logs. A typical test queues replies by path, drives one asynchronous call to its end
 * with run_async, compares the result or the rendered error chain with exact text, and reads the
 * recorded requests back. Replies have to be queued before the call that is to receive them. Where
 * nothing is queued, the double answers from its own token and device state. The settings tests at
 * the end need no server and pass in an environment made from a map.
 */
#include "apps/service/src/auth/workos.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "tests/doubles/workos/workos_double.hpp"
#include "tests/support/async_run.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

// POSIX leaves it to the program to declare this; the spawned double further down gets this
// process's environment through it.
extern char** environ;

namespace zantrove {
namespace {

using namespace std::chrono_literals;
using testing::failure_of;
using testing::run_async;
using testing::ScriptedReply;
using testing::WorkosDouble;

constexpr const char* kClientId = "client_01TESTCLIENT";
// The null last_name must come back as an empty optional, and the extra key inside user must not
// stop the reply from decoding.
constexpr const char* kTokensBody =
    R"({"access_token":"eyJ.a.b","refresh_token":"rt_new","user":{"id":"user_1","email":"a@example.com",)"
    R"("first_name":"Ada","last_name":null,"extra":1},"organization_id":"org_1"})";

// The double's base URL already carries /user_management, so the client's target becomes
// /user_management/authenticate while replies are queued under /authenticate alone.
WorkosEndpoint endpoint_of(const WorkosDouble& workos) {
    return {workos.base_url(), std::nullopt};
}

// -- refresh --

TEST(WorkosRefresh, RetriesTransientFailuresWithGrowingWaits) {
    WorkosDouble workos;
    // Two 503 replies, one with a JSON error code and one with HTML, come before the success, so
    // the tokens arrive only with the third attempt.
    workos.enqueue("/authenticate", {.status = 503, .body = R"({"error":"unavailable"})"});
    workos.enqueue("/authenticate", {.status = 503, .body = "<html>busy</html>"});
    workos.enqueue("/authenticate", {.status = 200, .body = kTokensBody});
    testing::LogCapture logs;

    // The token holds /, + and =, which form encoding has to escape: sent raw, the + would be read
    // back as a space.
    Tokens tokens = run_async(refresh_session_with_retry(kClientId, "rt_old/+=", endpoint_of(workos)));
    EXPECT_EQ(tokens.access_token, "eyJ.a.b");
    EXPECT_EQ(tokens.refresh_token, "rt_new");
    ASSERT_TRUE(tokens.user);
    EXPECT_EQ(tokens.user->first_name, "Ada");
    EXPECT_EQ(tokens.user->last_name, std::nullopt);

    auto requests = workos.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/user_management/authenticate");
        EXPECT_EQ(request.body, "client_id=client_01TESTCLIENT&grant_type=refresh_token&refresh_token=rt_old%2F%2B%3D");
        EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(request.header("User-Agent"), "zantrove/0.14.0");
    }
    // The wait is 250 ms after the first failure and doubles to 500 ms after the second. Only
    // lower bounds are checked, since a busy machine can stretch the gaps between arrivals.
    EXPECT_GE(requests[1].received - requests[0].received, 250ms);
    EXPECT_GE(requests[2].received - requests[1].received, 500ms);

    auto warnings =
        logs.events_with_message("Retrying the same zantrove refresh credential after a transient WorkOS failure.");
    // A warning is written when another attempt follows, so three attempts leave two. Its attempt
    // field is the number of the one that just failed, counted from 1.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].target, "zantrove::auth::workos");
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(warnings[0].text("attempt"), "1");
    EXPECT_EQ(warnings[1].text("attempt"), "2");
    // The JSON body supplies the code that stands before the status. The HTML body of the second
    // reply cannot be decoded, so its text falls back to the status alone.
    EXPECT_EQ(warnings[0].text("error"),
              "WorkOS could not refresh the zantrove session: unavailable (503 Service Unavailable)");
    EXPECT_EQ(warnings[1].text("error"), "WorkOS could not refresh the zantrove session: HTTP 503 Service Unavailable");

    // Each failed attempt is also a failed request.
    auto failed = logs.events_with_message("HTTP request failed.");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].text("endpoint"), "workos:authenticate");
    EXPECT_EQ(failed[0].text("status"), "503");
}

// Status 400 together with this code means the refresh token is no longer accepted, so a retry
// could not help: SessionExpired is thrown after a single request. The table test below shows that
// the same code with 401 stays an ordinary error.
TEST(WorkosRefresh, InvalidGrantWith400IsSessionExpiredAtOnce) {
    WorkosDouble workos;
    workos.enqueue("/authenticate", {.status = 400, .body = R"({"error":"invalid_grant"})"});
    try {
        run_async(refresh_session_with_retry(kClientId, "rt", endpoint_of(workos)));
        ADD_FAILURE() << "no failure";
    } catch (const SessionExpired& e) {
        EXPECT_EQ(e.detail(), "invalid_grant (400 Bad Request)");
        EXPECT_EQ(render_chain(e),
                  "The zantrove sign-in has expired; sign in again. WorkOS said: invalid_grant (400 Bad Request)");
        // The delimiter x is needed because the text itself contains )" after Bad Request, which
        // would end a plain raw string.
        EXPECT_EQ(e.debug_string(), R"x(SessionExpired { detail: "invalid_grant (400 Bad Request)" })x");
        EXPECT_FALSE(e.cause());
    }
    EXPECT_EQ(workos.requests().size(), 1u);
}

// Shows which refresh failures end the call at once and which use up three attempts. When the
// attempts run out, the last reply gives the error: 429, 408, 500 ends with the text of the 500.
// None of these cases may surface as SessionExpired.
TEST(WorkosRefresh, OutcomesByStatusAndBody) {
    struct Case {
        const char* name;
        std::vector<ScriptedReply> replies;
        std::size_t requests;
        std::string message;  // "{base}" stands for the double's origin
    };
    // Sent whole, this body with status 400 would mean an expired session. Cut after 4 of its 25
    // bytes it says nothing about the token, so it is handled as a broken transfer and tried
    // again.
    const std::string cut = R"({"error":"invalid_grant"})";
    // In the last case, column 57 is the brace that closes user, the point at which the decoder
    // knows that email is absent.
    std::vector<Case> cases = {
        {"401 invalid_grant is no expiry",
         {{.status = 401, .body = R"({"error":"invalid_grant"})"}},
         1,
         "WorkOS could not refresh the zantrove session: invalid_grant (401 Unauthorized)"},
        {"400 other code fails at once",
         {{.status = 400, .body = R"({"error":"invalid_client","error_description":"Unknown client."})"}},
         1,
         "WorkOS could not refresh the zantrove session: invalid_client (400 Bad Request): Unknown client."},
        {"404 fails at once",
         {{.status = 404, .body = R"({"error":"not_found"})"}},
         1,
         "WorkOS could not refresh the zantrove session: not_found (404 Not Found)"},
        {"400 with an unreadable error body fails at once",
         {{.status = 400, .body = "oops"}},
         1,
         "WorkOS could not refresh the zantrove session: HTTP 400 Bad Request"},
        {"429 408 500 are retried",
         {{.status = 429, .body = R"({"error":"slow"})"},
          {.status = 408, .body = R"({"error":"late"})"},
          {.status = 500, .body = R"({"error":"broken","error_description":"x"})"}},
         3,
         "WorkOS could not refresh the zantrove session: broken (500 Internal Server Error): x"},
        {"a body that breaks off is retried even with 400",
         {{.status = 400, .body = cut, .cut_body_after = 4},
          {.status = 400, .body = cut, .cut_body_after = 4},
          {.status = 400, .body = cut, .cut_body_after = 4}},
         3,
         "WorkOS returned an unreadable refresh error (HTTP 400 Bad Request): Failed to read the reply body from "
         "{base}: partial message"},
        {"200 that is not Tokens is retried",
         {{.status = 200, .body = "not json"},
          {.status = 200, .body = "{}"},
          {.status = 200, .body = R"({"access_token":"a","refresh_token":"r","user":{"id":"u"}})"}},
         3,
         "WorkOS returned an unreadable refresh payload: missing field `email` at line 1 column 57"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new double for each case keeps queued replies and the request count from carrying
        // over.
        WorkosDouble workos;
        for (const auto& reply : c.replies)
            workos.enqueue("/authenticate", reply);
        std::string expected = c.message;
        // The origin is known only once this case's double exists, so it is filled in here; 6 is
        // the length of {base}. It is taken from http() because the error text names the origin
        // without the /user_management path.
        if (auto at = expected.find("{base}"); at != std::string::npos) {
            expected.replace(at, 6, workos.http().base_url());
        }
        // Kept as an exception_ptr rather than as text because two things are asked of it: the
        // rendered chain, and whether any link in it is a SessionExpired.
        std::exception_ptr failure;
        try {
            run_async(refresh_session_with_retry(kClientId, "rt", endpoint_of(workos)));
        } catch (...) {
            failure = std::current_exception();
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(render_chain(failure), expected);
        EXPECT_EQ(find_in_chain<SessionExpired>(failure), nullptr);
        EXPECT_EQ(workos.requests().size(), c.requests);
    }
}

TEST(WorkosRefresh, UnreachableWorkosIsRetriedThenReported) {
    std::string origin;
    {
        // The double gives up its port when this block ends, so the later connection is refused at
        // once instead of waiting for a reply.
        testing::HttpDouble closed;
        origin = closed.base_url();
    }
    std::string port = origin.substr(origin.rfind(':') + 1);
    EXPECT_EQ(failure_of([&] {
                  run_async(refresh_session_with_retry(kClientId, "rt", {origin + "/user_management", std::nullopt}));
              }),
              "Failed to reach WorkOS to refresh the session: Failed to connect to 127.0.0.1:" + port +
                  ": Connection refused (os error 111)");
}

TEST(WorkosRefresh, AClientThatCannotBeBuiltSendsNothing) {
    WorkosDouble workos;
    // The certificate file is loaded while the HTTP client is being built, before anything is
    // sent. The double is reachable, so its empty request list shows that the call stopped at that
    // step.
    WorkosEndpoint endpoint{workos.base_url(), "/nonexistent/ca.pem"};
    std::string failure = failure_of([&] { run_async(refresh_session_with_retry(kClientId, "rt", endpoint)); });
    // Only the front of the chain is compared; the reason why the file could not be loaded follows
    // it.
    EXPECT_TRUE(
        failure.starts_with("Failed to construct the HTTP client for WorkOS.: Failed to load the trusted "
                            "certificates /nonexistent/ca.pem.: "))
        << failure;
    EXPECT_TRUE(workos.requests().empty());
}

// No replies are queued here, so the double's own rule applies: a refresh trades the presented
// token for a new one. Using the first token again gets 400 invalid_grant, which the client turns
// into the expired sign-in message.
TEST(WorkosRefresh, WorksAgainstTheDoublesRotation) {
    WorkosDouble workos;
    std::string first = workos.issue_refresh_token();
    Tokens tokens = run_async(refresh_session_with_retry(kClientId, first, endpoint_of(workos)));
    EXPECT_NE(tokens.refresh_token, first);
    // Equality with a one-element vector shows both that the new token is current and that the old
    // one no longer is.
    EXPECT_EQ(workos.current_refresh_tokens(), std::vector<std::string>{tokens.refresh_token});
    // The rotated-out token is rejected: the saved sign-in has expired.
    EXPECT_EQ(failure_of([&] { run_async(refresh_session_with_retry(kClientId, first, endpoint_of(workos))); }),
              "The zantrove sign-in has expired; sign in again. WorkOS said: invalid_grant (400 Bad Request): "
              "Session has ended.");
}

// -- device authorization --

TEST(WorkosDevice, StartsTheDeviceFlow) {
    WorkosDouble workos;
    // The added key x shows that unknown fields do not stop the reply from decoding.
    workos.enqueue("/authorize/device",
                   {.status = 200,
                    .body = R"({"device_code":"dc","user_code":"UC","verification_uri":"https://v",)"
                            R"("verification_uri_complete":"https://v?c=UC","expires_in":300,"interval":0,"x":[1]})"});
    DeviceResponse device = run_async(start_device_authorization(kClientId, endpoint_of(workos)));
    EXPECT_EQ(device.device_code, "dc");
    EXPECT_EQ(device.user_code, "UC");
    EXPECT_EQ(device.verification_uri, "https://v");
    EXPECT_EQ(device.verification_uri_complete, "https://v?c=UC");
    EXPECT_EQ(device.expires_in, 300u);
    EXPECT_EQ(device.interval, 0u);  // returned unchanged; the pending sign-in raises it to 1
    auto requests = workos.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/user_management/authorize/device");
    EXPECT_EQ(requests[0].body, "client_id=client_01TESTCLIENT");
}

// A refusal takes its text from the error body when that can be read, and from the status alone
// otherwise. A body cut short falls under the second rule here, whereas the refresh path reports
// the broken read itself.
TEST(WorkosDevice, FailuresSayWhatWentWrong) {
    struct Case {
        ScriptedReply reply;
        std::string message;
    };
    // This prefix is 109 characters long and the interval key with its colon adds 11, so the value
    // begins at column 121. That is why -1 ends at column 122, and 5.0 and "5" at column 123, as
    // the messages say.
    const std::string device_prefix =
        R"({"device_code":"dc","user_code":"UC","verification_uri":"u","verification_uri_complete":"c",)"
        R"("expires_in":300,)";
    for (const Case& c : std::vector<Case>{
             {{.status = 400, .body = ""}, "WorkOS refused to start sign-in: HTTP 400 Bad Request"},
             {{.status = 401, .body = R"({"error":"invalid_client","error_description":"Bad client."})"},
              "WorkOS refused to start sign-in: invalid_client (401 Unauthorized): Bad client."},
             {{.status = 502, .body = R"({"error":"x"})", .cut_body_after = 3},
              "WorkOS refused to start sign-in: HTTP 502 Bad Gateway"},
             {{.status = 200, .body = device_prefix + R"("interval":-1})"},
              "WorkOS returned an unexpected device authorization payload.: invalid value: integer, expected u64 at "
              "line 1 column 122"},
             {{.status = 200, .body = device_prefix + R"("interval":5.0})"},
              "WorkOS returned an unexpected device authorization payload.: invalid type: floating point, expected "
              "u64 at line 1 column 123"},
             {{.status = 200, .body = device_prefix + R"("interval":"5"})"},
              "WorkOS returned an unexpected device authorization payload.: invalid type: string, expected u64 at "
              "line 1 column 123"},
         }) {
        WorkosDouble workos;
        workos.enqueue("/authorize/device", c.reply);
        EXPECT_EQ(failure_of([&] { run_async(start_device_authorization(kClientId, endpoint_of(workos))); }),
                  c.message);
    }
}

// -- device-code poll --

TEST(WorkosPoll, ErrorCodesDecideTheOutcome) {
    // When outcome is empty the call has to throw, and message is compared instead.
    struct Case {
        std::uint16_t status;
        std::string body;
        std::optional<SignInPollStatus> outcome;
        std::string message;
    };
    // The code in the body decides, not the status: authorization_pending means pending with 400
    // and with 428 alike. Codes are matched with their exact case, so the upper-case spelling is a
    // failure. So is invalid_grant, which on this path does not mean an expired session. In the
    // last case, column 24 is where the second value "b" ends.
    for (const Case& c : std::vector<Case>{
             {400, R"({"error":"authorization_pending"})", SignInPollStatus::pending, ""},
             {428, R"({"error":"authorization_pending"})", SignInPollStatus::pending, ""},
             {400, R"({"error":"slow_down"})", SignInPollStatus::slowdown, ""},
             {403, R"({"error":"access_denied"})", SignInPollStatus::denied, ""},
             {400, R"({"error":"expired_token","error_description":"gone"})", SignInPollStatus::expired, ""},
             {400, R"({"error":"AUTHORIZATION_PENDING"})", std::nullopt,
              "WorkOS sign-in failed: AUTHORIZATION_PENDING"},
             {400, R"({"error":"invalid_grant","error_description":"Code was used."})", std::nullopt,
              "WorkOS sign-in failed: invalid_grant (Code was used.)"},
             {400, R"({"error":"invalid_grant"})", std::nullopt, "WorkOS sign-in failed: invalid_grant"},
             {400, "", std::nullopt,
              "WorkOS returned an unreadable sign-in error.: EOF while parsing a value at line 1 column 1"},
             {400, R"({"error":"a","error":"b"})", std::nullopt,
              "WorkOS returned an unreadable sign-in error.: duplicate field `error` at line 1 column 24"},
         }) {
        SCOPED_TRACE(c.body);
        WorkosDouble workos;
        workos.enqueue("/authenticate", {.status = c.status, .body = c.body});
        if (c.outcome) {
            auto outcome = run_async(poll_device_token(kClientId, "dc", endpoint_of(workos)));
            // ASSERT leaves the test here if tokens came back, before std::get would throw
            // bad_variant_access.
            ASSERT_TRUE(std::holds_alternative<SignInPollStatus>(outcome));
            EXPECT_EQ(std::get<SignInPollStatus>(outcome), *c.outcome);
        } else {
            EXPECT_EQ(failure_of([&] { run_async(poll_device_token(kClientId, "dc", endpoint_of(workos))); }),
                      c.message);
        }
    }
}

// A sign-in reply may lack user or have it null, and both leave the optional empty. A user object
// that is present has to be complete, so one without email fails the whole reply.
TEST(WorkosPoll, TokensWithAndWithoutUser) {
    struct Case {
        std::string body;
        bool has_user;
        std::string message;
    };
    // The cut-off body is 48 characters long, and running out of input is reported one past the
    // end, at column 49.
    for (const Case& c : std::vector<Case>{
             {R"({"access_token":"a","refresh_token":"r"})", false, ""},
             {R"({"access_token":"a","refresh_token":"r","user":null})", false, ""},
             {R"({"access_token":"a","refresh_token":"r","user":{"id":"u","email":"e"}})", true, ""},
             {R"({"access_token":"a","refresh_token":"r","user":{"id":"u"}})", false,
              "WorkOS returned an unexpected sign-in payload.: missing field `email` at line 1 column 57"},
             // A reply cut short inside a token: the fault never quotes the token.
             {R"({"access_token":"eyJhbGciOiJSUzI1NiJ9.secretpart)", false,
              "WorkOS returned an unexpected sign-in payload.: EOF while parsing a string at line 1 column 49"},
         }) {
        SCOPED_TRACE(c.body);
        WorkosDouble workos;
        workos.enqueue("/authenticate", {.status = 200, .body = c.body});
        if (c.message.empty()) {
            auto outcome = run_async(poll_device_token(kClientId, "dc", endpoint_of(workos)));
            ASSERT_TRUE(std::holds_alternative<Tokens>(outcome));
            EXPECT_EQ(std::get<Tokens>(outcome).user.has_value(), c.has_user);
        } else {
            EXPECT_EQ(failure_of([&] { run_async(poll_device_token(kClientId, "dc", endpoint_of(workos))); }),
                      c.message);
        }
    }
}

// A 400 is a normal answer while the user has not yet approved, so logging it as a failure would
// add an entry for each such poll. A 428 gives the same pending outcome but is still logged.
TEST(WorkosPoll, OnlyUnexpectedStatusesAreLoggedAsFailedRequests) {
    WorkosDouble workos;
    workos.enqueue("/authenticate", {.status = 400, .body = R"({"error":"authorization_pending"})"});
    workos.enqueue("/authenticate", {.status = 428, .body = R"({"error":"authorization_pending"})"});
    testing::LogCapture logs;
    run_async(poll_device_token(kClientId, "dc", endpoint_of(workos)));
    EXPECT_TRUE(logs.events_with_message("HTTP request failed.").empty());
    run_async(poll_device_token(kClientId, "dc", endpoint_of(workos)));
    auto failed = logs.events_with_message("HTTP request failed.");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text("status"), "428");
}

// The request identifier is taken from the trace field of the span that is current when the call
// runs; it is not passed as an argument.
TEST(WorkosPoll, RequestsCarryTheActionsTraceIdentifier) {
    WorkosDouble workos;
    testing::LogCapture logs;
    {
        auto span = log::Span::create(log::Level::Info, "zantrove::test", "command",
                                      {{"trace", "0123456789abcdef0123456789abcdef"}});
        // The inner block limits how long the span is current: entered is destroyed before span,
        // and the second call then runs outside it and sends no X-Request-Id.
        auto entered = span.enter();
        run_async(start_device_authorization(kClientId, endpoint_of(workos)));
    }
    run_async(start_device_authorization(kClientId, endpoint_of(workos)));
    auto requests = workos.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("X-Request-Id"), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(requests[1].header("X-Request-Id"), std::nullopt);
}

// Walks through the double's own device flow: a poll before approve gives pending, and one after
// it gives tokens for the same device code. std::get also acts as a check, since it throws when
// the variant holds the other alternative.
TEST(WorkosPoll, SignsInThroughTheDoublesDeviceFlow) {
    WorkosDouble workos;
    DeviceResponse device = run_async(start_device_authorization(kClientId, endpoint_of(workos)));
    auto first = run_async(poll_device_token(kClientId, device.device_code, endpoint_of(workos)));
    EXPECT_EQ(std::get<SignInPollStatus>(first), SignInPollStatus::pending);
    workos.approve(device.device_code);
    auto second = run_async(poll_device_token(kClientId, device.device_code, endpoint_of(workos)));
    const Tokens& tokens = std::get<Tokens>(second);
    ASSERT_TRUE(tokens.user);
    EXPECT_EQ(tokens.user->email, "ada@example.com");
    auto requests = workos.requests();
    // The grant type is a URN whose colons are sent as %3A. The device code is appended as it is,
    // so the comparison relies on the double issuing codes that form encoding leaves unchanged.
    EXPECT_EQ(requests.back().body,
              "client_id=client_01TESTCLIENT&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-"
              "type%3Adevice_code&device_code=" +
                  device.device_code);
}

// -- the double as a program (scripts/run) --

TEST(WorkosDoubleProgram, ServesScriptedRepliesAndRecordsRequests) {
    // The scripted 503 is retried; the queue is then empty, and the double judges the token itself
    // and refuses one it never issued. A single refresh thus covers both the scripted and the
    // built-in replies.
    testing::TempDir dir;
    testing::write_file(dir / "script.json",
                        R"({"replies": [{"path": "/authenticate", "status": 503, "body": "{\"error\":\"busy\"}"}]})");
    // Started by this process, so that it also ends with it.
    std::string script = (dir / "script.json").string();
    std::string record_path = (dir / "record.jsonl").string();
    // The array holds bare pointers into script and record_path, so both strings have to outlive
    // the spawn call. The closing nullptr marks the end of the list.
    const char* argv[] = {WORKOS_DOUBLE, "--lifetime",        "30",   "--script", script.c_str(),
                          "--record",    record_path.c_str(), nullptr};
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the write end of the pipe. The read end is closed
    // there because only this process reads from it.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, WORKOS_DOUBLE, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // This process has to drop its write end before reading. With it open, a child that exits
    // without printing would leave fgets waiting forever, as the pipe would never reach end of
    // file.
    close(out[1]);
    FILE* output = fdopen(out[0], "r");
    char line[256] = {};
    // Blocks until the child prints its first line, which is the base URL that the refresh below
    // connects to.
    ASSERT_TRUE(fgets(line, sizeof line, output));
    // This closes out[0] too, since fdopen handed the descriptor over to the stream.
    fclose(output);
    std::string base_url(line);
    // fgets keeps the newline, which must not end up in the URL.
    base_url.pop_back();

    EXPECT_EQ(failure_of([&] {
                  run_async(refresh_session_with_retry(kClientId, "rt_unknown", {base_url, std::nullopt}));
              }),
              "The zantrove sign-in has expired; sign in again. WorkOS said: invalid_grant (400 Bad Request): "
              "Session has ended.");
    kill(pid, SIGTERM);
    // Waiting reaps the child and makes sure that it has stopped writing before the record is
    // read.
    waitpid(pid, nullptr, 0);
    std::string record = testing::read_file(dir / "record.jsonl");
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 2);  // the scripted 503, then the refusal
    EXPECT_NE(record.find("grant_type=refresh_token&refresh_token=rt_unknown"), std::string::npos);
}

// -- settings --

TEST(WorkosSettings, ReadSettingEnvTrimsBlanksThenSlashes) {
    struct Case {
        // A null pointer stands for a variable that is not set at all.
        const char* value;
        std::optional<std::string> read;
    };
    // Each trim runs once, blanks first: "a/ /" loses its last slash and keeps the blank that this
    // uncovers, giving "a/ ". Blanks include U+3000, the bytes e3 80 80. A value with nothing
    // left, or one that is not valid UTF-8 because of the byte ff, reads as unset.
    for (const Case& c :
         {Case{"  x/// ", "x"}, Case{"///", std::nullopt}, Case{"   ", std::nullopt}, Case{"", std::nullopt},
          Case{"a/ /", "a/ "}, Case{"\xe3\x80\x80https://c.example/\t", "https://c.example"},
          Case{"bad\xff", std::nullopt}, Case{nullptr, std::nullopt}}) {
        std::map<std::string, std::string> variables;
        if (c.value) variables.emplace("ZANTROVE_TEST_SETTING", c.value);
        EXPECT_EQ(read_setting_env(testing::environment_of(variables), "ZANTROVE_TEST_SETTING"), c.read)
            << (c.value ? c.value : "(unset)");
    }
}

// A variable that holds only blanks counts as unset, so the built-in id is used. Otherwise the
// variable wins, with the blanks around it removed.
TEST(WorkosSettings, ClientIdFromTheEnvironmentOrBuiltIn) {
    const Settings settings = built_in_settings();
    const auto client_id = [&](std::map<std::string, std::string> variables) {
        return workos_client_id(settings, testing::environment_of(std::move(variables)));
    };
    const std::string built_in = client_id({});
    EXPECT_EQ(built_in, settings.workos_client_id);
    EXPECT_EQ(built_in.size(), 33u);
    EXPECT_EQ(client_id({{"ZANTROVE_WORKOS_CLIENT_ID", "   "}}), built_in);
    EXPECT_EQ(client_id({{"ZANTROVE_WORKOS_CLIENT_ID", "  client_01OTHER  "}}), "client_01OTHER");
}

// The base URL is passed on unchanged, path included, and these settings lead to no extra CA file.
TEST(WorkosSettings, EndpointIsTheSettingsBaseUrl) {
    Settings settings = built_in_settings();
    settings.workos_base_url = "http://127.0.0.1:4200/user_management";
    const WorkosEndpoint endpoint = workos_endpoint(settings);
    EXPECT_EQ(endpoint.base_url, "http://127.0.0.1:4200/user_management");
    EXPECT_EQ(endpoint.extra_ca_file, std::nullopt);
}

}  // namespace
}  // namespace zantrove
