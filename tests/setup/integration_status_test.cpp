/*
 * Plants programs, records and agent configuration in a temporary home directory and checks the
 * setup status worked out from them. A test writes its files first and then calls status(), so a
 * change on disk shows up only in the next snapshot. One test skips the snapshot and feeds single
 * configuration texts to mcp_entry_status; another changes a snapshot in place through
 * merge_running_agents. The tests run in order within themselves: later steps often rely on files
 * that earlier steps left behind.
 */
#include "apps/service/src/setup/integration_status.hpp"

#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "apps/service/src/installation/installation_record.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove::setup {
namespace {

namespace fs = std::filesystem;
using zantrove::testing::TempDir;
using zantrove::testing::write_file;
using zantrove::testing::write_shell_script;

class IntegrationStatus : public ::testing::Test {
protected:
    // The declaration order matters: home, paths and default_cli are initialised from the members
    // above them, so dir has to come first.
    TempDir dir;
    fs::path home = dir / "home";
    Paths paths = Paths::for_home(home);
    fs::path default_cli = home / ".local/bin/zantrove";

    IntegrationStatus() { fs::create_directories(home); }

    fs::path program(const fs::path& path) {
        fs::create_directories(path.parent_path());
        return write_shell_script(path, "exit 0\n");
    }

    void given(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        write_file(path, text);
    }

    // The search path is passed in as a colon-separated list, so a test decides which directories
    // are searched.
    SetupStatus status(const std::string& search_path = "") { return setup_status(paths, search_path); }
};

TEST_F(IntegrationStatus, NothingAnywhere) {
    SetupStatus s = status();
    EXPECT_FALSE(s.complete);
    EXPECT_FALSE(s.cli.installed);
    EXPECT_EQ(s.cli.path, default_cli);
    EXPECT_EQ(s.cli.shadowed_by, std::nullopt);
    ASSERT_EQ(s.agents.size(), 2u);
    // The JSON is compared as text, so key order, camelCase names and explicit nulls are all part
    // of what is pinned here. The paths differ per run and are spliced in from home.
    EXPECT_EQ(setup_status_json(s).dump(),
              R"({"complete":false,"cli":{"installed":false,"path":")" + default_cli.string() +
                  R"(","shadowedBy":null,"error":null},"agents":[{"id":"codex","name":"Codex","installed":false,)"
                  R"("mcpInstalled":false,"mcpPath":")" +
                  (home / ".codex/config.toml").string() + R"(","skillInstalled":false,"skillPath":")" +
                  (home / ".agents/skills/zantrove/SKILL.md").string() +
                  R"(","error":null},{"id":"claude","name":"Claude Code","installed":false,"mcpInstalled":false,)"
                  R"("mcpPath":")" +
                  (home / ".claude.json").string() + R"(","skillInstalled":false,"skillPath":")" +
                  (home / ".claude/skills/zantrove/SKILL.md").string() + R"(","error":null}]})");
}

TEST_F(IntegrationStatus, WhichToolCountsAndWhatShadowsIt) {
    // Found on PATH only: that is the tool, and it shadows nothing.
    fs::path on_path = program(dir / "bin2/zantrove");
    // bin1 is never created, so this also shows that a missing directory is passed over and the
    // search goes on to bin2.
    SetupStatus s = status((dir / "bin1").string() + ":" + (dir / "bin2").string());
    EXPECT_TRUE(s.cli.installed);
    EXPECT_EQ(s.cli.path, on_path);
    EXPECT_EQ(s.cli.shadowed_by, std::nullopt);

    // The recorded tool wins, and the other one on PATH shadows it; a PATH entry that links to it does not.
    fs::path recorded = program(dir / "opt/zantrove");
    Installation installation;
    installation.cli_path = recorded;
    save_installation(home, installation);
    s = status((dir / "bin2").string());
    EXPECT_EQ(s.cli.path, recorded);
    EXPECT_EQ(s.cli.shadowed_by, on_path);
    fs::create_directories(dir / "bin3");
    // The link has a different path but leads to the recorded program, so telling tools apart by
    // path text alone would report a false shadow here.
    fs::create_symlink(recorded, dir / "bin3/zantrove");
    EXPECT_EQ(status((dir / "bin3").string()).cli.shadowed_by, std::nullopt);

    // An empty file or one that may not be executed is no tool.
    fs::remove(recorded);
    // The two candidates fail for different reasons: the default one is executable but has no
    // content, while the recorded one has content but is not made executable.
    given(default_cli, "");
    ::chmod(default_cli.c_str(), 0755);
    given(dir / "opt/zantrove", "#!/bin/sh\n");
    s = status();
    EXPECT_FALSE(s.cli.installed);
    // The installation record is still in place, so its path is the one reported, even though
    // nothing usable is there.
    EXPECT_EQ(s.cli.path, recorded);
}

TEST_F(IntegrationStatus, AnUnreadableRecordIsReportedAndTheDefaultStillExamined) {
    // The key must be a string. `cli_path = ` takes eleven characters, which puts the 5 at the
    // column 12 named in the expected error.
    given(home / ".local/state/zantrove/installation.toml", "cli_path = 5\n");
    program(default_cli);
    SetupStatus s = status();
    EXPECT_TRUE(s.cli.installed);
    EXPECT_EQ(s.cli.path, default_cli);
    // The error accompanies a usable result instead of replacing it: installed is true and the
    // path is the default one.
    EXPECT_EQ(s.cli.error,
              "Could not inspect the CLI installation record: Failed to parse zantrove installation record " +
                  (home / ".local/state/zantrove/installation.toml").string() +
                  ".: invalid type: integer, expected a string for key `cli_path` at line 1 column 12");
}

