/*
 * Runs the setup of the agent integrations on a made-up home and checks which files it writes, in
 * what order and what it leaves alone. The response policy comes first, then the skills, the Codex
 * and Claude MCP entries and last the Claude settings, and the installed list follows that order.
 * A failure stops the run without undoing earlier steps. The tests also follow the pings mark,
 * which records that the setup itself wrote crossSessionInbound and so decides whether it looks at
 * the settings again.
 */
#include "apps/service/src/setup/integration_setup.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/service/src/installation/installation_record.hpp"
#include "packages/platform/src/fs.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove::setup {
namespace {

namespace fs = std::filesystem;
using zantrove::testing::failure_of;
using zantrove::testing::read_file;
using zantrove::testing::TempDir;
using zantrove::testing::write_file;

constexpr const char* kSignInNote =
    "The daemon runs as the signed-in zantrove user; sign in with `zantrove login` or the desktop app and pick a "
    "workspace.";

class IntegrationSetup : public ::testing::Test {
protected:
    TempDir dir;
    fs::path home = dir / "home";
    Paths paths = Paths::for_home(home);
    fs::path policy = home / ".local/state/zantrove/config.toml";
    fs::path codex = home / ".codex/config.toml";
    fs::path claude = home / ".claude.json";
    fs::path settings = home / ".claude/settings.json";
    fs::path codex_skill = home / ".agents/skills/zantrove/SKILL.md";
    fs::path claude_skill = home / ".claude/skills/zantrove/SKILL.md";

    // The policy values are fixed, and the two flags choose the parts that are written besides the
    // policy.
    IntegrationResult run(bool mcp, bool skills) {
        SetupRequest request;
        request.read_only = false;
        request.network_access = true;
        request.install_mcp = mcp;
        request.install_skills = skills;
        return setup_integrations(request, paths);
    }

    void given(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        write_file(path, text);
    }

    // The hook outlives a single test, so it is reset here, where it also happens after a failed
    // assertion. Otherwise the next test would run with it.
    ~IntegrationSetup() override { zantrove::testing_seams::set_before_rename_hook(nullptr); }
};

TEST_F(IntegrationSetup, WritesWhatWasAskedForInOrder) {
    IntegrationResult policy_only = run(false, false);
    // The policy is written even when neither MCP nor skills are asked for.
    EXPECT_EQ(policy_only.installed, std::vector<fs::path>{policy});
    EXPECT_EQ(policy_only.notes, std::vector<std::string>{kSignInNote});
    EXPECT_EQ(read_file(policy), "read_only = false\nnetwork_access = true\n");
    EXPECT_FALSE(fs::exists(codex));

    EXPECT_EQ(run(false, true).installed, (std::vector<fs::path>{policy, codex_skill, claude_skill}));

    IntegrationResult all = run(true, true);
    EXPECT_EQ(all.installed, (std::vector<fs::path>{policy, codex_skill, claude_skill, codex, claude, settings}));
    EXPECT_EQ(integration_result_json(all).dump(),
              R"({"scope":"user","projectDir":null,"mcp":true,"responsePolicy":{"read_only":false,)"
              R"("network_access":true},"configPath":")" +
                  policy.string() + R"(","installed":[")" + policy.string() + R"(",")" + codex_skill.string() +
                  R"(",")" + claude_skill.string() + R"(",")" + codex.string() + R"(",")" + claude.string() + R"(",")" +
                  settings.string() + R"("],"notes":[")" + kSignInNote +
                  R"(","Codex and Claude use `zantrove mcp`; the signed-in daemon supplies authentication )"
                  R"(without exposing credentials to agents."]})");
    EXPECT_EQ(read_file(settings), "{\n  \"crossSessionInbound\": \"accept\"\n}\n");
    EXPECT_TRUE(read_claude_pings_accepted(home));
    EXPECT_NE(read_file(codex).find("[mcp_servers.zantrove]\ncommand = \"zantrove\"\n"), std::string::npos);

    // Later setups leave the settings alone, even when the user has removed the member since.
    write_file(settings, "{}");
    // The mark from the run before is still set, so the settings are neither changed nor listed,
    // although they lack the member.
    EXPECT_EQ(run(true, false).installed, (std::vector<fs::path>{policy, codex, claude}));
    EXPECT_EQ(read_file(settings), "{}");
}

TEST_F(IntegrationSetup, ASettingTheUserChoseIsNeverChanged) {
    given(settings, R"({"theme": "dark", "crossSessionInbound": "deny"})");
    EXPECT_EQ(run(true, false).installed, (std::vector<fs::path>{policy, codex, claude}));
    EXPECT_EQ(read_file(settings), R"({"theme": "dark", "crossSessionInbound": "deny"})");
    // The setup wrote nothing here, so it must not set the mark. A later uninstall would otherwise
    // treat the setting as its own.
    EXPECT_FALSE(read_claude_pings_accepted(home));

    given(settings, R"({"theme": "dark"})");
    run(true, false);
    // The new member goes to the end and the user's member keeps its place. The text is laid out
    // anew, unlike above, where nothing was written.
    EXPECT_EQ(read_file(settings), "{\n  \"theme\": \"dark\",\n  \"crossSessionInbound\": \"accept\"\n}\n");
}

