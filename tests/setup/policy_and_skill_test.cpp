/*
 * Checks two things that setup writes: the response policy, a TOML file with two booleans, and the
 * skill document placed in a folder for each of the two agents. The policy is saved and then read
 * back by a strict loader and by a lenient one that supplies defaults when there is no policy
 * file. The skill tests cover the exact bytes, a link found at the destination, and the order in
 * which the folders are written. Each test works in its own temporary directory.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/service/src/setup/response_policy_file.hpp"
#include "apps/service/src/setup/skill_file.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove::setup {
namespace {

namespace fs = std::filesystem;
using zantrove::testing::failure_of;
using zantrove::testing::read_file;
using zantrove::testing::TempDir;
using zantrove::testing::write_file;

TEST(ResponsePolicyFile, SavedAndReadBack) {
    TempDir dir;
    Paths paths = Paths::for_home(dir / "home");
    fs::path file = policy_file_path(paths);
    EXPECT_EQ(file, dir / "home/.local/state/zantrove/config.toml");
    // Nothing has created the home yet, so asking for the path is what makes the folder.
    EXPECT_TRUE(fs::is_directory(file.parent_path()));
    // With no file the defaults apply: read-only, without network access.
    EXPECT_EQ(current_response_policy(file), (ResponsePolicy{true, false}));

    save_response_policy(false, true, file);
    EXPECT_EQ(read_file(file), "read_only = false\nnetwork_access = true\n");
    EXPECT_EQ(load_response_policy(file), (ResponsePolicy{false, true}));
    EXPECT_EQ(current_response_policy(file), (ResponsePolicy{false, true}));

    fs::remove(file);
    // A directory in the file's place also leads to the defaults, not to an error.
    fs::create_directory(file);
    EXPECT_EQ(current_response_policy(file), (ResponsePolicy{true, false}));
}

TEST(ResponsePolicyFile, OnlyBothKeysAreAccepted) {
    TempDir dir;
    fs::path file = dir / "config.toml";
    const std::string parse_failure = "Failed to parse zantrove policy file " + file.string() + " as TOML.: ";
    struct Case {
        const char* text;
        std::string cause;
    };
    // Both keys are required, no others are allowed, and the values must be real booleans. In the
    // last row the parser rejects the repeated key before the missing network_access can be
    // noticed.
    for (const Case& c : std::vector<Case>{
             {"read_only = true\n", "missing field `network_access`"},
             {"network_access = false\n", "missing field `read_only`"},
             {"read_only = true\nnetwork_access = false\nextra = 1\n",
              "unknown field `extra`, expected `read_only` or `network_access` at line 3 column 1"},
             // A key from the file shows only in a short, escaped form.
             {"read_only = true\nnetwork_access = false\n\"x\\nforged line\" = 1\n",
              "unknown field `x\\nforged line`, expected `read_only` or `network_access` at line 3 column 1"},
             {"read_only = \"yes\"\nnetwork_access = false\n",
              "invalid type: string, expected a boolean for key `read_only` at line 1 column 13"},
             {"read_only = true\nread_only = true\n",
              "Error while parsing key-value pair: cannot redefine existing boolean 'read_only' at line 2 column 13"},
         }) {
        SCOPED_TRACE(c.text);
        write_file(file, c.text);
        EXPECT_EQ(failure_of([&] { load_response_policy(file); }), parse_failure + c.cause);
        // The defaults do not cover broken content: a file that exists but is invalid fails here
        // just as in the strict loader, so a typing mistake cannot silently change the policy.
        EXPECT_EQ(failure_of([&] { current_response_policy(file); }), parse_failure + c.cause);
    }
    fs::remove(file);
    EXPECT_EQ(failure_of([&] { load_response_policy(file); }),
              "Failed to read zantrove policy file " + file.string() + ".: No such file or directory (os error 2)");
    // Uses a regular file as a parent folder, so saving fails at creating the directory and the
    // message names that parent as the cause.
    fs::path blocked = dir / "config.toml/config.toml";
    write_file(dir / "config.toml", "");
    EXPECT_EQ(failure_of([&] { save_response_policy(true, false, blocked); }),
              "Failed to write zantrove policy file " + blocked.string() + ".: Failed to create directory " +
                  file.string() + ".: Not a directory (os error 20)");
}

TEST(SkillFile, SameBytesInBothFolders) {
    TempDir dir;
    std::vector<fs::path> written = write_skills(dir.path());
    // The order is fixed, Codex's folder before Claude's, and the indexes below rely on it.
    ASSERT_EQ(written, (std::vector<fs::path>{dir / ".agents/skills/zantrove/SKILL.md",
                                              dir / ".claude/skills/zantrove/SKILL.md"}));
    std::string codex = read_file(written[0]);
    EXPECT_EQ(codex, read_file(written[1]));
    EXPECT_EQ(codex, std::string(kSkillDocument));
    EXPECT_TRUE(
        codex.starts_with("---\r\nname: zantrove\r\ndescription: Coordinate with the other agents in your "
                          "zantrove team. Use before starting work"));
    EXPECT_NE(codex.find("---\r\n\r\n# zantrove\r\n\r\n"), std::string::npos);

    std::size_t lines = 0;
    for (std::size_t i = 0; i < codex.size(); ++i) {
        // char may be signed, in which case a byte from 0x80 up would be negative and slip through
        // the comparison without the cast.
        ASSERT_LT(static_cast<unsigned char>(codex[i]), 0x80u) << "at byte " << i;
        if (codex[i] == '\n') {
            ++lines;
            ASSERT_EQ(codex[i - 1], '\r') << "line " << lines;
        } else if (codex[i] == '\r') {
            // Together with the branch above this demands strict CRLF pairs. For a carriage return
            // at the very end, index i + 1 equals size(), which std::string allows and which reads
            // as a null character, so the check fails properly.
            ASSERT_EQ(codex[i + 1], '\n');
        }
    }
    EXPECT_EQ(lines, 52u);
    EXPECT_TRUE(codex.ends_with("`ask_agent` or `ping_agent`.\r\n"));

    // A second run over existing files has to give the same bytes, not append or fail.
    write_skills(dir.path());
    EXPECT_EQ(read_file(written[0]), codex);
}

TEST(SkillFile, ALinkIsReplacedAndItsTargetLeftAlone) {
    TempDir dir;
    write_file(dir / "mine.md", "my own notes");
    fs::create_directories(dir / ".claude/skills/zantrove");
    // Unlike the agents' configuration, which is written through a link, the skill takes the
    // link's place, so notes it points to are not overwritten.
    fs::create_symlink(dir / "mine.md", dir / ".claude/skills/zantrove/SKILL.md");
    write_skills(dir.path());
    EXPECT_FALSE(fs::is_symlink(dir / ".claude/skills/zantrove/SKILL.md"));
    EXPECT_EQ(read_file(dir / "mine.md"), "my own notes");
}

TEST(SkillFile, AFailureStopsBeforeTheNextAgent) {
    TempDir dir;
    // A regular file blocks the first folder to be written. The missing .claude folder afterwards
    // shows that the second agent was not attempted.
    write_file(dir / ".agents", "a file where the folder should be");
    EXPECT_EQ(failure_of([&] { write_skills(dir.path()); }), "Failed to create directory " +
                                                                 (dir / ".agents/skills/zantrove").string() +
                                                                 ".: Not a directory (os error 20)");
    EXPECT_FALSE(fs::exists(dir / ".claude"));
}

}  // namespace
}  // namespace zantrove::setup
