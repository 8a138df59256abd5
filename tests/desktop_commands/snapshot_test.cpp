// The dashboard snapshot and the daemon restart as the page calls them, against the WorkOS and Convex doubles, the
// real Secret Service and the daemon double.
#include "desktop/src/snapshot.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apps/service/src/auth/session_update.hpp"
#include "desktop/src/activity.hpp"
#include "desktop/src/snapshot_json.hpp"
#include "packages/platform/src/login_item.hpp"
#include "tests/desktop_commands/command_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using desktop::ControllerStatus;

// ordered_json iterates in insertion order, so this list is the order in which the object was
// written. Comparing it as a vector catches a moved key as well as a lost or added one.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// Tests poll in one of two ways: snapshot() sends the page's command through call(), built() runs
// the coroutine directly so that limits and the agent error slot can be chosen.
class SnapshotTest : public CommandsTest {
protected:
    SnapshotTest() {
        // Both registrations happen in the constructor, before a test can make its first call,
        // because the snapshot has an autostart and an activity part to fill.
        app_.use_autostart(
            LoginItem(paths(), "dev.zantrove.desktop", "zantrove", "/opt/zantrove/zantrove", {"--hidden"}));
        app_.manage(std::make_shared<desktop::ActivityState>());
    }

    // The check is EXPECT and not ASSERT because a googletest fatal assertion needs a function
    // returning void. After an unexpected rejection the error's JSON is therefore still returned,
    // and the test goes on with it.
    Json snapshot(const std::string& args = "{}") {
        const Reply reply = call("desktop_snapshot", args);
        EXPECT_FALSE(reply.rejected) << reply.text;
        return reply.json();
    }
    // build_snapshot itself, with the agent page's limit shortened and a slot of the test's own.
    Json built(desktop::SnapshotLimits limits = {}) {
        // The slot is handed to each build, so what one poll recorded about an agent failure is
        // there for the next. The task runs on the application's runtime, and run_task gives back
        // its result.
        desktop::SnapshotInputs inputs(paths(), "0.14.0", std::nullopt, limits, agents_error_);
        return desktop::desktop_snapshot_json(run_task(
            app_.runtime(), desktop::build_snapshot(std::nullopt, app_, *state_, *controller_, std::move(inputs))));
    }
    // Changes workspace_id alone in the session record; nullopt clears it. The tests here sign in
    // first and save the choice afterwards.
    void save_workspace(std::optional<std::string> id) {
        update_session_file(state_folder(), [&](SessionFile& record) { record.workspace_id = id; });
    }
    // Sets the backend's answer for the listing, so a loop can call it again with another list for
    // its next case.
    void list_workspaces(Json workspaces) {
        convex_.on("workspaces:listMine", ConvexReply::of(workspace_page(std::move(workspaces))));
    }
    // The controller Running: the daemon double answering for a signed-in user with a workspace.
    Child running_daemon(const Json& script) {
        // Session and workspace have to be in place before ensure(): a signed-out controller does
        // not reach Running, it stops with a request to sign in.
        sign_in_ada();
        save_workspace("ws_1");
        Child daemon = run_daemon(script);
        run_task(app_.runtime(), controller_->ensure());
        // Checked here so that an offline state seen later in a test can be put down to the
        // daemon's answer and not to a controller that had not started.
        EXPECT_EQ(controller_status(), ControllerStatus::running());
        return daemon;
    }

    // googletest builds a new fixture for each test, so the slot starts empty there and is shared
    // by the built() calls of that one test.
    desktop::AgentsErrorSlot agents_error_;
};

