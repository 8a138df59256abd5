/*
 * Runs the uninstall of the agent integrations on a made-up home in a temporary folder and checks
 * that it takes out zantrove's own entries and leaves the user's. A test writes the files it needs
 * with given(), runs the removal and compares both the report and the disk. In the report, removed
 * lists paths that are gone and preserved lists files that were edited but kept, while untouched
 * files appear in neither.
 */
#include "apps/service/src/setup/integration_removal.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/service/src/installation/installation_record.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove::setup {
namespace {

namespace fs = std::filesystem;
using zantrove::testing::failure_of;
using zantrove::testing::read_file;
using zantrove::testing::TempDir;
using zantrove::testing::write_file;

class IntegrationRemoval : public ::testing::Test {
protected:
    TempDir dir;
    // The members are initialised in the order of declaration and each builds on an earlier one:
    // dir, then home, then the paths below it.
    fs::path home = dir / "home";
    Paths paths = Paths::for_home(home);
    fs::path state = home / ".local/state/zantrove";
    fs::path codex = home / ".codex/config.toml";
    fs::path claude = home / ".claude.json";
    fs::path settings = home / ".claude/settings.json";

    IntegrationRemoval() { fs::create_directories(home); }

    void given(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        write_file(path, text);
    }

    // Marks the accept value in the Claude settings as written by the setup. Without this mark the
    // uninstall leaves the settings alone.
    void pings_accepted() { set_claude_pings_accepted(home, true); }

