/*
 * Checks how the zantrove server entry gets into the Codex TOML and Claude JSON configuration, how
 * it is taken out again, and which command it names. Writing goes through write_mcp_entry in one
 * step; removal has two, where plan_mcp_removal only decides and apply_mcp_removal acts on the
 * file as it is by then. Most checks are tables of a starting text and the exact text or message
 * expected. Two tests install a process-wide hook that changes the file in the middle of an edit,
 * and the fixture takes it out again.
 */
#include "apps/service/src/setup/mcp_config.hpp"

#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "apps/service/src/installation/installation_record.hpp"
#include "packages/base/src/error.hpp"
#include "packages/platform/src/fs.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove::setup {
namespace {

namespace fs = std::filesystem;
using zantrove::testing::failure_of;
using zantrove::testing::mode_of;
using zantrove::testing::read_file;
using zantrove::testing::TempDir;
using zantrove::testing::write_file;

// These are references into kAgentSpecs, not copies. The tables below keep references too, so
// comparing addresses with &kCodex tells which agent a row is about.
const AgentSpec& kCodex = kAgentSpecs[0];
const AgentSpec& kClaude = kAgentSpecs[1];

constexpr const char* kCodexEntry =
    "[mcp_servers.zantrove]\ncommand = \"/opt/zantrove\"\nargs = [\"mcp\"]\nenabled = true\nrequired = false\n";
// Indented for its place two levels deep, ending in a newline and without a comma. A test that
// expects a further member after it has to cut the newline off first.
constexpr const char* kClaudeEntry =
    "    \"zantrove\": {\n"
    "      \"type\": \"stdio\",\n"
    "      \"command\": \"/opt/zantrove\",\n"
    "      \"args\": [\n"
    "        \"mcp\"\n"
    "      ]\n"
    "    }\n";

class McpConfig : public ::testing::Test {
protected:
    TempDir dir;
    fs::path home = dir / "home";
    fs::path codex = home / ".codex/config.toml";
    fs::path claude = home / ".claude.json";

    void given(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        write_file(path, text);
    }

    // The hook is global and would otherwise carry over into the next test. A destructor also runs
    // when an ASSERT leaves the test body early.
    ~McpConfig() override { zantrove::testing_seams::set_before_rename_hook(nullptr); }
};

TEST_F(McpConfig, CodexEntryIsWrittenIntoWhatIsThere) {
    struct Case {
        const char* name;
        std::string before;  // empty: no file
        std::string after;
    };
    // Blank text gives the same result as no file. An inline table stays inline and gains the
    // entry at its end. In the last row the old entry is replaced as a whole: its env subtable
    // disappears, while servers a and b keep their places around it.
    for (const Case& c : std::vector<Case>{
             {"no file (and no .codex folder)", "", std::string("[mcp_servers]\n\n") + kCodexEntry},
             {"blank file", " \n\t\n", std::string("[mcp_servers]\n\n") + kCodexEntry},
             {"inline mcp_servers", "mcp_servers = { docs = { command = \"d\" } }\n",
              "mcp_servers = { docs = { command = \"d\" }, zantrove = { command = \"/opt/zantrove\", args = "
              "[\"mcp\"], enabled = true, required = false } }\n"},
             {"an entry with a further table keeps its place with the four keys only",
              "[mcp_servers.a]\ncommand = \"a\"\n[mcp_servers.zantrove]\ncommand = \"z\"\n[mcp_servers.zantrove.env]\n"
              "X = \"1\"\n[mcp_servers.b]\ncommand = \"b\"\n",
              std::string("[mcp_servers.a]\ncommand = \"a\"\n") + kCodexEntry + "[mcp_servers.b]\ncommand = \"b\"\n"},
         }) {
        SCOPED_TRACE(c.name);
        // Clearing the whole home makes the rows independent, and in the first row it leaves
        // write_mcp_entry to create the .codex folder itself.
        fs::remove_all(home);
        if (!c.before.empty()) given(codex, c.before);
        write_mcp_entry(kCodex, codex, "/opt/zantrove");
        EXPECT_EQ(read_file(codex), c.after);
    }
}

TEST_F(McpConfig, ClaudeEntryIsWrittenIntoWhatIsThere) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    // Compact input comes back laid out with two-space indentation, while member order and values
    // such as 1.5 survive. An existing entry is replaced in place, so its env member is gone. For
    // a repeated mcpServers the last value is used at the first one's position: "a" disappears,
    // "b" stays, and the object still comes before "n".
    for (const Case& c : std::vector<Case>{
             {"no file", "", std::string("{\n  \"mcpServers\": {\n") + kClaudeEntry + "  }\n}\n"},
             {"blank file", "\n", std::string("{\n  \"mcpServers\": {\n") + kClaudeEntry + "  }\n}\n"},
             {"members keep their order, the entry its place",
              R"({"theme":"dark","mcpServers":{"a":{},"zantrove":{"command":"old","env":{}},"b":[]},"n":1.5})",
              "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"a\": {},\n" +
                  std::string(kClaudeEntry, 0, std::string(kClaudeEntry).size() - 1) +
                  ",\n    \"b\": []\n  },\n  \"n\": 1.5\n}\n"},
             {"no mcpServers yet", R"({"numStartups": 3})",
              "{\n  \"numStartups\": 3,\n  \"mcpServers\": {\n" + std::string(kClaudeEntry) + "  }\n}\n"},
             {"a repeated mcpServers is read as its last value, as Claude Code reads it",
              R"({"mcpServers": {"a": {}}, "n": 1, "mcpServers": {"b": {}}})",
              "{\n  \"mcpServers\": {\n    \"b\": {},\n" + std::string(kClaudeEntry) + "  },\n  \"n\": 1\n}\n"},
         }) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home);
        if (!c.before.empty()) given(claude, c.before);
        write_mcp_entry(kClaude, claude, "/opt/zantrove");
        EXPECT_EQ(read_file(claude), c.after);
    }
}

