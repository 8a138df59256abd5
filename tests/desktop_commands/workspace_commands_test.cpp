// The workspace choice commands as the page calls them: the stored choice in session.toml, the daemon double that
// the controller stops and starts, and the Convex double for creating and leaving workspaces.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apps/service/src/auth/session_workspace.hpp"
#include "apps/service/src/installation/installation_record.hpp"
#include "tests/desktop_commands/command_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace zantrove::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using desktop::ControllerStatus;

// Drives the select, create and leave commands through `call()` and then looks at the places where
// an effect would show: the stored choice, the daemon process with the controller's status, and
// the calls that reached the backend double. Tests that need a daemon to survive or to be replaced
// start with `signed_in_with_daemon()`, and `running_daemon()` keeps giving that first process's
// id for comparison. Where a command must change nothing, the status is read before the call and
// compared afterwards. The last test goes beyond workspaces and runs account commands while nobody
// is signed in.
constexpr const char* kNoWorkspace = "Create a workspace or accept an invitation, then refresh workspaces.";

class WorkspaceCommandsTest : public CommandsTest {
protected:
    // Ada signed in with `ws_1` chosen and its daemon running.
    void signed_in_with_daemon() {
        sign_in_ada();
        // Written straight to the store and not through `select_workspace`, so the setup leaves no
        // backend call behind for tests that expect none.
        save_selected_workspace(paths(), std::string("ws_1"));
        daemon_ = run_daemon({});
    }
    // Call it only after `signed_in_with_daemon()`, because `daemon_` is dereferenced unchecked.
    // Tests also use the id after the controller has replaced the process, to tell the old daemon
    // from the new one.
    pid_t running_daemon() const { return static_cast<pid_t>(daemon_->id()); }

    std::optional<Child> daemon_;
    // With INFO records captured the commands' spans are on, so their backend calls carry a trace.
    LogCapture capture_{log::Level::Info};
};

TEST_F(WorkspaceCommandsTest, SelectingAWorkspaceStoresItTrimmedAndRestartsTheDaemonForIt) {
    signed_in_with_daemon();
    // The raw string leaves `\t` to the JSON parser, so the id arrives as two spaces, `ws_2` and a
    // tab. Trimming has to remove both kinds of whitespace.
    EXPECT_EQ(call("select_workspace", R"({"workspaceId":"  ws_2\t"})").text, "null");
    EXPECT_EQ(saved_workspace(), "ws_2");
    EXPECT_TRUE(wait_gone(running_daemon(), 5000ms));
    EXPECT_EQ(controller_status(), ControllerStatus::running());
    // Stops the test when no daemon was started, because the next line dereferences the optional.
    ASSERT_TRUE(started_daemon_pid());
    // A running status alone would also fit a daemon that was never restarted; a different id
    // proves that a new process serves `ws_2`.
    EXPECT_NE(*started_daemon_pid(), running_daemon());
    EXPECT_TRUE(convex_.calls().empty());
}

TEST_F(WorkspaceCommandsTest, AnInvalidIdIsRefusedAndChangesNothing) {
    signed_in_with_daemon();
    const ControllerStatus before = controller_status();
    struct Case {
        const char* command;
        const char* id;
        const char* message;
    };
    // Trimming comes before the check, so a blank id is quoted as `""` and ` ws 1 ` as `"ws 1"`,
    // while whitespace inside an id makes it invalid. The fourth id holds a real tab, but its
    // expected message is a raw string with a backslash and a `t`: the message shows the tab
    // escaped.
    const std::vector<Case> cases = {
        {"select_workspace", "", R"(Workspace id "" is not valid.)"},
        {"select_workspace", "   ", R"(Workspace id "" is not valid.)"},
        {"select_workspace", " ws 1 ", R"(Workspace id "ws 1" is not valid.)"},
        {"select_workspace", "ws\t2", R"(Workspace id "ws\t2" is not valid.)"},
        {"leave_workspace", "ws 1", R"(Workspace id "ws 1" is not valid.)"},
        {"leave_workspace", "\n", R"(Workspace id "" is not valid.)"},
    };
    for (const Case& c : cases) {
        // Building the arguments with `Json` escapes the tab and the newline, so the command
        // receives valid JSON and refuses the id itself.
        const Json rejection = call(c.command, Json{{"workspaceId", c.id}}.dump()).json();
        // Comparing the whole object also catches an additional field or a changed `retryable`,
        // not just a wrong message.
        EXPECT_EQ(rejection, (Json{{"operation", c.command}, {"message", c.message}, {"retryable", false}})) << c.id;
    }
    // One check after the loop is enough: had one of the refused calls stored something or stopped
    // the daemon, it would still show here.
    EXPECT_EQ(saved_workspace(), "ws_1");
    EXPECT_TRUE(process_alive(running_daemon()));
    EXPECT_EQ(controller_status(), before);
    // Nothing reached the backend, not even the account step's credential refresh.
    EXPECT_TRUE(convex_.calls().empty());
    EXPECT_TRUE(world_.workos.requests().empty());
}