    UninstallReport uninstall_user(bool remove_state = false) {
        UninstallRequest request;
        request.remove_state = remove_state;
        return uninstall_integrations(request, paths);
    }
};

TEST_F(IntegrationRemoval, NothingWasInstalled) {
    fs::create_directories(state);
    UninstallReport report = uninstall_user(true);
    // Integrations that were never there are left out of the report, so the state folder is its
    // single entry.
    EXPECT_EQ(report.removed, std::vector<fs::path>{state});
    EXPECT_TRUE(report.preserved.empty());
    EXPECT_EQ(uninstall_report_json(report).dump(),
              R"({"scope":"user","removed":[")" + state.string() + R"("],"preserved":[],"warnings":[]})");
    EXPECT_FALSE(fs::exists(state));
}

TEST_F(IntegrationRemoval, TakesBackEntriesSkillsAndTheSetting) {
    given(codex, "# mine\n[mcp_servers.docs]\ncommand = \"d\"\n\n[mcp_servers.zantrove]\ncommand = \"z\"\n");
    given(claude, R"({"mcpServers": {"zantrove": {"command": "z"}}})");
    given(home / ".agents/skills/zantrove/SKILL.md", "x");
    given(home / ".claude/skills/zantrove/SKILL.md", "x");
    given(settings, R"({"crossSessionInbound": "accept"})");
    pings_accepted();

    UninstallReport report = uninstall_user();
    // The order is part of the check: the settings are reported before the Codex file.
    EXPECT_EQ(report.preserved, (std::vector<fs::path>{settings, codex}));
    EXPECT_EQ(report.removed,
              (std::vector<fs::path>{claude, home / ".agents/skills/zantrove", home / ".claude/skills/zantrove"}));
    // The user's comment, the other table and the blank line before the removed table stay byte
    // for byte.
    EXPECT_EQ(read_file(codex), "# mine\n[mcp_servers.docs]\ncommand = \"d\"\n\n");
    // The entry was all this file held, so the file goes too. The settings file below is kept as
    // an empty object instead.
    EXPECT_FALSE(fs::exists(claude));
    EXPECT_EQ(read_file(settings), "{}\n");
    EXPECT_FALSE(read_claude_pings_accepted(home));
    EXPECT_TRUE(fs::exists(home / ".agents/skills"));
}

TEST_F(IntegrationRemoval, TheSettingIsRevertedOnlyWhenItIsOurs) {
    given(settings, R"({"crossSessionInbound": "deny", "theme": "x"})");
    pings_accepted();
    // The value is "deny", not the "accept" that the setup writes, so it counts as the user's
    // choice. The file stays as it is, but the mark is cleared.
    EXPECT_TRUE(uninstall_user().preserved.empty());
    EXPECT_EQ(read_file(settings), R"({"crossSessionInbound": "deny", "theme": "x"})");
    EXPECT_FALSE(read_claude_pings_accepted(home));

    // Never accepted by the setup: the settings are not even read.
    given(settings, "not json");
    EXPECT_TRUE(uninstall_user().preserved.empty());

    given(settings, R"({"crossSessionInbound": "accept", "a": 1, "b": 2})");
    pings_accepted();
    uninstall_user();
    // The last member moves into the place of the removed one: crossSessionInbound, a, b becomes
    // b, a. The file is also laid out anew with two-space indents.
    EXPECT_EQ(read_file(settings), "{\n  \"b\": 2,\n  \"a\": 1\n}\n");
}

TEST_F(IntegrationRemoval, AFileThatDoesNotParseChangesNothing) {
    given(codex, "[mcp_servers.zantrove\n");
    given(claude, R"({"mcpServers": {"zantrove": {}}})");
    given(home / ".claude/skills/zantrove/SKILL.md", "x");
    given(settings, R"({"crossSessionInbound": "accept"})");
    pings_accepted();
    // The files are parsed before the first change, so one broken file keeps all the others
    // intact. The opening bracket and the name take 21 columns, which puts the line end at column
    // 22.
    EXPECT_EQ(failure_of([&] { uninstall_user(true); }),
              "Uninstall could not parse Codex TOML configuration " + codex.string() +
                  ".: Error while parsing table header: expected ']', saw '\\n' at line 1 column 22");
    EXPECT_EQ(read_file(claude), R"({"mcpServers": {"zantrove": {}}})");
    EXPECT_EQ(read_file(settings), R"({"crossSessionInbound": "accept"})");
    EXPECT_TRUE(fs::exists(home / ".claude/skills/zantrove/SKILL.md"));
    EXPECT_TRUE(read_claude_pings_accepted(home));
}

TEST_F(IntegrationRemoval, RecordedProjectsAreCleanedOrWarnedAbout) {
    fs::path good = dir / "good";
    fs::path bad = dir / "bad";
    given(good / ".mcp.json", R"({"mcpServers": {"zantrove": {}, "other": {}}})");
    given(good / ".claude/skills/zantrove/SKILL.md", "x");
    given(bad / ".mcp.json", "{");
    record_project_path(home, good);
    record_project_path(home, bad);

    UninstallReport report = uninstall_user();
    EXPECT_EQ(report.preserved, std::vector<fs::path>{good / ".mcp.json"});
    EXPECT_EQ(report.removed, std::vector<fs::path>{good / ".claude/skills/zantrove"});
    // A broken recorded project becomes a warning and does not fail the user's uninstall, and the
    // good project is still cleaned.
    EXPECT_EQ(report.warnings, std::vector<std::string>{
                                   "Could not remove zantrove setup from recorded project " + bad.string() +
                                   ": Uninstall could not parse Claude JSON configuration " +
                                   (bad / ".mcp.json").string() + ".: EOF while parsing an object at line 1 column 2"});
    // A user scope uninstall keeps both projects on record, even the one it has just cleaned.
    EXPECT_EQ(recorded_project_paths(home), (std::vector<fs::path>{bad, good}));

    // A project scope removal that works forgets the project.
    UninstallRequest request;
    request.scope = IntegrationScope::project;
    request.project_dir = good;
    EXPECT_EQ(uninstall_integrations(request, paths).scope, IntegrationScope::project);
    EXPECT_EQ(recorded_project_paths(home), std::vector<fs::path>{bad});
}

TEST_F(IntegrationRemoval, OwnedFoldersBehindLinks) {
    fs::create_directories(dir / "elsewhere");
    write_file(dir / "elsewhere/keep", "x");
    fs::create_directories(home / ".claude/skills");
    fs::create_symlink(dir / "elsewhere", home / ".claude/skills/zantrove");
    // The link itself is removed and not followed, so the file in the folder it points to
    // survives.
    EXPECT_EQ(uninstall_user().removed, std::vector<fs::path>{home / ".claude/skills/zantrove"});
    EXPECT_TRUE(fs::exists(dir / "elsewhere/keep"));
    // The link is already gone, and a removal that finds nothing returns false instead of
    // throwing.
    EXPECT_FALSE(remove_owned_dir(home / ".claude/skills/zantrove"));
}

TEST_F(IntegrationRemoval, AHomeThatCannotBeReportedIsRefusedBeforeAnyChange) {
    // The byte 0xFF cannot occur in valid UTF-8, so this path could not be written into the JSON
    // report.
    fs::path odd = dir / "h\xff";
    given(odd / ".claude.json", R"({"mcpServers": {"zantrove": {}}})");
    EXPECT_EQ(failure_of([&] { uninstall_integrations(UninstallRequest(), Paths::for_home(odd)); }),
              "path contains invalid UTF-8 characters");
    EXPECT_TRUE(fs::exists(odd / ".claude.json"));
}

}  // namespace
}  // namespace zantrove::setup