TEST_F(McpConfig, InvalidFilesFailClearlyAndStayAsTheyWere) {
    struct Case {
        const AgentSpec& agent;
        std::string text;
        std::string message;
    };
    // Text that does not parse, text that parses but has the wrong shape, and bytes that are not
    // UTF-8 each have their own message. Positions count from 1: in `{"a": 1} x` the object takes
    // eight characters and the space is the ninth, so the stray x is at column 10.
    for (const Case& c : std::vector<Case>{
             {kCodex, "mcp_servers = \"none\"\n",
              "Codex MCP setup expected mcp_servers in " + codex.string() + " to be a TOML table or inline table."},
             {kCodex, "[[mcp_servers]]\nx = 1\n",
              "Codex MCP setup expected mcp_servers in " + codex.string() + " to be a TOML table or inline table."},
             {kCodex, "# mine\nmodel = \n",
              "Codex MCP setup could not parse existing TOML configuration " + codex.string() +
                  ".: Error while parsing key-value pair: expected value, saw '\\n' at line 2 column 9"},
             {kClaude, "[1]", "Claude MCP setup expected " + claude.string() + " to contain a JSON object."},
             {kClaude, R"({"mcpServers": []})",
              "Claude MCP setup expected mcpServers in " + claude.string() + " to be a JSON object."},
             {kClaude, "{\"a\": 1} x",
              "Claude MCP setup could not parse existing JSON configuration " + claude.string() +
                  ".: trailing characters at line 1 column 10"},
             {kCodex, "x = \"\xff\"\n",
              "Failed to read setup file " + codex.string() + ".: stream did not contain valid UTF-8"},
         }) {
        fs::path path = &c.agent == &kCodex ? codex : claude;
        SCOPED_TRACE(c.text);
        given(path, c.text);
        EXPECT_EQ(failure_of([&] { write_mcp_entry(c.agent, path, "/opt/zantrove"); }), c.message);
        EXPECT_EQ(read_file(path), c.text);
        // Counting names shows that no temporary file stays behind. The home is not cleared
        // between rows, so the row order matters: .codex holds config.toml alone, while the home
        // already holds the .codex folder from the earlier Codex rows when .claude.json joins it,
        // which makes two.
        EXPECT_EQ(zantrove::testing::names_in(path.parent_path()).size(), path == codex ? 1u : 2u);
    }
}