// Stands in for the user setting crossSessionInbound in Claude Code while the setup writes the settings.
fs::path g_settings;

// Called with the path of the temporary file before it is renamed into place. The other files
// written in this test lie in other folders, so the parent folder is enough to pick out the write
// of the settings.
void user_sets_the_member(const fs::path& temporary) {
    if (temporary.parent_path() != g_settings.parent_path()) return;
    write_file(g_settings, R"({"crossSessionInbound": "deny"})");
}

TEST_F(IntegrationSetup, ASettingMadeWhileWritingWins) {
    given(settings, "{}");
    // The hook compares folder paths as they are spelled, so links in the temporary folder's path
    // are resolved first. canonical needs an existing file, which is why the settings are written
    // before this line.
    g_settings = fs::canonical(settings);
    zantrove::testing_seams::set_before_rename_hook(&user_sets_the_member);
    IntegrationResult result = run(true, false);

    // The setup notices that the settings changed under it and gives up its own write, so they are
    // missing from the list and no mark is set.
    EXPECT_EQ(result.installed, (std::vector<fs::path>{policy, codex, claude}));
    EXPECT_EQ(read_file(settings), R"({"crossSessionInbound": "deny"})");
    EXPECT_FALSE(read_claude_pings_accepted(home));
}

TEST_F(IntegrationSetup, StopsAtTheFirstFailure) {
    given(settings, "[1]");
    // An array is valid JSON but has no members to add to, so it is refused rather than replaced.
    EXPECT_EQ(failure_of([&] { run(true, true); }), "Claude settings " + settings.string() + " are not a JSON object.");
    // The policy and the skills were written before the failure and stay, as there is no rollback.
    EXPECT_TRUE(fs::exists(policy));
    EXPECT_TRUE(fs::exists(claude_skill));
    // The settings are written last but checked before the Codex file is touched, so their failure
    // also keeps the MCP entries from being written.
    EXPECT_FALSE(fs::exists(codex));
    EXPECT_FALSE(read_claude_pings_accepted(home));

    given(settings, "{}");
    given(codex, "[mcp_servers\n");
    // Now the settings are fine and the Codex file is broken. The text before the line end takes
    // 12 columns, hence column 13 in the message.
    EXPECT_EQ(failure_of([&] { run(true, false); }),
              "Codex MCP setup could not parse existing TOML configuration " + codex.string() +
                  ".: Error while parsing table header: expected ']', saw '\\n' at line 1 column 13");
    EXPECT_EQ(read_file(codex), "[mcp_servers\n");
    // Claude comes after Codex, so neither its MCP file nor its settings are reached.
    EXPECT_FALSE(fs::exists(claude));
    EXPECT_EQ(read_file(settings), "{}");
}

TEST_F(IntegrationSetup, ProjectScope) {
    // Neither this folder nor its parent exists, and the setup creates them for an absolute path.
    fs::path project = dir / "missing/project";
    SetupRequest request;
    request.scope = IntegrationScope::project;
    request.project_dir = project;
    request.install_mcp = true;
    IntegrationResult result = setup_integrations(request, paths);
    EXPECT_EQ(result.project_dir, project);
    // The policy stays in the user's home even in project scope, while the MCP files go into the
    // project.
    EXPECT_EQ(result.installed, (std::vector<fs::path>{policy, project / ".codex/config.toml", project / ".mcp.json"}));
    // The Claude settings belong to the user scope, so a project setup does not create them.
    EXPECT_FALSE(fs::exists(settings));
    EXPECT_EQ(recorded_project_paths(home), std::vector<fs::path>{project});
    EXPECT_EQ(integration_result_json(result)["projectDir"], project.string());

    // A folder reached through a link is recorded in its canonical form.
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "real", dir / "link");
    request.project_dir = dir / "link";
    EXPECT_EQ(setup_integrations(request, paths).project_dir, fs::canonical(dir / "real"));

    // A relative path has to be resolved against an existing folder, so a missing one is an error
    // here, unlike the absolute path above.
    request.project_dir = "relative/missing";
    EXPECT_EQ(failure_of([&] { setup_integrations(request, paths); }),
              "Failed to resolve project directory relative/missing.: No such file or directory (os error 2)");
}

TEST_F(IntegrationSetup, AHomeThatCannotBeReportedIsRefusedBeforeWriting) {
    Paths odd = Paths::for_home(dir / "h\xff");
    EXPECT_EQ(failure_of([&] { setup_integrations(SetupRequest(), odd); }), "path contains invalid UTF-8 characters");
    // The check comes before any write, so not even the home folder is created.
    EXPECT_FALSE(fs::exists(dir / "h\xff"));
}

}  // namespace
}  // namespace zantrove::setup
