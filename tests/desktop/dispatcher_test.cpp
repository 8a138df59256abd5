// The command dispatcher as the framework reaches it: the 24 names, binding, and the answers of the commands this
// build has and has not yet.
#include "desktop/src/commands/dispatcher.hpp"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/commands/command_table.hpp"
#include "desktop/src/desktop_state.hpp"
#include "desktop/src/service.hpp"
#include "desktop/src/sign_in.hpp"
#include "desktop/src/update.hpp"
#include "tests/desktop/command_calls.hpp"
#include "tests/support/headless_app.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove::desktop {
namespace {

using testing::PendingCall;
using testing::Reply;
using Json = nlohmann::ordered_json;

// Arguments that bind, for every command that takes any.
const std::map<std::string, std::string> kValidArguments = {
    {"workspace_members", R"({"workspaceId":"ws_1"})"},
    {"set_workspace_members", R"({"workspaceId":"ws_1","userIds":["u1","u2"]})"},
    {"management_token", R"({"workspaceId":"ws_1"})"},
    {"leave_workspace", R"({"workspaceId":"ws_1"})"},
    {"create_workspace", R"({"teamId":"team_1","name":"Platform"})"},
    {"create_team", R"({"name":"Platform","convertIndividual":false})"},
    {"select_workspace", R"({"workspaceId":"ws_1"})"},
    {"install_integrations",
     R"({"request":{"integrations":{"installMcp":false,"installSkills":false},"policy":{"readOnly":true,"networkAccess":false}}})"},
    {"set_autostart", R"({"enabled":true})"},
    {"open_url", R"({"url":"https://example.com/"})"},
    {"client_log", R"({"record":{"level":3,"msg":"Rendered.","scope":"page"}})"},
};

// The commands with their real bodies, tested on their own; every other row is still a placeholder.
const std::set<std::string> kBuiltCommands = {"desktop_snapshot",
                                              "sign_in_start",
                                              "sign_in_poll",
                                              "sign_in_cancel",
                                              "sign_out",
                                              "client_log",
                                              "quit_after_uninstall",
                                              "set_autostart",
                                              "open_url",
                                              "install_cli",
                                              "install_integrations",
                                              "export_logs",
                                              "workspace_members",
                                              "management_token",
                                              "create_team",
                                              "set_workspace_members",
                                              "refresh_memberships",
                                              "leave_workspace",
                                              "create_workspace",
                                              "open_billing",
                                              "select_workspace",
                                              "uninstall_zantrove",
                                              "apply_update",
                                              "restart_daemon"};

// Falls back to an empty object, which binds for commands that take no arguments and also for
// desktop_snapshot and open_billing, whose only argument is optional.
std::string valid_arguments(const std::string& name) {
    auto found = kValidArguments.find(name);
    return found == kValidArguments.end() ? "{}" : found->second;
}

// The app starts with no state registered. A test calls manage_states() when its commands bind
// states; the others leave it out, either because binding never gets that far or because the
// missing state is what they check.
class DispatcherTest : public ::testing::Test {
protected:
    // Registers the states for a machine where nobody is signed in. Call it before the first
    // dispatch that needs a state, since binding looks the states up at each call.
    void manage_states() {
        AuthSession session;
        session.client_id = "client_01TEST";
        session.state_dir = state_.path();
        session.cache = std::make_shared<TokenCache>();
        // An empty store means there is no refresh token, so a command that needs an account is
        // rejected in its account step and does not get as far as the connector, which would
        // throw.
        session.store = std::make_shared<testing::MemoryCredentialStore>(std::nullopt);
        session.clock = system_clock();
        // The test keeps its own pointer to the object the app holds, so a change made through
        // state_ptr_ is what the next command sees.
        state_ptr_ = std::make_shared<DesktopState>(std::move(session), testing::unused_connector());
        app_.manage(state_ptr_);
        ServiceControllerConfig service;
        // Only a path inside the temporary folder; no program is put there.
        service.shipped_cli_path = state_.path() / "zantrove";
        app_.manage(std::make_shared<ServiceController>(std::move(service)));
        app_.manage(std::make_shared<UpdateState>(UpdateDaemon{}, system_clock()));
    }

    // Hands the call to the dispatcher as the framework does; whether it was handled.
    bool dispatch(PendingCall& call) { return invoke_handler(app_, call.invocation(), context_); }

    // Sends one call and waits for its answer. If the name is not handled, nobody answers: the
    // expectation fails first, then reply() waits its full 20 s and adds a second failure. The
    // check cannot be a fatal one, because those return without a value and this function has to
    // return a Reply.
    Reply call(const std::string& name, const std::string& args) {
        PendingCall pending(name, args);
        EXPECT_TRUE(dispatch(pending)) << name;
        return pending.reply();
    }

    // Declared before the app, so the folder is still there while the app and its states are
    // destroyed.
    testing::TempDir state_;
    testing::HeadlessApp app_;
    std::shared_ptr<const CommandContext> context_ = std::make_shared<const CommandContext>();
    std::shared_ptr<DesktopState> state_ptr_;
};

TEST_F(DispatcherTest, OnlyTheExactNamesAreHandled) {
    // Wrong case, stray spaces, a hyphen for the underscore, a prefix, unknown names and an empty
    // one. The lookup must compare whole names without trimming or folding case.
    for (const char* name : {"Desktop_snapshot", "DESKTOP_SNAPSHOT", "desktop_snapshot ", " desktop_snapshot",
                             "snapshot", "desktop-snapshot", "plugin:desktop_snapshot", "quit", ""}) {
        PendingCall call(name, "{}");
        EXPECT_FALSE(dispatch(call)) << '"' << name << '"';
        // The framework rejects it with its own text; the dispatcher has not answered.
        EXPECT_FALSE(call.answered()) << '"' << name << '"';
    }
}

TEST_F(DispatcherTest, BindingFailuresAreRejectedWithThePlainTextAndNothingRuns) {
    // With every state registered, the arguments are the only thing that can fail to bind in the
    // cases below.
    manage_states();
    struct Case {
        const char* name;
        const char* args;
        const char* text;
    };
    // Columns count from 1 over the whole argument text and give the last character of the
    // offending value. In `{"teamId":null,...}` the value fills columns 11 to 14, so 14 is
    // reported. For a list it is the wrong element: the 2 in `["u1",2]` stands at column 39. A
    // field missing inside the record is reported at the record's closing brace, column 31. A
    // missing or repeated top-level key has no position.
    for (const Case& c : {
             Case{"select_workspace", "{}",
                  "invalid args `workspaceId` for command `select_workspace`: missing required key workspaceId"},
             Case{"desktop_snapshot", R"({"agentCursor":5})",
                  "invalid args `agentCursor` for command `desktop_snapshot`: invalid type: integer, expected a "
                  "string at line 1 column 16"},
             Case{"create_workspace", R"({"name":"Platform"})",
                  "invalid args `teamId` for command `create_workspace`: missing required key teamId"},
             Case{"create_workspace", R"({"teamId":null,"name":"Personal"})",
                  "invalid args `teamId` for command `create_workspace`: invalid type: null, expected a string at "
                  "line 1 column 14"},
             // The first argument in the command's order is the one reported.
             Case{"create_team", R"({"convertIndividual":"yes"})",
                  "invalid args `name` for command `create_team`: missing required key name"},
             Case{"create_team", R"({"name":"Platform","convertIndividual":"yes"})",
                  "invalid args `convertIndividual` for command `create_team`: invalid type: string, expected a "
                  "boolean at line 1 column 44"},
             Case{"set_workspace_members", R"({"workspaceId":"ws_1","userIds":"u1"})",
                  "invalid args `userIds` for command `set_workspace_members`: invalid type: string, expected a "
                  "sequence at line 1 column 36"},
             Case{"set_workspace_members", R"({"workspaceId":"ws_1","userIds":["u1",2]})",
                  "invalid args `userIds` for command `set_workspace_members`: invalid type: integer, expected a "
                  "string at line 1 column 39"},
             Case{"select_workspace", R"({"workspaceId":"a","workspaceId":"b"})",
                  "invalid args `workspaceId` for command `select_workspace`: duplicate field `workspaceId`"},
             Case{"open_billing", R"({"workspaceId":7})",
                  "invalid args `workspaceId` for command `open_billing`: invalid type: integer, expected a string "
                  "at line 1 column 16"},
             Case{"client_log", "{}", "invalid args `record` for command `client_log`: missing required key record"},
             Case{"client_log", R"({"record":{"level":2,"msg":"m"}})",
                  "invalid args `record` for command `client_log`: missing field `scope` at line 1 column 31"},
             Case{"client_log", R"({"record":{"level":2,"msg":"m","scope":"s","extra":1}})",
                  "invalid args `record` for command `client_log`: unknown field `extra`, expected one of `level`, "
                  "`msg`, `scope`, `source`, `error` at line 1 column 52"},
             // The commands that run on the main thread answer before the dispatcher returns.
             Case{"set_autostart", R"({"enabled":"true"})",
                  "invalid args `enabled` for command `set_autostart`: invalid type: string, expected a boolean at "
                  "line 1 column 17"},
             Case{"open_url", "{}", "invalid args `url` for command `open_url`: missing required key url"},
         }) {
        testing::LogCapture capture;
        const Reply reply = call(c.name, c.args);
        EXPECT_TRUE(reply.rejected) << c.name << ' ' << c.args;
        // A CommandError is a JSON object, for which rejection_text() gives an empty string, so
        // this comparison also proves that the rejection is plain text.
        EXPECT_EQ(reply.rejection_text(), c.text) << c.name << ' ' << c.args;
        // Building a CommandError would write a warning, so an empty log shows that the call was
        // turned away before the command's frame started.
        EXPECT_TRUE(capture.events().empty()) << c.name << ' ' << c.args;
    }
}

TEST_F(DispatcherTest, AStateThatIsNotRegisteredIsABindingFailure) {
    testing::LogCapture capture;
    // This command binds `state` and then `controller`. Neither is registered here, and the first
    // one is the one named.
    EXPECT_EQ(call("sign_out", "{}").rejection_text(),
              "state not managed for field `state` on command `sign_out`: register it with the application before "
              "the first call");
    // Arguments are bound before the states.
    EXPECT_EQ(call("leave_workspace", "{}").rejection_text(),
              "invalid args `workspaceId` for command `leave_workspace`: missing required key workspaceId");
    // Takes no arguments and binds only the controller, so this case shows that the message names
    // the field that is missing and not a fixed one.
    EXPECT_EQ(call("restart_daemon", "{}").rejection_text(),
              "state not managed for field `controller` on command `restart_daemon`: register it with the "
              "application before the first call");
    EXPECT_TRUE(capture.events().empty());
}

TEST_F(DispatcherTest, AbsentOrNullOptionalArgumentsBindNone) {
    manage_states();
    // The snapshot's body runs (here it fails at once: the context has no home folder).
    for (const char* args : {"{}", R"({"agentCursor":null})", R"({"agentCursor":"c_1"})"}) {
        const Json rejection = call("desktop_snapshot", args).json();
        // An object means that the body ran, since a binding failure would be a JSON string. The
        // check is fatal because looking up a key in a string value throws.
        ASSERT_TRUE(rejection.is_object()) << args;
        EXPECT_EQ(rejection["operation"], "desktop_snapshot");
    }
    // open_billing's body runs with none: nobody is signed in here, so it fails in its account step, not at binding
    // (a workspace id would have been checked first).
    for (const char* args : {"{}", R"({"workspaceId":null})"}) {
        const Json rejection = call("open_billing", args).json();
        ASSERT_TRUE(rejection.is_object()) << args;
        EXPECT_EQ(rejection["operation"], "open_billing");
        // The message follows from the credential store that manage_states() leaves empty.
        EXPECT_EQ(
            rejection["message"],
            "Nobody is signed in to zantrove on this machine. Sign in in the desktop app or run `zantrove login`.");
    }
}

TEST_F(DispatcherTest, CommandsNotBuiltYetAnswerACommandErrorThatSaysSo) {
    manage_states();
    for (const Command& command : command_table()) {
        const std::string name(command.info.name);
        if (kBuiltCommands.contains(name)) continue;
        testing::LogCapture capture;
        const Reply reply = call(name, valid_arguments(name));
        EXPECT_TRUE(reply.rejected) << name;
        EXPECT_EQ(reply.text,
                  R"({"operation":")" + name +
                      R"(","message":"This command is not available in this build yet.","retryable":false})")
            << name;
        EXPECT_EQ(capture.events_with_message("A dashboard command failed.").size(), 1u) << name;
    }
}

