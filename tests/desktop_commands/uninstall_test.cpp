// The clean uninstall as the page runs it: the report of a machine with every kind of leftover, the steps that only
// warn, the credential that a locked store keeps, the tool's removal plan, and the uninstaller that starts only once
// the application has exited.
#include "desktop/src/uninstall.hpp"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "apps/service/src/installation/installation_record.hpp"
#include "desktop/src/update.hpp"
#include "packages/platform/src/executable.hpp"
#include "packages/platform/src/login_item.hpp"
#include "packages/platform/src/process.hpp"
#include "tests/desktop_commands/command_fixture.hpp"
#include "tests/support/child_mode.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/failure.hpp"

namespace zantrove::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

// Makes the parent folders first, so a test can name a deep path in a fresh home directly.
void given(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    write_file(path, text);
}

// fs::permissions replaces the mode by default: the owner gets read, write and execute, group and
// others get nothing.
void given_program(const fs::path& path) {
    given(path, "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all);
}

// Each test lays out leftovers under a temporary home, runs the command through call(), and then
// checks the report against what is left on disk, in the credential store and in the application.
class UninstallTest : public testing::CommandsTest {
protected:
    UninstallTest() {
        fs::create_directories(home_);
        fs::create_directories(path_dir_);
        // PATH holds one empty folder inside the temporary directory, so a zantrove installed on
        // the machine running the tests cannot be found through it and enter a report.
        context_ = std::make_shared<const CommandContext>(
            CommandContext{{}, paths(), {}, testing::environment_of({{"PATH", path_dir_.string()}})});
        app_.use_autostart(
            LoginItem(paths(), "dev.zantrove.test", "zantrove", "/opt/zantrove/zantrove-desktop", {"--hidden"}));
    }

    // Reports carry paths as JSON strings, so the expected values are built from strings as well.
    std::string p(const fs::path& path) const { return path.string(); }

    // These are built from dir_ and home_ of the base class, which exists before them, and they
    // are ready when the constructor's body creates the folders.
    const fs::path path_dir_ = dir_.path() / "bin";
    const fs::path codex_ = home_ / ".codex/config.toml";
    const fs::path claude_ = home_ / ".claude.json";
    // The place the run turns to when the recorded path holds nothing.
    const fs::path default_tool_ = home_ / ".local/bin/zantrove";
};

TEST_F(UninstallTest, TheReportListsEverythingInItsOrderAndTheAppMayThenQuit) {
    // Agent files of the user and of two recorded projects, one of which no longer parses.
    given(codex_, "[mcp_servers.docs]\ncommand = \"d\"\n\n[mcp_servers.zantrove]\ncommand = \"z\"\n");
    // Ours is the sole server here, so the whole file is removed. The Codex file also names docs,
    // so it is kept and loses just our table.
    given(claude_, R"({"mcpServers": {"zantrove": {"command": "z"}}})");
    given(home_ / ".agents/skills/zantrove/SKILL.md", "x");
    given(home_ / ".claude/skills/zantrove/SKILL.md", "x");
    const fs::path good = dir_.path() / "good";
    const fs::path bad = dir_.path() / "bad";
    // The second server makes this file one to keep, so it is reported as preserved.
    given(good / ".mcp.json", R"({"mcpServers": {"zantrove": {}, "other": {}}})");
    // An object left open does not parse. It costs this project a warning and does not end the
    // run.
    given(bad / ".mcp.json", "{");
    record_project_path(home_, good);
    record_project_path(home_, bad);
    // The recorded tool is gone; the default one is there.
    record_cli_path(home_, home_ / "old/zantrove");
    given_program(default_tool_);
    // Switched on, and signed in on the next line, so that the checks after the run see something
    // that was really turned off and removed.
    app_.autostart().enable();
    sign_in_ada();

    // Asked before any run has finished, quitting is refused and no exit code is recorded.
    EXPECT_EQ(call("quit_after_uninstall").text,
              R"({"operation":"quit_after_uninstall","message":"No completed uninstall report is available.",)"
              R"("retryable":false})");
    EXPECT_TRUE(app_.exit_codes().empty());

    const testing::Reply reply = call("uninstall_zantrove");
    ASSERT_FALSE(reply.rejected) << reply.text;
    // JSON arrays compare in order, so this fixes the sequence within removed and preserved as
    // well as their contents.
    const nlohmann::ordered_json expected = {
        {"scope", "user"},
        {"removed",
         {p(claude_), p(home_ / ".agents/skills/zantrove"), p(home_ / ".claude/skills/zantrove"), p(paths().state()),
          p(default_tool_)}},
        {"preserved", {p(codex_), p(good / ".mcp.json")}},
        {"warnings",
         {"Could not remove zantrove setup from recorded project " + p(bad) +
          ": Uninstall could not parse Claude JSON configuration " + p(bad / ".mcp.json") +
          ".: EOF while parsing an object at line 1 column 2"}}};
    EXPECT_EQ(reply.json(), expected);

    EXPECT_TRUE(state_->uninstall_completed);
    EXPECT_FALSE(app_.autostart().is_enabled());
    EXPECT_FALSE(world_.store->get());
    EXPECT_FALSE(fs::exists(paths().state()));
    EXPECT_FALSE(fs::exists(default_tool_));
    // Read back because preserved does not mean unchanged: our table is cut out, while the user's
    // table and the blank line after it stay.
    EXPECT_EQ(read_file(codex_), "[mcp_servers.docs]\ncommand = \"d\"\n\n");
    EXPECT_EQ(controller_status(), ControllerStatus::message("zantrove is being uninstalled."));

    EXPECT_EQ(call("quit_after_uninstall").text, "null");
    // One exit request with code 0; the refused attempt at the start added none.
    EXPECT_EQ(app_.exit_codes(), std::vector<int>{0});
}

TEST_F(UninstallTest, AReleaseDownloadedBeforeIsNeverInstalledAfterwards) {
    framework::UpdateDescriptor update;
    update.version = "0.15.0";
    // The download is placed directly, with three bytes standing for its content, as the test ends
    // before anything could be installed.
    updates_->downloaded = DownloadedUpdate{update, {1, 2, 3}};

    ASSERT_FALSE(call("uninstall_zantrove").rejected);
    EXPECT_FALSE(updates_->downloaded.has_value());
    // The tray's offer and Quit both install through this path; it finds nothing to install.
    EXPECT_EQ(call("apply_update").json()["message"], "No downloaded update is ready to install.");
}

TEST_F(UninstallTest, ATargetThatCannotBeRemovedIsKeptWithAWarning) {
    // Start at login is off already: no warning for it.
    const fs::path odd = home_ / ".local/bin/zantrove-old";
    given_program(odd);
    // The file lies in the same folder as the default tool, so its name is what makes it
    // unexpected. The record is just a path read from a file, and the run does not delete whatever
    // it points at.
    record_cli_path(home_, odd);

    const testing::Reply reply = call("uninstall_zantrove");
    ASSERT_FALSE(reply.rejected) << reply.text;
    // Braces around a single value build an array of one element in nlohmann::json, which is the
    // form the report has; parentheses would give a plain string.
    EXPECT_EQ(reply.json()["removed"], nlohmann::ordered_json{p(paths().state())});
    EXPECT_EQ(reply.json()["preserved"], nlohmann::ordered_json{p(odd)});
    EXPECT_EQ(reply.json()["warnings"],
              nlohmann::ordered_json{"Refusing to remove unexpected executable " + p(odd) + "."});
    EXPECT_TRUE(fs::exists(odd));
    // A tool that is kept is a warning in a finished report, so the run still counts as completed.
    EXPECT_TRUE(state_->uninstall_completed);
}

TEST_F(UninstallTest, ACredentialTheStoreKeepsLockedIsReportedAndAnyOtherFailureStopsTheRun) {
    given(claude_, R"({"mcpServers": {"zantrove": {}}})");
    sign_in_ada();
    // Two failures of the store are compared in one test: a plain refusal, which rejects the
    // command, and further down a locked keyring, which becomes a warning.
    world_.store->fail_remove = true;
    EXPECT_EQ(call("uninstall_zantrove").text,
              R"({"operation":"uninstall_zantrove","message":"Clean uninstall could not remove the operating-system )"
              R"(credential.: Failed to remove the zantrove sign-in from the operating system credential store.: )"
              R"(the test store refused to remove","retryable":false})");
    // The steps before stay done, the ones after were not taken.
    EXPECT_EQ(controller_status(), ControllerStatus::message("zantrove is being uninstalled."));
    // The credential is removed before the integrations and the state folder, so a refusal leaves
    // both in place and the command can be run again.
    EXPECT_TRUE(fs::exists(claude_));
    EXPECT_TRUE(fs::exists(paths().state()));
    EXPECT_FALSE(state_->uninstall_completed);

    world_.store->fail_remove = false;
    // The second run starts from what the first one left behind, which also shows that a stopped
    // run can be repeated.
    world_.store->locked_remove = true;
    const testing::Reply reply = call("uninstall_zantrove");
    ASSERT_FALSE(reply.rejected) << reply.text;
    // The first two parts of the text are the same as in the rejection above; the cause at the end
    // decides between a warning and a failure.
    EXPECT_EQ(reply.json()["warnings"],
              nlohmann::ordered_json{"Clean uninstall could not remove the operating-system credential.: Failed to "
                                     "remove the zantrove sign-in from the operating system credential store.: "
                                     "Couldn't access platform secure storage: the keyring is locked"});
    EXPECT_FALSE(fs::exists(claude_));
    EXPECT_TRUE(state_->uninstall_completed);
    world_.store->locked_remove = false;
}