TEST_F(SnapshotTest, KeysInTheirOrderForNobodySignedInOnAFreshHome) {
    // The cursor is sent as an explicit null. Leaving the key out, as the default argument of
    // snapshot() does, is accepted too.
    const Json answer = snapshot(R"({"agentCursor":null})");
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"appVersion", "configPath", "autostart", "policy", "account",
                                                         "workspace", "daemon", "setup", "agents", "agentsCursor",
                                                         "failedPings", "activity", "update"}));
    EXPECT_EQ(answer["configPath"], (state_folder() / "config.toml").string());
    EXPECT_EQ(answer["autostart"], false);
    // No config.toml is written in this test, so these are the defaults: read-only, without
    // network access. Comparing the dump fixes the key order as well as the values.
    EXPECT_EQ(answer["policy"].dump(), R"({"readOnly":true,"networkAccess":false})");
    EXPECT_EQ(answer["account"].dump(), R"({"configured":true,"user":null,"error":null})");
    // Being signed out is not a failure: available is false while error stays null. An unreachable
    // backend also gives available false, but with an error text.
    EXPECT_EQ(answer["workspace"].dump(),
              R"({"available":false,"selectedId":null,"current":null,"memberships":[],"error":null})");
    // No daemon was started, so the detail is the controller's initial status, and the fields a
    // daemon would report are null or empty.
    EXPECT_EQ(answer["daemon"].dump(),
              R"({"state":"offline","detail":"The daemon has not started yet.","lastSyncAt":null,)"
              R"("lastSyncError":null,"signInRequired":false,"runtimes":null,"errors":[],"effectivePolicy":null})");
    EXPECT_EQ(keys_of(answer["setup"]), (std::vector<std::string>{"complete", "cli", "agents"}));
    EXPECT_EQ(answer["agents"], Json::array());
    EXPECT_EQ(answer["agentsCursor"], nullptr);
    EXPECT_EQ(answer["failedPings"], Json::array());
    EXPECT_EQ(answer["activity"], Json::array());
    EXPECT_EQ(answer["update"].dump(), R"({"ready":null,"error":null})");
    // Signed out: the backend is not contacted.
    EXPECT_EQ(convex_.calls().size(), 0u);
}

TEST_F(SnapshotTest, TheUpdatePartIsTheUpdateCyclesStatus) {
    // The status is set directly, without running an update cycle. A release that is ready and the
    // error of a failed download can be shown together.
    updates_->status = desktop::UpdateStatus{"0.15.0", "The update download failed."};
    EXPECT_EQ(snapshot()["update"].dump(), R"({"ready":"0.15.0","error":"The update download failed."})");
}

TEST_F(SnapshotTest, ThePolicyFileIsReadOnEveryCallAndAnUnreadableOneFailsTheCommand) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(state_folder() / "config.toml") << "read_only = false\nnetwork_access = true\n";
    EXPECT_EQ(snapshot()["policy"].dump(), R"({"readOnly":false,"networkAccess":true})");

    // An array left open is not valid TOML. Opening the stream again truncates the file, so
    // nothing of the valid policy remains. Where an agent failure is merely listed among the
    // daemon's errors, this one rejects the whole command.
    std::ofstream(state_folder() / "config.toml") << "read_only = [\n";
    const Reply reply = call("desktop_snapshot");
    ASSERT_TRUE(reply.rejected);
    const Json error = reply.json();
    EXPECT_EQ(keys_of(error), (std::vector<std::string>{"operation", "message", "retryable"}));
    EXPECT_EQ(error["operation"], "desktop_snapshot");
    EXPECT_EQ(error["retryable"], false);
    const std::string expected =
        "Failed to parse zantrove policy file " + (state_folder() / "config.toml").string() + " as TOML.: ";
    // rfind with position 0 can match at the start alone, so this is a prefix test. The parser's
    // own words after the prefix are left open.
    EXPECT_EQ(error["message"].get<std::string>().rfind(expected, 0), 0u) << error["message"];
}

