// The two set-up commands of the page as the dispatcher runs them, with the daemon double as the tool shipped in
// the application's resource folder: `install_cli` installs, records and reconciles; `install_integrations` writes
// the agents' files and pushes the policy to a running daemon.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/service/src/installation/installation_record.hpp"
#include "apps/service/src/local_api/daemon_process.hpp"
#include "apps/service/src/setup/integration_status.hpp"
#include "desktop/src/commands/dispatcher.hpp"
#include "desktop/src/service.hpp"
#include "tests/daemon_process/daemon_fixture.hpp"
#include "tests/desktop/command_calls.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/headless_app.hpp"
#include "tests/support/run_task.hpp"

namespace zantrove::desktop {
namespace {

namespace fs = std::filesystem;
using testing::PendingCall;
using testing::read_file;
using testing::Reply;
using testing::write_file;
using Json = nlohmann::ordered_json;

// Both version fields carry the build's own version, so an installed tool that reports
// ZANTROVE_APP_VERSION counts as current, and anything else, such as 0.0.1, gets replaced.
framework::AppConfig app_config() {
    framework::AppConfig config;
    config.version = ZANTROVE_APP_VERSION;
    config.package.version = ZANTROVE_APP_VERSION;
    return config;
}

// Fixture for both commands: a headless app, a temporary home from the base class and the double
// copied in as the shipped tool. The install_cli tests call manage_controller before the command,
// while the install_integrations tests run without a controller.
class InstallCommands : public testing::DaemonFixture {
protected:
    // The member initialisers have run by the time this body starts, so app_ has its resource
    // folder and shipped_ already names a file inside it.
    InstallCommands() {
        // The daemon double ships in the resource folder as the application's tool.
        fs::copy_file(double_path(), shipped_);
        // Only the paths are filled in; the other parts of the context stay empty. They are the
        // fixture's own paths, so the commands write below the temporary home.
        context_ = std::make_shared<const CommandContext>(CommandContext{{}, paths(), {}, {}});
    }

    // The controller, signed in with a workspace in force unless asked otherwise.
    ServiceController& manage_controller(bool signed_in = true, DaemonTimings timings = fast_timings()) {
        ServiceControllerConfig config;
        // An empty optional stands for being signed out. In that state the reconcile ends with the
        // sign-in message instead of starting or restarting a daemon, which lets a test look at
        // the installation alone.
        config.credentials = std::make_shared<testing::MemoryCredentialStore>(
            signed_in ? std::optional<std::string>("refresh-token") : std::nullopt);
        // The controller gets the path, not the contents, so a test can still swap the shipped
        // file after this call, as the refused-build test does.
        config.shipped_cli_path = shipped_;
        config.timings = timings;
        config.paths = paths();
        config.environment = testing::environment_of({{"ZANTROVE_WORKSPACE", "ws_1"}});
        // The same setup() environment that probe() uses, so the daemon the controller starts is
        // the one the test then asks.
        config.daemon_environment = setup().environment;
        auto controller = std::make_shared<ServiceController>(std::move(config));
        // The app shares ownership of the controller, which is what keeps the returned reference
        // valid after the local pointer goes; do not use it beyond the life of app_.
        app_.manage(controller);
        return *controller;
    }

    // Runs a command through the dispatcher from its raw argument text and returns the answer,
    // whether resolved or rejected. The pending call has to outlive the invocation, since the
    // answer is read back from it.
    Reply call(const std::string& name, const std::string& args) {
        PendingCall pending(name, args);
        EXPECT_TRUE(invoke_handler(app_, pending.invocation(), context_)) << name;
        return pending.reply();
    }

    ControllerStatus status(const ServiceController& controller) {
        return testing::run_task(runtime_, controller.status());
    }

    // Empty when no daemon answers, so a test can tell "none was started" from "one runs with
    // another version".
    std::optional<Probe> probe() { return testing::run_task(runtime_, probe_daemon(setup(), fast_timings())); }

    // A tool at the default place that reports `version` and otherwise runs the double with `script`.
    void install_old_tool(const std::string& version, const Json& script) {
        const fs::path script_path = write_script("old-daemon.json", script);
        fs::create_directories(installed_.parent_path());
        // Only a first argument of --version is answered by the script itself. For other arguments
        // exec replaces the shell with the double, so the process that was started is the daemon
        // itself and not a shell waiting on it.
        testing::write_shell_script(installed_, "if [ \"$1\" = --version ]; then echo zantrove " + version +
                                                    "; exit 0; fi\nZANTROVE_DAEMON_SCRIPT=" + script_path.string() +
                                                    " exec " + double_path().string() + " \"$@\"\n");
    }