TEST_F(WorkspaceCommandsTest, SelectingWhileNobodyIsSignedInStoresTheChoiceAndLeavesTheDaemonStopped) {
    EXPECT_EQ(call("select_workspace", R"({"workspaceId":"ws_2"})").text, "null");
    EXPECT_EQ(saved_workspace(), "ws_2");
    // Storing the choice does not depend on a sign-in, so the command succeeds. What is missing
    // shows only in the controller's status, and no process is started.
    EXPECT_EQ(controller_status(), ControllerStatus::message("Sign in to start syncing."));
    EXPECT_FALSE(started_daemon_pid());
}

TEST_F(WorkspaceCommandsTest, ADaemonThatCannotStartFailsTheSelectionButKeepsTheChoice) {
    sign_in_ada();
    // The recorded tool fails whatever it is asked.
    record_cli_path(home_, shell_tool("zantrove", "echo 'The tool is broken.' >&2; exit 3"));

    const Json rejection = call("select_workspace", R"({"workspaceId":"ws_2"})").json();
    EXPECT_EQ(rejection["operation"], "select_workspace");
    // The start's failure rejects the command but does not roll back the stored choice.
    EXPECT_EQ(saved_workspace(), "ws_2");
    // The controller keeps the start's failure as its status, in the words the page was given.
    EXPECT_EQ(controller_status(), ControllerStatus::error(rejection["message"].get<std::string>()));
}

TEST_F(WorkspaceCommandsTest, CreatingATeamWorkspaceSwitchesTheDaemonToIt) {
    signed_in_with_daemon();
    // The padded id stands for a reply that needs trimming before it is stored.
    convex_.on("workspaces:create", ConvexReply::of(" ws_new "));

    EXPECT_EQ(call("create_workspace", R"({"teamId":" team_1 ","name":"  "})").text, "null");
    // The team id and the name go out as the page sent them; the new id is stored trimmed.
    EXPECT_EQ(arguments_of("workspaces:create"),
              (std::vector<nlohmann::json>{nlohmann::json{{"teamId", " team_1 "}, {"name", "  "}}}));
    EXPECT_EQ(saved_workspace(), "ws_new");
    // Creation ends in the same switch as a selection: the daemon that ran for `ws_1` goes away
    // and the controller reports a running one again.
    EXPECT_TRUE(wait_gone(running_daemon(), 5000ms));
    EXPECT_EQ(controller_status(), ControllerStatus::running());
}

TEST_F(WorkspaceCommandsTest, CreateWorkspaceNeedsATeamId) {
    // A null team id and an absent one must be refused alike, with a message that names the
    // argument and the command.
    for (const char* args : {R"({"teamId":null,"name":"Docs"})", R"({"name":"Docs"})"}) {
        const Reply reply = call("create_workspace", args);
        ASSERT_TRUE(reply.rejected) << args;
        const std::string text = reply.rejection_text();
        // `rfind` with position 0 can match only at the very start, so this is a prefix check. The
        // wording after the colon is left open.
        EXPECT_EQ(text.rfind("invalid args `teamId` for command `create_workspace`: ", 0), 0u) << text;
    }
    EXPECT_TRUE(convex_.calls().empty());
}

// A failed creation leaves the choice and the daemon as they were; a created workspace is never created twice.
TEST_F(WorkspaceCommandsTest, AFailedCreationStoresNothingAndRestartsNothing) {
    signed_in_with_daemon();
    const ControllerStatus before = controller_status();
    struct Case {
        const char* name;
        ConvexReply reply;
        std::string message;  // the whole message, or its start when `whole` is false
        bool whole = true;
    };
    // The cases fail at successive points: the connection is lost, the backend refuses, the reply
    // is not a string, and the reply is a string but no valid id. In the last two the backend has
    // answered without an error, and still nothing may be stored.
    const std::vector<Case> cases = {
        {"dropped", ConvexReply::drop(),
         "Convex workspace creation failed.: connection lost while the action was in flight", false},
        {"refused", ConvexReply::error("Only administrators create workspaces."),
         "Convex function workspaces:create failed: Only administrators create workspaces."},
        {"a number", ConvexReply::of(7), "Convex function workspaces:create returned an invalid value shape.: ", false},
        {"an id with a space", ConvexReply::of("ws new"), R"(Workspace id "ws new" is not valid.)"},
    };
    for (const Case& c : cases) {
        convex_.on("workspaces:create", c.reply);
        // The double keeps the calls of earlier cases, so each pass compares with its own starting
        // count: the second case goes from 1 to 2. Exactly one more call means that nothing was
        // retried, even after a dropped connection, when the outcome at the backend is unknown.
        const std::size_t before_calls = convex_.calls_to("workspaces:create").size();
        const Json rejection = call("create_workspace", R"({"teamId":"team_1","name":"Docs"})").json();
        EXPECT_EQ(rejection["operation"], "create_workspace") << c.name;
        const std::string message = rejection["message"];
        // For a case with `whole` false, only as many characters as the expected text has are
        // compared, because further detail follows it.
        EXPECT_EQ(c.whole ? message : message.substr(0, c.message.size()), c.message) << c.name;
        EXPECT_EQ(convex_.calls_to("workspaces:create").size(), before_calls + 1) << c.name;
    }
    EXPECT_EQ(saved_workspace(), "ws_1");
    EXPECT_TRUE(process_alive(running_daemon()));
    EXPECT_EQ(controller_status(), before);
}