TEST_F(UninstallTest, ADaemonThatDoesNotStopEndsTheRunBeforeAnythingIsRemoved) {
    given(claude_, R"({"mcpServers": {"zantrove": {}}})");
    given_program(default_tool_);
    app_.autostart().enable();
    sign_in_ada();
    // The double accepts the shutdown request and stays online, so the run has to notice that the
    // endpoint is still there and cannot rely on the reply.
    Child staying = run_daemon({{"ignoreShutdown", true}});

    const testing::Reply reply = call("uninstall_zantrove");
    ASSERT_TRUE(reply.rejected);
    EXPECT_EQ(reply.json()["operation"], "uninstall_zantrove");
    // Looks for the telling part and leaves the wording around it open.
    EXPECT_NE(reply.json()["message"].get<std::string>().find("accepted shutdown but its endpoint remained online"),
              std::string::npos)
        << reply.text;
    // Start at login is off already; the credential, the integrations and the tool are untouched.
    EXPECT_FALSE(app_.autostart().is_enabled());
    // Still the value that signing in stored: stopping the daemon comes before removing the
    // credential.
    EXPECT_EQ(world_.store->get(), "rt_1");
    EXPECT_TRUE(fs::exists(claude_));
    EXPECT_TRUE(fs::exists(default_tool_));
    EXPECT_TRUE(fs::exists(paths().state()));
    EXPECT_FALSE(state_->uninstall_completed);
    // A failed run leaves no completed report, so the page cannot make the application quit after
    // it.
    EXPECT_EQ(call("quit_after_uninstall").json()["message"], "No completed uninstall report is available.");
    EXPECT_TRUE(app_.exit_codes().empty());
}