TEST_F(SnapshotTest, APathWithoutAUtf8FormRejectsTheCallWithItsTextAloneAndLogsNothing) {
    // The only command-line tool is on PATH, in a folder whose name is not UTF-8: the setup part names it.
    const fs::path folder = dir_.path() / "bin-\xff";
    // The byte 0xff cannot occur in UTF-8, while a Linux file name may hold it. The folder can
    // thus be made and searched, but its path has no form as a JSON string.
    fs::create_directories(folder);
    std::ofstream(folder / "zantrove") << "#!/bin/sh\n";
    fs::permissions(folder / "zantrove", fs::perms::owner_all);
    // The lookup answers for PATH alone, so no other variable of the machine running the test
    // comes through it. The folder is captured by value because the context is kept in the fixture
    // and outlives this function's locals.
    context_ = std::make_shared<const desktop::CommandContext>(
        desktop::CommandContext{{}, paths(), {}, [folder](std::string_view name) -> std::optional<std::string> {
                                    if (name == "PATH") return folder.string();
                                    return std::nullopt;
                                }});
    LogCapture logs(log::Level::Warn);

    const Reply reply = call("desktop_snapshot");
    EXPECT_TRUE(reply.rejected);
    // The rejection is a bare JSON string, hence the quotes inside the literal. It is not the
    // object with operation, message and retryable that a broken policy file gives.
    EXPECT_EQ(reply.text, R"("path contains invalid UTF-8 characters")");
    EXPECT_TRUE(logs.events().empty());
}

// The workspace part for a signed-in user.
TEST_F(SnapshotTest, Workspaces) {
    const std::string gone = "The selected workspace is no longer available; pick another workspace.";
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        Json listed;
        Json current;  // the id of `current`, or null
        Json error;
    };
    const Json two = Json::array({listed_workspace("ws_1"), listed_workspace("ws_2", "team_1")});
    // A nullptr in a Json field becomes JSON null. No stored choice is a normal state without an
    // error, whereas a stored id that the list lacks gives the error, whether the list has other
    // entries or is empty.
    for (const Case& c : std::vector<Case>{
             {"no stored workspace", std::nullopt, two, nullptr, nullptr},
             {"the stored one listed", "ws_2", two, "ws_2", nullptr},
             {"the stored one gone", "ws_3", two, nullptr, gone},
             {"an empty list", "ws_1", Json::array(), nullptr, gone},
         }) {
        // The cases share one fixture, so each round signs in again and replaces both the stored
        // id and the listing of the round before. The trace names the case in a failure.
        SCOPED_TRACE(c.name);
        sign_in_ada();
        save_workspace(c.stored);
        list_workspaces(c.listed);
        const Json workspace = snapshot()["workspace"];
        EXPECT_EQ(keys_of(workspace),
                  (std::vector<std::string>{"available", "selectedId", "current", "memberships", "error"}));
        EXPECT_EQ(workspace["available"], true);
        // The stored id is reported as it stands even when it is not listed: for ws_3 selectedId
        // stays "ws_3" while current is null.
        EXPECT_EQ(workspace["selectedId"], c.stored ? Json(*c.stored) : Json());
        // Reduces current to its id, and keeps null as null so that a missing workspace is not
        // indexed.
        EXPECT_EQ(workspace["current"].is_null() ? Json() : workspace["current"]["id"], c.current);
        EXPECT_EQ(workspace["memberships"].size(), c.listed.size());
        EXPECT_EQ(workspace["error"], c.error);
    }
}

TEST_F(SnapshotTest, AnUnreachableBackendBecomesTheWorkspaceError) {
    sign_in_ada();
    save_workspace("ws_1");
    convex_.set_refusing(true);
    const Json workspace = snapshot()["workspace"];
    EXPECT_EQ(workspace["available"], false);
    // The selection comes from the local session record, so it is still shown when the list cannot
    // be fetched.
    EXPECT_EQ(workspace["selectedId"], "ws_1");
    EXPECT_EQ(workspace["memberships"], Json::array());
    // Fatal, because get<std::string>() on the next line throws for a value that is not a string.
    ASSERT_TRUE(workspace["error"].is_string());
    EXPECT_FALSE(workspace["error"].get<std::string>().empty());
}

// The daemon part when the daemon does not answer: the controller's last known status.
TEST_F(SnapshotTest, ADaemonThatDoesNotAnswerShowsTheControllersStatus) {
    // Signed out, the restart leaves the daemon stopped with its reason, and the next poll shows it.
    Child stale = run_daemon(Json::object());
    // "null" is the JSON text of a command that succeeded without a value.
    EXPECT_EQ(call("restart_daemon").text, "null");
    Json daemon = snapshot()["daemon"];
    EXPECT_EQ(daemon["state"], "offline");
    EXPECT_EQ(daemon["detail"], "Sign in to start syncing.");
    EXPECT_EQ(daemon["runtimes"], nullptr);
    // The restart's reply and the end of the old process are separate events, so the exit is
    // awaited for up to ten seconds.
    EXPECT_TRUE(stale.handle().wait(10s)) << "the restart left the daemon running";
}