TEST_F(WorkspaceCommandsTest, LeavingTheChosenWorkspaceForgetsItAndStopsTheDaemon) {
    signed_in_with_daemon();
    convex_.on("workspaces:leave", ConvexReply::of(nullptr));

    EXPECT_EQ(call("leave_workspace", R"({"workspaceId":" ws_1 "})").text, "null");
    // Unlike the team id in a creation, the workspace id goes out trimmed.
    EXPECT_EQ(arguments_of("workspaces:leave"), (std::vector<nlohmann::json>{nlohmann::json{{"workspaceId", "ws_1"}}}));
    // The choice is absent afterwards, not stored as an empty string.
    EXPECT_EQ(saved_workspace(), std::nullopt);
    EXPECT_TRUE(wait_gone(running_daemon(), 5000ms));
    EXPECT_EQ(controller_status(), ControllerStatus::message(kNoWorkspace));
}

TEST_F(WorkspaceCommandsTest, LeavingAnotherWorkspaceLeavesTheChoiceAndTheDaemonAlone) {
    signed_in_with_daemon();
    const ControllerStatus before = controller_status();
    // An object comes back here and null in the test before; the page gets `null` both times, so
    // the backend's value is not passed on.
    convex_.on("workspaces:leave", ConvexReply::of(Json{{"left", true}}));

    // `WS_1` differs from the stored `ws_1` only in case. It must count as another workspace, or
    // leaving it would clear the choice.
    for (const char* other : {"ws_2", "WS_1"}) {
        EXPECT_EQ(call("leave_workspace", Json{{"workspaceId", other}}.dump()).text, "null") << other;
    }
    EXPECT_EQ(convex_.calls_to("workspaces:leave").size(), 2u);
    EXPECT_EQ(saved_workspace(), "ws_1");
    EXPECT_TRUE(process_alive(running_daemon()));
    EXPECT_EQ(controller_status(), before);
}

TEST_F(WorkspaceCommandsTest, AFailedLeaveKeepsTheChoiceAndTheDaemon) {
    signed_in_with_daemon();
    const ControllerStatus before = controller_status();
    struct Case {
        const char* name;
        ConvexReply reply;
        std::string message;
    };
    // Both cases try to leave the chosen workspace itself, so a choice cleared before the backend
    // has agreed would show in the checks after the loop.
    const std::vector<Case> cases = {
        {"dropped", ConvexReply::drop(),
         "Convex workspace leave failed.: connection lost while the action was in flight"},
        {"refused", ConvexReply::error("The last administrator cannot leave."),
         "Convex function workspaces:leave failed: The last administrator cannot leave."},
    };
    for (const Case& c : cases) {
        convex_.on("workspaces:leave", c.reply);
        const std::size_t before_calls = convex_.calls_to("workspaces:leave").size();
        const Json rejection = call("leave_workspace", R"({"workspaceId":"ws_1"})").json();
        EXPECT_EQ(rejection["operation"], "leave_workspace") << c.name;
        EXPECT_EQ(rejection["message"].get<std::string>().substr(0, c.message.size()), c.message) << c.name;
        // A leave is not sent again after a failure either, whether it was dropped or refused.
        EXPECT_EQ(convex_.calls_to("workspaces:leave").size(), before_calls + 1) << c.name;
    }
    EXPECT_EQ(saved_workspace(), "ws_1");
    EXPECT_TRUE(process_alive(running_daemon()));
    EXPECT_EQ(controller_status(), before);
}

// Every command that reaches the backend in the user's name fails the same way while nobody is signed in.
TEST_F(WorkspaceCommandsTest, AccountCommandsNeedASignIn) {
    // The arguments are complete for each command, so the refusal comes from the missing sign-in
    // and not from a missing argument.
    const std::vector<std::pair<const char*, const char*>> commands = {
        {"workspace_members", R"({"workspaceId":"ws_1"})"},
        {"management_token", R"({"workspaceId":"ws_1"})"},
        {"create_team", R"({"name":"Team","convertIndividual":false})"},
        {"open_billing", "{}"},
        {"set_workspace_members", R"({"workspaceId":"ws_1","userIds":[]})"},
        {"refresh_memberships", "{}"},
        {"create_workspace", R"({"teamId":"team_1","name":"Docs"})"},
        {"leave_workspace", R"({"workspaceId":"ws_1"})"},
    };
    for (const auto& [command, args] : commands) {
        const Json rejection = call(command, args).json();
        EXPECT_EQ(rejection, (Json{{"operation", command},
                                   {"message",
                                    "Nobody is signed in to zantrove on this machine. Sign in in the desktop app or "
                                    "run `zantrove login`."},
                                   {"retryable", false}}));
    }
    // The sign-in is checked before anything is sent, so none of the commands leaves a call at the
    // backend.
    EXPECT_TRUE(convex_.calls().empty());
}

}  // namespace
}  // namespace zantrove::testing