// Renaming a new file onto the link's own path would replace the link and leave the real file as
// it was. The write therefore has to land at the target, and the target's 0640 has to be carried
// over to the new content.
TEST_F(McpConfig, ReplacingKeepsTheModeAndWritesThroughALink) {
    given(dir / "real/claude.json", "{}");
    ASSERT_EQ(::chmod((dir / "real/claude.json").c_str(), 0640), 0);
    fs::create_directories(home);
    fs::create_symlink(dir / "real/claude.json", claude);

    write_mcp_entry(kClaude, claude, "/opt/zantrove");

    EXPECT_TRUE(fs::is_symlink(claude));
    EXPECT_EQ(mode_of(dir / "real/claude.json"), 0640u);
    EXPECT_NE(read_file(dir / "real/claude.json").find("\"zantrove\""), std::string::npos);
}

// Stands in for Claude Code rewriting its file while the setup edits it.
fs::path g_rewritten;
// Number of rewrites the hook may still make. At zero it leaves the file alone, so an edit can
// finally go through.
int g_rewrites_left = 0;

void agent_rewrites(const fs::path&) {
    if (g_rewrites_left == 0) return;
    // Counted down before writing, so the number stored in numStartups is the count that remains,
    // and a test can read off how many rewrites took place.
    --g_rewrites_left;
    write_file(g_rewritten, R"({"numStartups": )" + std::to_string(g_rewrites_left) + R"(, "mcpServers": {"a": {}}})");
}

TEST_F(McpConfig, AChangeMadeWhileEditingIsKept) {
    given(claude, R"({"numStartups": 9})");
    g_rewritten = claude;
    // Starting from 9, the first two hook calls store 1 and then 0, and each makes the edit start
    // over from the new text. The third call does nothing and the rename goes ahead, so the result
    // has 0 and the server "a" from the rewritten text, plus the entry.
    g_rewrites_left = 2;
    zantrove::testing_seams::set_before_rename_hook(&agent_rewrites);

    write_mcp_entry(kClaude, claude, "/opt/zantrove");

    EXPECT_EQ(read_file(claude), "{\n  \"numStartups\": 0,\n  \"mcpServers\": {\n    \"a\": {},\n" +
                                     std::string(kClaudeEntry) + "  }\n}\n");
}

TEST_F(McpConfig, AFileThatKeepsChangingIsLeftToItsWriter) {
    given(claude, R"({"numStartups": 9})");
    g_rewritten = claude;
    // Far more rewrites than the edit has patience for, so it has to give up instead of looping
    // until the file is quiet.
    g_rewrites_left = 1000;
    zantrove::testing_seams::set_before_rename_hook(&agent_rewrites);

    EXPECT_EQ(failure_of([&] { write_mcp_entry(kClaude, claude, "/opt/zantrove"); }),
              claude.string() + " kept changing while zantrove was editing it; try again in a moment.");
    // 995 means that the hook ran five times, from 999 down to 995, before the edit gave up. The
    // last text written by the other side is left exactly as it was, without the entry.
    EXPECT_EQ(read_file(claude), R"({"numStartups": 995, "mcpServers": {"a": {}}})");
    EXPECT_EQ(zantrove::testing::names_in(home), std::vector<std::string>{".claude.json"});
}