TEST_F(IntegrationStatus, EntryChecks) {
    const AgentSpec& codex = kAgentSpecs[0];
    const AgentSpec& claude = kAgentSpecs[1];
    fs::path file = dir / "config";
    struct Case {
        const AgentSpec& agent;
        std::string text;
        bool installed;
        std::optional<std::string> error;
    };
    // A field of the wrong type, or text that does not parse, gives an error; a well-formed entry
    // that merely does not fit gives installed = false without one. For Codex, `required = true`
    // or `enabled = false` is enough not to fit, while leaving both out is fine. The command may
    // be a bare name or a full path, with or without .exe, but zantrove-dev does not match, and
    // "mcp" may follow other arguments. When mcpServers is repeated, the last value decides.
    for (
        const Case& c : std::vector<Case>{
            {codex, "[mcp_servers.zantrove]\ncommand = \"/opt/zantrove\"\nargs = [\"mcp\"]\n", true, std::nullopt},
            {codex, "mcp_servers = { zantrove = { command = \"zantrove\", args = [\"mcp\"], required = false } }", true,
             std::nullopt},
            {codex, "[mcp_servers.zantrove]\ncommand = \"zantrove\"\nargs = [\"mcp\"]\nenabled = \"yes\"\n", false,
             "Could not inspect " + file.string() +
                 ": Codex MCP field `mcp_servers.zantrove.enabled` must be boolean."},
            {codex, "[mcp_servers.zantrove]\ncommand = \"zantrove\"\nargs = [\"mcp\"]\nrequired = 1\n", false,
             "Could not inspect " + file.string() +
                 ": Codex MCP field `mcp_servers.zantrove.required` must be boolean."},
            {codex, "[mcp_servers.zantrove]\ncommand = \"zantrove\"\nargs = [\"mcp\"]\nrequired = true\n", false,
             std::nullopt},
            {codex, "[mcp_servers.zantrove]\ncommand = \"zantrove\"\nargs = [\"mcp\"]\nenabled = false\n", false,
             std::nullopt},
            {codex, "x = [", false,
             "Could not inspect " + file.string() +
                 ": Error while parsing array: encountered end-of-file at line 1 column 6"},
            {claude,
             R"({"mcpServers": {"zantrove": {"command": "/usr/local/bin/zantrove.exe", "args": ["--v", "mcp"]}}})",
             true, std::nullopt},
            {claude, R"({"mcpServers": {"zantrove": {"command": "zantrove-dev", "args": ["mcp"]}}})", false,
             std::nullopt},
            {claude, R"({"mcpServers": {"zantrove": {"command": "zantrove"}}})", false, std::nullopt},
            {claude,
             R"({"mcpServers": {"zantrove": {}}, "mcpServers": {"zantrove": {"command": "zantrove", "args": ["mcp"]}}})",
             true, std::nullopt},
            {claude,
             R"({"mcpServers": {"zantrove": {"command": "zantrove", "args": ["mcp"]}}, "mcpServers": {"zantrove": {}}})",
             false, std::nullopt},
            {claude, " \n", false,
             "Could not inspect " + file.string() + ": EOF while parsing a value at line 2 column 1"},
        }) {
        SCOPED_TRACE(c.text);
        write_file(file, c.text);
        McpEntryStatus entry = mcp_entry_status(c.agent, file);
        EXPECT_EQ(entry.installed, c.installed);
        EXPECT_EQ(entry.error, c.error);
    }
    // A directory in the file's place fails at reading, not parsing, hence "Could not read" where
    // the rows above say "Could not inspect".
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(mcp_entry_status(claude, file).error,
              "Could not read " + file.string() + ": Is a directory (os error 21)");
}

TEST_F(IntegrationStatus, AgentsArePresentByTheirFilesProgramsOrTheDaemon) {
    program(default_cli);
    // A folder of Claude's own is enough to count it as present. Setup is still incomplete,
    // because that agent has neither the server entry nor the skill yet.
    fs::create_directories(home / ".claude/projects");
    SetupStatus s = status();
    EXPECT_FALSE(s.agents[0].installed);
    EXPECT_TRUE(s.agents[1].installed);
    EXPECT_FALSE(s.complete);

    given(home / ".claude.json", R"({"mcpServers": {"zantrove": {"command": "zantrove", "args": ["mcp"]}}})");
    given(home / ".claude/skills/zantrove/SKILL.md", "x");
    s = status();
    EXPECT_TRUE(s.agents[1].mcp_installed);
    EXPECT_TRUE(s.agents[1].skill_installed);
    // Codex is absent at this point, and an absent agent does not hold back completion.
    EXPECT_TRUE(s.complete);

    // The merge marks Codex as present in the existing snapshot and has to work out complete
    // again: Codex now counts but has no entry or skill.
    merge_running_agents(s, true, false);
    EXPECT_TRUE(s.agents[0].installed);
    EXPECT_FALSE(s.complete);

    // A new snapshot knows nothing of the merge above, so Codex is found here by its program under
    // the nvm folder, without a search path being given.
    program(home / ".nvm/versions/node/v22.1.0/bin/codex");
    EXPECT_TRUE(status().agents[0].installed);
}

}  // namespace
}  // namespace zantrove::setup