    // Members are initialised in the order they are declared: shipped_ asks app_ for its resource
    // folder, so it must stay below app_.
    fs::path installed_ = home_ / ".local/bin/zantrove";
    testing::HeadlessApp app_{app_config()};
    fs::path shipped_ = app_.resource_dir() / "zantrove";
    std::shared_ptr<const CommandContext> context_;
};

// -- install_cli --

TEST_F(InstallCommands, InstallsTheShippedToolRecordsItAndAnswersThePathEvenWhenTheDaemonCannotStart) {
    // The double exits with code 3 when asked to start, so the installation succeeds and only the
    // later reconcile can fail.
    use_script({{"startExitCode", 3}, {"startError", "no network"}});
    ServiceController& controller = manage_controller(true, failing_start_timings());

    const Reply reply = call("install_cli", "{}");
    EXPECT_FALSE(reply.rejected) << reply.text;
    EXPECT_EQ(reply.text, R"({"path":")" + installed_.string() + R"("})");
    EXPECT_EQ(read_file(installed_), read_file(shipped_));
    EXPECT_EQ(recorded_cli_path(home_), installed_);
    // The lock file stays behind after an installation, and the exact list also shows that no
    // temporary copy is left next to the tool.
    EXPECT_EQ(testing::names_in(installed_.parent_path()),
              (std::vector<std::string>{".zantrove-install.lock", "zantrove"}));
    // The reconcile ran and failed; only the controller's status says so.
    EXPECT_EQ(status(controller).kind, ControllerStatus::Kind::Error);
}

// The tool in place is a copy of the same double and so already current. The record starts out
// pointing elsewhere, which shows that recording does not depend on a copy having been made.
TEST_F(InstallCommands, KeepsACurrentToolButStillRecordsItAndReconciles) {
    ServiceController& controller = manage_controller(false);
    fs::create_directories(installed_.parent_path());
    fs::copy_file(double_path(), installed_);
    const auto before = fs::last_write_time(installed_);
    save_installation(home_, Installation{home_ / "elsewhere/zantrove", {}, false});

    EXPECT_EQ(call("install_cli", "{}").text, R"({"path":")" + installed_.string() + R"("})");
    // An unchanged write time proves the file was not rewritten; comparing contents could not,
    // because both files are the same double.
    EXPECT_EQ(fs::last_write_time(installed_), before);
    EXPECT_EQ(recorded_cli_path(home_), installed_);
    EXPECT_EQ(status(controller), ControllerStatus::message("Sign in to start syncing."));
}

// The version must match in full: a tool that reports the app's version followed by +abc is
// refused although the part before the plus sign is equal.
TEST_F(InstallCommands, RefusesAShippedToolOfAnotherBuildAndLeavesTheInstalledOneAlone) {
    manage_controller();
    const std::string reported = std::string(ZANTROVE_APP_VERSION) + "+abc";
    fs::remove(shipped_);
    testing::write_shell_script(shipped_, "echo zantrove " + reported + "\n");
    install_old_tool("0.0.1", Json::object());
    const std::string old_tool = read_file(installed_);

    const Json rejection = call("install_cli", "{}").json();
    EXPECT_EQ(rejection, (Json{{"operation", "install_cli"},
                               {"message", "The downloaded update reports version " + reported + ", but release " +
                                               ZANTROVE_APP_VERSION + " was requested."},
                               {"retryable", false}}));
    EXPECT_EQ(read_file(installed_), old_tool);
    // Not even the lock file is there, so the refusal comes before the installation touches the
    // target folder.
    EXPECT_EQ(testing::names_in(installed_.parent_path()), (std::vector<std::string>{"zantrove"}));
    EXPECT_EQ(recorded_cli_path(home_), std::nullopt);
    // The controller is signed in here, so a reconcile could have started a daemon; none answers
    // because the command stopped at the refusal.
    EXPECT_FALSE(probe().has_value());
}

TEST_F(InstallCommands, ReplacesTheToolWhileItRunsAsTheDaemon) {
    // Signed out: the reconcile leaves a running daemon alone, so only the installation touches it.
    manage_controller(false);
    install_old_tool("0.0.1", Json::object());
    Child daemon = run_daemon({{"version", "0.0.1"}});

    EXPECT_EQ(call("install_cli", "{}").text, R"({"path":")" + installed_.string() + R"("})");
    EXPECT_EQ(read_file(installed_), read_file(shipped_));
    EXPECT_TRUE(testing::process_alive(daemon.id()));
    // The old version still answers after the file was replaced, so the process was neither
    // stopped nor restarted.
    EXPECT_EQ(probe()->version, "0.0.1");
}

TEST_F(InstallCommands, ReplacesTheToolUnderARunningDaemonThenRestartsTheDaemonOnIt) {
    ServiceController& controller = manage_controller();
    install_old_tool("0.0.1", {{"version", "0.0.1"}, {"executable", installed_.string()}});
    // The record points the controller at the old tool, so ensure() starts the daemon from it.
    save_installation(home_, Installation{installed_, {}, false});
    testing::run_task(runtime_, controller.ensure());
    // These two checks fix the starting point. Without them a daemon that was on the new version
    // from the beginning would pass the checks after the installation too.
    ASSERT_EQ(status(controller), ControllerStatus::running());
    ASSERT_EQ(probe()->version, "0.0.1");

    EXPECT_EQ(call("install_cli", "{}").text, R"({"path":")" + installed_.string() + R"("})");
    EXPECT_EQ(read_file(installed_), read_file(shipped_));
    const std::optional<Probe> now = probe();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->version, ZANTROVE_APP_VERSION);
    // The path is the same as before and only the version differs, so the new daemon was started
    // from the replaced file at the installed place and not from the resource folder.
    EXPECT_EQ(now->executable, installed_);
    EXPECT_EQ(status(controller), ControllerStatus::running());
}

TEST_F(InstallCommands, TwoInstallsAtOnceEndWithOneToolAndOneRecord) {
    manage_controller(false);
    // Both calls are handed to the dispatcher before either reply is read, so the two
    // installations can overlap. Going through call() would finish the first before the second
    // began.
    PendingCall first("install_cli", "{}");
    PendingCall second("install_cli", "{}");
    ASSERT_TRUE(invoke_handler(app_, first.invocation(), context_));
    ASSERT_TRUE(invoke_handler(app_, second.invocation(), context_));
    const std::string answer = R"({"path":")" + installed_.string() + R"("})";
    EXPECT_EQ(first.reply().text, answer);
    EXPECT_EQ(second.reply().text, answer);
    EXPECT_EQ(read_file(installed_), read_file(shipped_));
    EXPECT_EQ(recorded_cli_path(home_), installed_);
    EXPECT_EQ(testing::names_in(installed_.parent_path()),
              (std::vector<std::string>{".zantrove-install.lock", "zantrove"}));
}

TEST_F(InstallCommands, AnotherZantroveEarlierOnPathShowsAsShadowingTheInstalledTool) {
    manage_controller(false);
    ASSERT_FALSE(call("install_cli", "{}").rejected);
    const fs::path other = shell_tool("zantrove", "echo zantrove 0.1.0");

    // The search path is passed in as text, so the order is under the test's control: with the
    // other folder first its tool is found before the installed one. The last check drops that
    // folder and the shadowing is gone.
    const auto status =
        setup::setup_status(paths(), other.parent_path().string() + ":" + installed_.parent_path().string());
    EXPECT_TRUE(status.cli.installed);
    EXPECT_EQ(status.cli.path, installed_);
    EXPECT_EQ(status.cli.shadowed_by, other);
    EXPECT_EQ(setup::setup_status(paths(), installed_.parent_path().string()).cli.shadowed_by, std::nullopt);
}

// -- install_integrations --

constexpr const char* kPolicyOnly = R"({"request":{"integrations":{"installMcp":false,"installSkills":false},)"
                                    R"("policy":{"readOnly":false,"networkAccess":true}}})";

// The six texts are, in order, an unknown key beside the two parts, an unknown key inside
// integrations, a string where a boolean belongs, a missing installSkills, a positional list that
// is one short, and no request at all.
TEST_F(InstallCommands, ARequestThatDoesNotBindIsRefusedAndWritesNothing) {
    for (const char* args :
         {R"({"request":{"integrations":{"installMcp":true,"installSkills":true},)"
          R"("policy":{"readOnly":true,"networkAccess":false},"project":"/tmp"}})",
          R"({"request":{"integrations":{"installMcp":true,"installSkills":true,"scope":"user"},)"
          R"("policy":{"readOnly":true,"networkAccess":false}}})",
          R"({"request":{"integrations":{"installMcp":true,"installSkills":true},)"
          R"("policy":{"readOnly":"yes","networkAccess":false}}})",
          R"({"request":{"integrations":{"installMcp":true},"policy":{"readOnly":true,"networkAccess":false}}})",
          R"({"request":{"integrations":[true],"policy":[true,false]}})", R"({})"}) {
        const Reply reply = call("install_integrations", args);
        EXPECT_TRUE(reply.rejected) << args;
        EXPECT_NE(reply.rejection_text().find("invalid args `request` for command `install_integrations`"),
                  std::string::npos)
            << reply.text;
    }
    // The home folder is still empty after all the refusals, so the arguments are bound in full
    // before the first file is written.
    EXPECT_TRUE(testing::names_in(home_).empty());
}

// The request binds with named keys or as positional lists: [false,true] for the policy means
// readOnly false and networkAccess true. The answer spells these as read_only and network_access.
TEST_F(InstallCommands, WithoutADaemonTheSetupsResultIsTheAnswer) {
    const fs::path policy = home_ / ".local/state/zantrove/config.toml";
    for (const char* args : {kPolicyOnly, R"({"request":{"integrations":[false,false],"policy":[false,true]}})"}) {
        const Reply reply = call("install_integrations", args);
        ASSERT_FALSE(reply.rejected) << args << ' ' << reply.text;
        const Json answer = reply.json();
        EXPECT_EQ(answer["scope"], "user");
        EXPECT_EQ(answer["responsePolicy"], (Json{{"read_only", false}, {"network_access", true}})) << answer;
        // With both integrations off the policy file is the only one listed, and it is listed
        // again on the second pass although it already exists.
        EXPECT_EQ(answer["installed"], Json::array({policy.string()}));
    }
    EXPECT_NE(read_file(policy).find("read_only = false"), std::string::npos);
}

TEST_F(InstallCommands, ARunningDaemonIsToldThePolicyOfTheArgument) {
    const fs::path requests = dir_ / "requests.log";
    Child daemon = run_daemon({{"requestLog", requests.string()}});

    const Reply reply = call("install_integrations", kPolicyOnly);
    ASSERT_FALSE(reply.rejected) << reply.text;
    // The whole log is parsed as one JSON value, so a second request in it would make the parse
    // throw.
    const Json request = Json::parse(read_file(requests));
    EXPECT_EQ(request["command"], "applyPolicy");
    EXPECT_EQ(request["policy"], (Json{{"read_only", false}, {"network_access", true}}));
}

// The files come first and the push to the daemon second, and a refused push does not undo them.
// The rejection joins a fixed sentence with the daemon's own error text.
TEST_F(InstallCommands, ADaemonThatRefusesThePolicyFailsTheCommandAfterTheFilesAreWritten) {
    Child daemon = run_daemon({{"replies", {{"applyPolicy", {{"error", "The policy store is read-only."}}}}}});

    const Json rejection =
        call("install_integrations", R"({"request":{"integrations":{"installMcp":true,"installSkills":true},)"
                                     R"("policy":{"readOnly":true,"networkAccess":false}}})")
            .json();
    EXPECT_EQ(rejection, (Json{{"operation", "install_integrations"},
                               {"message",
                                "Policy was saved but the running daemon did not acknowledge it.: zantrove daemon "
                                "request failed: The policy store is read-only."},
                               {"retryable", false}}));
    for (const char* written : {".local/state/zantrove/config.toml", ".codex/config.toml", ".claude.json",
                                ".agents/skills/zantrove/SKILL.md", ".claude/skills/zantrove/SKILL.md"}) {
        EXPECT_TRUE(fs::exists(home_ / written)) << written;
    }
}

TEST_F(InstallCommands, AFailedSetupSendsNoPolicy) {
    const fs::path requests = dir_ / "requests.log";
    // A daemon is running and would log a request, so the missing log at the end means that
    // nothing was sent.
    Child daemon = run_daemon({{"requestLog", requests.string()}});
    const fs::path codex = home_ / ".codex/config.toml";
    fs::create_directories(codex.parent_path());
    // The table header has no closing bracket, so the existing file does not parse. installMcp has
    // to be on for the setup to read it.
    write_file(codex, "[mcp_servers\n");

    const Json rejection =
        call("install_integrations", R"({"request":{"integrations":{"installMcp":true,"installSkills":false},)"
                                     R"("policy":{"readOnly":true,"networkAccess":false}}})")
            .json();
    EXPECT_EQ(rejection["operation"], "install_integrations");
    // Only the start of the message is compared, which leaves the parser's own details after the
    // path free to change.
    EXPECT_TRUE(rejection["message"].get<std::string>().starts_with(
        "Codex MCP setup could not parse existing TOML configuration " + codex.string()))
        << rejection;
    EXPECT_FALSE(fs::exists(requests));
}

}  // namespace
}  // namespace zantrove::desktop