TEST_F(DispatcherTest, ApplyUpdateWithNothingDownloadedSaysSo) {
    manage_states();
    // The update state was created a moment ago and nothing has been downloaded into it, so the
    // command must refuse before it tries to install.
    const Reply reply = call("apply_update", "{}");
    EXPECT_TRUE(reply.rejected);
    EXPECT_EQ(
        reply.text,
        R"({"operation":"apply_update","message":"No downloaded update is ready to install.","retryable":false})");
}

// The poll fails in all three rounds. What changes between them is whether a sign-in is stored, so
// the flag must follow the state at the time of the failure and not the kind of error.
TEST_F(DispatcherTest, AFailedSignInPollIsRetryableExactlyWhileASignInIsPending) {
    manage_states();
    EXPECT_EQ(call("sign_in_poll", "{}").json()["retryable"], false);

    DeviceSignIn pending;
    pending.device_code = "dev_1";
    pending.user_code = "ABCD-EFGH";
    // Far enough in the future that the sign-in cannot expire while the test runs.
    pending.expires_at = 1e15;
    testing::run_task(app_.runtime(), store_pending_sign_in(state_ptr_->sign_in, pending));
    EXPECT_EQ(call("sign_in_poll", "{}").json()["retryable"], true);
    // Any other command stays not retryable.
    EXPECT_EQ(call("sign_in_start", "{}").json()["retryable"], false);

    testing::run_task(app_.runtime(), clear_pending_sign_in(state_ptr_->sign_in));
    EXPECT_EQ(call("sign_in_poll", "{}").json()["retryable"], false);
}