TEST_F(McpConfig, RemovalPlans) {
    using Kind = McpRemovalPlan::Kind;
    struct Case {
        const char* name;
        const AgentSpec& agent;
        // Having no value means that no file is created, which the plan tells apart from a file
        // with blank text: skip for the first, keep for the second.
        std::optional<std::string> text;
        Kind kind;
        std::string new_text;
    };
    // JSON members are removed by moving the last one into the gap: taking zantrove out of
    // zantrove, a, b leaves b, a. An mcpServers object that becomes empty is removed in the same
    // way, which turns x, y into y, x. If nothing else is left, the plan is to remove the file. Of
    // a repeated mcpServers only the last value counts, so an entry found in the first one alone
    // leads to keep.
    for (const Case& c : std::vector<Case>{
             {"no Codex file", kCodex, std::nullopt, Kind::skip, ""},
             {"blank Codex file", kCodex, " \n", Kind::keep, ""},
             {"Codex file without the entry", kCodex, "[mcp_servers.a]\ncommand = \"a\"\n", Kind::keep, ""},
             {"Codex file with other servers", kCodex,
              "# mine\n[mcp_servers.a]\ncommand = \"a\"\n[mcp_servers.zantrove]\ncommand = \"z\"\n", Kind::rewrite,
              "# mine\n[mcp_servers.a]\ncommand = \"a\"\n"},
             {"Codex file with only the entry", kCodex, "[mcp_servers]\n[mcp_servers.zantrove]\ncommand = \"z\"\n",
              Kind::remove, ""},
             {"Claude file, swap removal", kClaude,
              R"({"mcpServers": {"zantrove": {}, "a": 1, "b": 2}, "after": true})", Kind::rewrite,
              "{\n  \"mcpServers\": {\n    \"b\": 2,\n    \"a\": 1\n  },\n  \"after\": true\n}\n"},
             {"Claude file, emptied mcpServers", kClaude, R"({"mcpServers": {"zantrove": {}}, "x": 1, "y": 2})",
              Kind::rewrite, "{\n  \"y\": 2,\n  \"x\": 1\n}\n"},
             {"Claude file with only the entry", kClaude, R"({"mcpServers": {"zantrove": {}}})", Kind::remove, ""},
             {"Claude file without mcpServers", kClaude, "{}", Kind::keep, ""},
             {"Claude file whose repeated mcpServers holds the entry last", kClaude,
              R"({"mcpServers": {"a": 1}, "mcpServers": {"zantrove": {}, "b": 2}})", Kind::rewrite,
              "{\n  \"mcpServers\": {\n    \"b\": 2\n  }\n}\n"},
             {"Claude file whose repeated mcpServers holds the entry first only", kClaude,
              R"({"mcpServers": {"zantrove": {}}, "mcpServers": {"b": 2}})", Kind::keep, ""},
         }) {
        SCOPED_TRACE(c.name);
        fs::path path = &c.agent == &kCodex ? codex : claude;
        fs::remove_all(home);
        if (c.text) given(path, *c.text);
        McpRemovalPlan plan = plan_mcp_removal(c.agent, path);
        EXPECT_EQ(plan.kind, c.kind);
        // Only a rewrite carries text; for the other kinds it stays empty.
        EXPECT_EQ(plan.text, c.new_text);
        if (c.text) {
            // Planning must not touch the file; changes belong to apply_mcp_removal.
            EXPECT_EQ(read_file(path), *c.text);
        }
    }
}

// Both files hold nothing but the entry, which for a regular file would mean deletion. Deleting
// the path here would take away only the link and leave the entry in the target, so the plan is to
// rewrite the target to an empty document: `{}` for JSON, no text at all for TOML.
TEST_F(McpConfig, RemovalThroughALinkEmptiesTheTarget) {
    given(dir / "real/claude.json", R"({"mcpServers": {"zantrove": {}}})");
    given(dir / "real/config.toml", "[mcp_servers.zantrove]\ncommand = \"z\"\n");
    fs::create_directories(home / ".codex");
    fs::create_symlink(dir / "real/claude.json", claude);
    fs::create_symlink(dir / "real/config.toml", codex);

    McpRemovalPlan claude_plan = plan_mcp_removal(kClaude, claude);
    McpRemovalPlan codex_plan = plan_mcp_removal(kCodex, codex);
    EXPECT_EQ(claude_plan.kind, McpRemovalPlan::Kind::rewrite);
    EXPECT_EQ(claude_plan.text, "{}\n");
    EXPECT_EQ(codex_plan.kind, McpRemovalPlan::Kind::rewrite);
    EXPECT_EQ(codex_plan.text, "");

    apply_mcp_removal(kClaude, claude_plan);
    apply_mcp_removal(kCodex, codex_plan);
    EXPECT_TRUE(fs::is_symlink(claude));
    EXPECT_EQ(read_file(dir / "real/claude.json"), "{}\n");
    EXPECT_EQ(read_file(dir / "real/config.toml"), "");
}