// Which tool the run removes and which other one it reports as kept.
TEST(CliRemovalPlan, TargetAndKeptTool) {
    struct Case {
        const char* name;
        bool recorded_tool;    // the recorded path holds a program
        bool recorded_link;    // the recorded path is a dangling link
        bool default_tool;     // the default path holds a program
        bool tool_on_path;     // PATH holds one elsewhere
        const char* target;    // "recorded", "default" or ""
        bool keeps_path_tool;  // the PATH one is listed as kept
    };
    // A program or link at the recorded path wins over the default tool, which in turn is the
    // target when the recorded path is empty. In these cases the tool on PATH is listed as kept
    // exactly when the default path holds nothing, even if the recorded one is the target.
    const std::vector<Case> cases = {
        {"recorded tool gone, default there", false, false, true, true, "default", false},
        {"none of ours, one on PATH", false, false, false, true, "", true},
        {"the recorded one is the installed one", true, false, true, true, "recorded", false},
        {"a dangling recorded link counts as there", false, true, false, true, "recorded", true},
        {"nothing anywhere", false, false, false, false, "", false},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so programs and records of one row cannot affect the next.
        testing::TempDir dir;
        const fs::path home = dir / "home";
        const Paths paths = Paths::for_home(home);
        const fs::path recorded = home / "opt/zantrove";
        const fs::path default_tool = home / ".local/bin/zantrove";
        const fs::path path_tool = dir / "bin/zantrove";
        fs::create_directories(home);
        // The path is recorded in every case, also where nothing lies there, so the plan has to
        // look at the disk and not trust the record alone.
        record_cli_path(home, recorded);
        if (c.recorded_tool) given_program(recorded);
        if (c.recorded_link) {
            fs::create_directories(recorded.parent_path());
            // The link's target is not created. fs::exists follows links and would report false
            // here, so the link itself has to be looked at for it to count.
            fs::create_symlink(dir / "gone", recorded);
        }
        if (c.default_tool) given_program(default_tool);
        if (c.tool_on_path) given_program(path_tool);

        const CliRemovalPlan plan = plan_cli_removal(paths, (dir / "bin").string());
        const std::string target = c.target;
        // The empty string stands for no target and becomes nullopt.
        const std::optional<fs::path> expected_target = target == "recorded"  ? std::optional(recorded)
                                                        : target == "default" ? std::optional(default_tool)
                                                                              : std::nullopt;
        EXPECT_EQ(plan.target, expected_target) << c.name;
        EXPECT_EQ(plan.preserved, c.keeps_path_tool ? std::vector<fs::path>{path_tool} : std::vector<fs::path>{})
            << c.name;
    }
}