TEST_F(DispatcherTest, QuitAfterUninstallExitsOnlyAfterACompletedUninstall) {
    manage_states();
    {
        testing::LogCapture capture;
        PendingCall early("quit_after_uninstall", "{}");
        ASSERT_TRUE(dispatch(early));
        ASSERT_TRUE(early.answered());  // on the calling thread, before the dispatcher returned
        const Reply reply = early.reply();
        EXPECT_TRUE(reply.rejected);
        EXPECT_EQ(reply.text,
                  R"({"operation":"quit_after_uninstall","message":"No completed uninstall report is available.",)"
                  R"("retryable":false})");
        EXPECT_EQ(capture.events_with_message("A dashboard command failed.").size(), 1u);
        // A refused call must not ask the app to exit. The headless app records exit requests
        // instead of ending the process, which is what lets the test go on and look at them.
        EXPECT_TRUE(app_.exit_codes().empty());
    }
    // Sets the flag directly instead of running an uninstall. The command reads it from the same
    // shared object, so the next call is accepted.
    state_ptr_->uninstall_completed = true;
    PendingCall late("quit_after_uninstall", "{}");
    ASSERT_TRUE(dispatch(late));
    ASSERT_TRUE(late.answered());
    const Reply reply = late.reply();
    EXPECT_FALSE(reply.rejected);
    EXPECT_EQ(reply.text, "null");
    // One entry with code 0: the accepted call asked for a single normal exit, and the earlier
    // refused call added nothing.
    EXPECT_EQ(app_.exit_codes(), std::vector<int>{0});
}

TEST_F(DispatcherTest, ClientLogAnswersNullForEveryRecordThatBinds) {
    // The first record leaves out the source and the error, which are optional. The second shows
    // that level 9 and empty texts still bind. The third is an array whose values are taken by
    // position: level, msg, scope, source, error. No states are registered in this test, because
    // this command binds none.
    for (const char* args : {R"({"record":{"level":2,"msg":"Slow render.","scope":"page"}})",
                             R"({"record":{"level":9,"msg":"","scope":"","source":"console"}})",
                             R"({"record":[1,"Boom.","page","window",{"name":"TypeError","message":"x"}]})"}) {
        const Reply reply = call("client_log", args);
        EXPECT_FALSE(reply.rejected) << args;
        EXPECT_EQ(reply.text, "null") << args;
    }
}

}  // namespace
}  // namespace zantrove::desktop