TEST_F(McpConfig, RemovalFailuresChangeNothing) {
    struct Case {
        const AgentSpec& agent;
        std::string text;
        std::string message;
    };
    // These fail during planning, so no plan exists that could be applied. The messages begin with
    // "Uninstall", unlike those for the same mistakes during setup.
    for (const Case& c : std::vector<Case>{
             {kClaude, "",
              "Uninstall could not parse Claude JSON configuration " + claude.string() +
                  ".: EOF while parsing a value at line 1 column 1"},
             {kClaude, "[]", "Uninstall expected " + claude.string() + " to contain a JSON object."},
             {kClaude, R"({"mcpServers": 1})",
              "Uninstall expected mcpServers in " + claude.string() + " to be a JSON object."},
             {kCodex, "a = [",
              "Uninstall could not parse Codex TOML configuration " + codex.string() +
                  ".: Error while parsing array: encountered end-of-file at line 1 column 6"},
             {kCodex, "mcp_servers = 1\n",
              "Uninstall expected mcp_servers in " + codex.string() + " to be a TOML table or inline table."},
         }) {
        SCOPED_TRACE(c.text);
        fs::path path = &c.agent == &kCodex ? codex : claude;
        given(path, c.text);
        EXPECT_EQ(failure_of([&] { plan_mcp_removal(c.agent, path); }), c.message);
    }
}

TEST_F(McpConfig, AppliedPlansFollowTheFileAsItIsNow) {
    given(claude, R"({"mcpServers": {"zantrove": {}}})");
    McpRemovalPlan plan = plan_mcp_removal(kClaude, claude);
    // The rest of the test depends on starting from a deletion, so it stops here if the plan is
    // anything else.
    ASSERT_EQ(plan.kind, McpRemovalPlan::Kind::remove);

    // Claude Code added a setting after the plan was made: the file is rewritten, not deleted.
    write_file(claude, R"({"mcpServers": {"zantrove": {}}, "theme": "light"})");
    // The file is examined again and the plan that was really carried out is returned, which can
    // differ from the one passed in. Following the old plan to the letter would have deleted the
    // new theme setting.
    McpRemovalPlan done = apply_mcp_removal(kClaude, plan);
    EXPECT_EQ(done.kind, McpRemovalPlan::Kind::rewrite);
    EXPECT_EQ(read_file(claude), "{\n  \"theme\": \"light\"\n}\n");

    // A file deleted by someone else meanwhile counts as deleted.
    write_file(claude, R"({"mcpServers": {"zantrove": {}}})");
    plan = plan_mcp_removal(kClaude, claude);
    fs::remove(claude);
    EXPECT_EQ(apply_mcp_removal(kClaude, plan).kind, McpRemovalPlan::Kind::remove);
}

TEST_F(McpConfig, ServerCommand) {
    // Wraps a fixed path in a callable, because mcp_server_command takes a function that locates
    // the running executable. This lets the test choose the name or make the lookup fail.
    auto named = [](fs::path path) { return [path] { return path; }; };
    // The full path is used only if the file name is exactly zantrove or zantrove.exe. Another
    // name, even one differing just in case, gives the bare command `zantrove`.
    EXPECT_EQ(mcp_server_command(home, named("/opt/app/zantrove")), "/opt/app/zantrove");
    EXPECT_EQ(mcp_server_command(home, named("/opt/app/zantrove.exe")), "/opt/app/zantrove.exe");
    EXPECT_EQ(mcp_server_command(home, named("/opt/app/zantrove-desktop")), "zantrove");
    EXPECT_EQ(mcp_server_command(home, named("/opt/app/Zantrove")), "zantrove");
    // Runs the real lookup once. The test program's own path varies, so only the absence of a
    // failure is checked.
    EXPECT_EQ(failure_of([&] { mcp_server_command(home, [] { return running_executable(); }); }), "(no failure)");
    EXPECT_EQ(failure_of([&] { mcp_server_command(home, []() -> fs::path { throw IoError::from_errno(ENOENT); }); }),
              "Setup could not locate the running executable.: No such file or directory (os error 2)");
    // The byte 0xff cannot occur in UTF-8. The message shows it as the replacement character
    // U+FFFD, which is the three bytes ef bf bd.
    EXPECT_EQ(failure_of([&] { mcp_server_command(home, named("/opt/\xff/zantrove")); }),
              "Setup cannot write the server command /opt/\xef\xbf\xbd/zantrove because the path is not valid UTF-8.");

    // This has to come last: a recorded path takes precedence over the running executable and
    // would change the results above. It is returned although the test puts no program there.
    Installation installation;
    installation.cli_path = "/home/u/.local/bin/zantrove";
    save_installation(home, installation);
    EXPECT_EQ(mcp_server_command(home, named("/opt/app/zantrove")), "/home/u/.local/bin/zantrove");
}

}  // namespace
}  // namespace zantrove::setup