TEST(CliRemovalPlan, AnInstallationRecordThatDoesNotParseEndsTheRun) {
    testing::TempDir dir;
    const fs::path home = dir / "home";
    // The array is left open, so the record is not valid TOML. An unreadable record must not pass
    // for one that names no tool.
    given(home / ".local/state/zantrove/installation.toml", "cli_path = [");
    // failure_of returns "(no failure)" when nothing is thrown, so any other text means that the
    // call failed.
    EXPECT_NE(testing::failure_of([&] { plan_cli_removal(Paths::for_home(home), std::nullopt); }), "(no failure)");
}

TEST(FindUninstaller, AFileBesideTheExecutable) {
    testing::TempDir dir;
    const fs::path executable = dir / "zantrove-desktop";
    EXPECT_EQ(find_uninstaller(executable), std::nullopt);
    // A folder with the right name does not count as an uninstaller. It is removed again below to
    // free the name for the link.
    fs::create_directories(dir / "uninstall");
    EXPECT_EQ(find_uninstaller(executable), std::nullopt);
    fs::remove(dir / "uninstall");
    given(dir / "uninstaller-image", "");
    fs::create_symlink(dir / "uninstaller-image", dir / "uninstall");
    // A link to a regular file is accepted, and the result is the path of the link, not of the
    // image it points to. The image is empty, so the content is not examined.
    EXPECT_EQ(find_uninstaller(executable), dir / "uninstall");
    // A bare file name has no parent folder to search, which is an error and not the same as
    // finding nothing.
    EXPECT_EQ(testing::failure_of([] { find_uninstaller("zantrove-desktop"); }),
              "The desktop executable has no installation directory.");
    // Without an uninstaller nothing is scheduled and nothing fails.
    EXPECT_NO_THROW(launch_uninstaller_after_exit(std::nullopt));
}

// The application of the next test: schedules the uninstaller beside itself, says so, and exits once its input ends.
int schedule_and_wait() {
    // Without an argument the search starts from the running program, which is why the test runs a
    // copy of the name in its own folder.
    launch_uninstaller_after_exit(find_uninstaller());
    // std::endl flushes. Output to a pipe is buffered, and without the flush the test would wait
    // for this line while the child waits for its input to end.
    std::cout << "scheduled" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    return 0;
}
// The initialiser registers the mode before main runs, so the child finds it when started with the
// matching argument. The value itself is not read, hence maybe_unused.
[[maybe_unused]] const bool kScheduleMode = testing::register_child_mode("schedule-uninstaller", schedule_and_wait);

TEST(UninstallerAfterExit, StartsSilentlyOnlyOnceTheApplicationHasExited) {
    // The application is this test program, linked into a folder with an uninstaller beside it that notes its
    // arguments.
    testing::TempDir dir;
    const fs::path application = dir / "zantrove-desktop";
    // A hard link is a name of its own for the same file, whereas a symbolic link could be
    // resolved back to the test program's folder, where no uninstaller lies. It needs both folders
    // on one file system.
    fs::create_hard_link(running_executable(), application);
    // The arguments go to a temporary name first and mv then renames it, so a marker that exists
    // is already complete when the test reads it.
    given(dir / "uninstall",
          "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/marker.tmp\"\n"
          "mv \"$(dirname \"$0\")/marker.tmp\" \"$(dirname \"$0\")/marker\"\n");
    fs::permissions(dir / "uninstall", fs::perms::owner_all);

    SpawnOptions options;
    options.program = application;
    options.args = {testing::child_mode_argument("schedule-uninstaller")};
    // The input pipe keeps the child alive until the test closes it, and the output pipe tells the
    // test when the scheduling is done.
    options.in = Stdio::pipe();
    options.out = Stdio::pipe();
    Child child = spawn_process(options);
    std::string said;
    char c = 0;
    // Reads one byte at a time up to the newline. If the child dies early, read returns 0 and the
    // loop ends, so the comparison fails and the test does not hang.
    while (::read(child.stdout_pipe.get(), &c, 1) == 1 && c != '\n')
        said.push_back(c);
    ASSERT_EQ(said, "scheduled");

    // Scheduled, and nothing started while the application runs.
    EXPECT_FALSE(fs::exists(dir / "marker.tmp"));
    EXPECT_FALSE(fs::exists(dir / "marker"));

    // Assigning an empty UniqueFd closes the write end. The child's getline then sees the end of
    // its input, and the application exits.
    child.stdin_pipe = UniqueFd();
    EXPECT_TRUE(child.wait().success());
    // The uninstaller is not a process this test can wait for, so its marker is polled for up to
    // 20 seconds. The steady clock is not moved by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(dir / "marker") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(dir / "marker"));
    // The script prints one line per argument, so this also proves that --silent was the single
    // argument.
    EXPECT_EQ(read_file(dir / "marker"), "--silent\n");
}

}  // namespace
}  // namespace zantrove::desktop