TEST_F(SnapshotTest, ARestartWhoseStopIsRefusedFailsAndStartsNothing) {
    // The double answers the shutdown request with an error, so the daemon goes on running.
    Child refusing = run_daemon(Json{{"replies", {{"shutdown", {{"error", "busy"}}}}}});
    const Reply reply = call("restart_daemon");
    ASSERT_TRUE(reply.rejected);
    EXPECT_EQ(reply.text, R"({"operation":"restart_daemon","message":"The running zantrove daemon did not accept )"
                          R"(shutdown.: zantrove daemon request failed: busy","retryable":false})");
    // Still the initial text: the failed stop ended the restart before it changed the controller's
    // status.
    EXPECT_EQ(controller_status(), ControllerStatus::message("The daemon has not started yet."));
}

TEST_F(SnapshotTest, ARunningControllerWithASilentOrUnreadableDaemon) {
    struct Case {
        const char* name;
        Json reply;
        std::string detail;
    };
    // In both cases the controller says Running, so the detail has to come from the failed status
    // request. The first reply closes the connection, the second arrives but holds null for
    // signInRequired.
    for (const Case& c : std::vector<Case>{
             {"closed without a reply", Json{{"close", true}}, "Local daemon probe failed: "},
             {"unreadable status", Json{{"data", {{"signInRequired", nullptr}}}},
              "Local daemon probe failed: The local daemon returned an unreadable status payload.: "},
         }) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so the handle of one case is destroyed before the next case
        // starts its own daemon.
        Child daemon = running_daemon(Json{{"replies", {{"status", c.reply}}}});
        const Json answer = snapshot();
        EXPECT_EQ(answer["daemon"]["state"], "offline");
        EXPECT_EQ(answer["daemon"]["detail"].get<std::string>().rfind(c.detail, 0), 0u) << answer["daemon"];
        EXPECT_EQ(answer["agents"], Json::array());
    }
}

TEST_F(SnapshotTest, AnAnsweringDaemonGivesItsStatusAgentsAndPings) {
    Json agents = Json::array();
    for (const char* id : {"a1", "a2", "a3", "a4"})
        agents.push_back({{"id", id}, {"workspaceId", "ws"}, {"name", id}, {"createdAt", 1}});
    // Four agents in pages of two: cursor "1" skips a1, the page holds a2 and a3, and the next
    // cursor is "3", where a4 follows.
    Child daemon = run_daemon(Json{{"agents", agents}, {"pageSize", 2}});
    Json answer = snapshot(R"({"agentCursor":"1"})");
    // Nobody signed in and the controller was not started here. An answering daemon is enough for
    // the state to be online.
    EXPECT_EQ(answer["daemon"]["state"], "online");
    EXPECT_EQ(answer["daemon"]["detail"], "Connected to the per-user supervisor.");
    EXPECT_EQ(answer["daemon"]["effectivePolicy"].dump(), R"({"readOnly":true,"networkAccess":false})");
    EXPECT_EQ(answer["daemon"]["runtimes"].dump(), R"({"codex":true,"claude":true,"multiwork":false,"errors":[]})");
    ASSERT_EQ(answer["agents"].size(), 2u);
    EXPECT_EQ(answer["agents"][0]["id"], "a2");
    // The scripted agent has no description or runtime, which come out as null, and its integer
    // createdAt 1 is written as the floating-point 1.0.
    EXPECT_EQ(answer["agents"][0].dump(),
              R"({"id":"a2","workspaceId":"ws","name":"a2","description":null,"createdAt":1.0,"runtime":null})");
    EXPECT_EQ(answer["agentsCursor"], "3");
    EXPECT_EQ(answer["failedPings"].size(), 1u);
    // The daemon reports both runtimes: both agents count as present.
    for (const Json& agent : answer["setup"]["agents"])
        EXPECT_EQ(agent["installed"], true) << agent;
}

TEST_F(SnapshotTest, ThePingErrorComesBeforeTheAgentError) {
    // The ping error travels inside a successful status reply, while the agent error is a failed
    // request of its own. Neither turns the state offline.
    Child daemon = run_daemon(Json{{"status", {{"failedPingsError", "Listing failed pings failed."}}},
                                   {"replies", {{"agents", {{"error", "no agents today"}}}}}});
    const Json daemon_part = snapshot()["daemon"];
    EXPECT_EQ(daemon_part["state"], "online");
    EXPECT_EQ(daemon_part["errors"],
              Json::array({"Listing failed pings failed.",
                           "Could not load the workspace's agents: zantrove daemon request failed: no agents today"}));
}

TEST_F(SnapshotTest, AgentsThatDoNotArriveInTimeBecomeAnError) {
    // The late reply would be a valid empty list, so the error entry is what tells a timeout from
    // a workspace without agents.
    Child daemon =
        run_daemon(Json{{"replies", {{"agents", {{"delayMs", 2000}, {"data", {{"agents", Json::array()}}}}}}}});
    desktop::SnapshotLimits limits;
    limits.agents = 100ms;
    const Json answer = built(limits);
    EXPECT_EQ(answer["daemon"]["state"], "online");
    EXPECT_EQ(answer["agents"], Json::array());
    EXPECT_EQ(answer["agentsCursor"], nullptr);
    // The wording is fixed and does not follow limits.agents, so it names 5 seconds under the 100
    // ms limit too.
    EXPECT_EQ(answer["daemon"]["errors"].back(),
              "Could not load the workspace's agents: Loading the workspace's agents timed out after 5 seconds.");
}

TEST_F(SnapshotTest, OneWarningPerDistinctAgentFailureAndOneRecordOnRecovery) {
    // Replies are used in turn. Poll 1 warns about a, polls 2 and 3 repeat it silently, poll 4
    // warns about b, poll 5 succeeds and logs the recovery, and poll 6 must add nothing.
    Child daemon = run_daemon(Json{{"replies",
                                    {{"agents", Json::array({{{"error", "a"}},
                                                             {{"error", "a"}},
                                                             {{"error", "a"}},
                                                             {{"error", "b"}},
                                                             {{"data", {{"agents", Json::array()}}}}})}}}});
    LogCapture log;
    for (int poll = 0; poll < 6; ++poll)
        built();
    std::vector<std::pair<log::Level, std::string>> records;
    for (const auto& e : log.events())
        if (e.target == desktop::kSnapshotTarget)
            records.emplace_back(e.level, *e.message + " " + e.text("error").value_or(""));
    // The recovery record has no error field, so joining it with the empty default leaves the
    // trailing space.
    EXPECT_EQ(records,
              (std::vector<std::pair<log::Level, std::string>>{
                  {log::Level::Warn, "Could not load the workspace's agents. zantrove daemon request failed: a"},
                  {log::Level::Warn, "Could not load the workspace's agents. zantrove daemon request failed: b"},
                  {log::Level::Info, "Loading the workspace's agents works again. "}}));
}

TEST_F(SnapshotTest, AfterACleanUninstallThePrivateStateFolderIsNotMadeAgain) {
    Child daemon = run_daemon(Json::object());
    // The flag is set by hand in place of a full uninstall, and the folder is then removed as that
    // run would have done.
    state_->uninstall_completed = true;
    fs::remove_all(paths().state());
    for (int poll = 0; poll < 2; ++poll) {
        const Json answer = snapshot();
        EXPECT_EQ(answer["configPath"], (paths().state() / "config.toml").string());
        // With the folder gone there is no policy file, and the defaults are reported without
        // writing one.
        EXPECT_EQ(answer["policy"].dump(), R"({"readOnly":true,"networkAccess":false})");
    }
    EXPECT_FALSE(fs::exists(paths().state()));
}

}  // namespace
}  // namespace zantrove::testing
