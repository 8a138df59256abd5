/*
 * Checks how the installation record is read, refused, written and shared between processes. Most
 * tests put a text at the record's path with given, call one of the record functions on the home
 * folder, and then compare the returned value, the error text or the bytes of the file. Inode
 * numbers show whether a save put a new file in place of the old one. The last test forks several
 * writers that change the same record at once.
 */
#include "apps/service/src/installation/installation_record.hpp"

#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using testing::failure_of;
using testing::inode_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class InstallationRecord : public ::testing::Test {
protected:
    TempDir dir;
    fs::path home = dir / "home";
    // The record functions take only the home folder, so this path must match the one they derive
    // from it.
    fs::path file = home / ".local/state/zantrove/installation.toml";

    // Writes the text straight to the record's path, so a test can start from content that a save
    // would not produce.
    void given(const std::string& text) {
        fs::create_directories(file.parent_path());
        write_file(file, text);
    }
};

TEST_F(InstallationRecord, NoFileIsTheEmptyRecordAndReadingCreatesNothing) {
    EXPECT_EQ(load_installation(home), Installation{});
    EXPECT_EQ(recorded_cli_path(home), std::nullopt);
    EXPECT_TRUE(recorded_project_paths(home).empty());
    EXPECT_FALSE(read_claude_pings_accepted(home));
    // Not even the home folder may appear as a side effect of reading.
    EXPECT_FALSE(fs::exists(home));
}

TEST_F(InstallationRecord, ReadsWhatTheFileHolds) {
    struct Case {
        const char* text;
        Installation expected;
    };
    for (const Case& c : std::vector<Case>{
             {"", {}},
             {"claude_pings_accepted = true\n", {std::nullopt, {}, true}},
             {"cli_path = '/home/u/.local/bin/zantrove'\nproject_paths = [\"/p\", '/q']\nextra = 1\n[more]\nx = 2\n",
              {"/home/u/.local/bin/zantrove", {"/p", "/q"}, false}},
             {"cli_path = \"/a\\\"b\\\\c\\u00e9\"\n", {"/a\"b\\c\xc3\xa9", {}, false}},
         }) {
        given(c.text);
        EXPECT_EQ(load_installation(home), c.expected) << c.text;
    }
}

TEST_F(InstallationRecord, RefusesRecordsThatAreNotValid) {
    struct Case {
        const char* text;
        std::string cause;
    };
    // The column is where the offending value starts. In the first case `cli_path = ` takes 11
    // characters, so the 5 stands at column 12; in an array it is the bad element that counts,
    // here the 1 at column 24.
    for (const Case& c : std::vector<Case>{
             {"cli_path = 5\n", "invalid type: integer, expected a string for key `cli_path` at line 1 column 12"},
             {"project_paths = [\"/a\", 1]\n",
              "invalid type: integer, expected a string for key `project_paths` at line 1 column 24"},
             {"project_paths = \"/a\"\n",
              "invalid type: string, expected an array of strings for key `project_paths` at line 1 column 17"},
             {"claude_pings_accepted = \"yes\"\n",
              "invalid type: string, expected a boolean for key `claude_pings_accepted` at line 1 column 25"},
             // A NUL byte would cut the path short at the first system call.
             {"cli_path = \"/a\\u0000b\"\n",
              "invalid value: string with a NUL byte, expected a path for key `cli_path` at line 1 column 12"},
             {"project_paths = [\"/p\", \"/victim\\u0000/x\"]\n",
              "invalid value: string with a NUL byte, expected a path for key `project_paths` at line 1 column 24"},
         }) {
        given(c.text);
        EXPECT_EQ(failure_of([&] { load_installation(home); }),
                  "Failed to parse zantrove installation record " + file.string() + ".: " + c.cause)
            << c.text;
    }
    // Syntax faults and repeated keys carry the reader's own text and position.
    for (const char* text : {"cli_path = \n", "claude_pings_accepted = true\nclaude_pings_accepted = true\n"}) {
        given(text);
        std::string message = failure_of([&] { load_installation(home); });
        // Searching backwards from position 0 can only match at the start, so this checks that the
        // message begins with the prefix.
        EXPECT_EQ(message.rfind("Failed to parse zantrove installation record " + file.string() + ".: ", 0), 0u)
            << message;
        EXPECT_NE(message.find(" at line "), std::string::npos) << message;
    }
}

TEST_F(InstallationRecord, ReportsAFileThatCannotBeRead) {
    given(std::string("cli_path = \"/a\xff\"\n"));
    EXPECT_EQ(failure_of([&] { load_installation(home); }),
              "Failed to read " + file.string() + ".: stream did not contain valid UTF-8");
    fs::remove(file);
    // Puts a directory where the record file should be.
    fs::create_directories(file);
    EXPECT_EQ(failure_of([&] { load_installation(home); }),
              "Failed to read " + file.string() + ".: Is a directory (os error 21)");
    // The record is a regular file of bounded size: a FIFO, a device or a huge file is a read failure.
    fs::remove(file);
    // An ordinary open of a FIFO for reading waits for a writer. None comes here, so the load must
    // refuse it without blocking.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(failure_of([&] { load_installation(home); }),
              "Failed to read " + file.string() + ".: not a regular file");
    fs::remove(file);
    // The type of the link's target counts, not that of the link; reading this device would never
    // come to an end.
    fs::create_symlink("/dev/zero", file);
    EXPECT_EQ(failure_of([&] { load_installation(home); }),
              "Failed to read " + file.string() + ".: not a regular file");
    // This removes the link and not its target. Without it the next text would be written through
    // the link to the device.
    fs::remove(file);
    // The text has 2 + 1048576 + 1 = 1048579 bytes, three more than the limit.
    given("# " + std::string(1024 * 1024, 'x') + "\n");
    EXPECT_EQ(failure_of([&] { load_installation(home); }),
              "Failed to read " + file.string() + ".: file is larger than 1048576 bytes");
}

TEST(InstallationRecordMessages, NameAPathThatIsNotUtf8WithReplacementCharacters) {
    TempDir dir;
    // The byte ff is never valid in UTF-8, yet it is allowed in a Linux file name. The message
    // shows it as U+FFFD, the bytes ef bf bd.
    fs::path home = dir / "h\xffme";
    fs::path file = home / ".local/state/zantrove/installation.toml";
    fs::create_directories(file);
    const std::string message = failure_of([&] { load_installation(home); });
    EXPECT_EQ(message, "Failed to read " + (dir / "h\xef\xbf\xbdme/.local/state/zantrove/installation.toml").string() +
                           ".: Is a directory (os error 21)");
}

TEST_F(InstallationRecord, WritesTheRecordByteForByte) {
    record_cli_path(home, "/home/u/.local/bin/zantrove");
    // An unset cli_path is left out, as the next record shows, while an empty project_paths and a
    // false flag are still written.
    EXPECT_EQ(read_file(file),
              "cli_path = \"/home/u/.local/bin/zantrove\"\nproject_paths = []\nclaude_pings_accepted = false\n");
    EXPECT_EQ(recorded_cli_path(home), fs::path("/home/u/.local/bin/zantrove"));

    fs::remove(file);
    set_claude_pings_accepted(home, true);
    EXPECT_EQ(read_file(file), "project_paths = []\nclaude_pings_accepted = true\n");

    Installation odd{"/we\"ird\\path\n\t\x01", {"/b", "/a"}, false};
    save_installation(home, odd);
    EXPECT_EQ(read_file(file),
              "cli_path = \"/we\\\"ird\\\\path\\n\\t\\u0001\"\nproject_paths = [\"/b\", \"/a\"]\n"
              "claude_pings_accepted = false\n");
    EXPECT_EQ(load_installation(home), odd);
}

TEST_F(InstallationRecord, ProjectPathsAreRecordedOnceInPathOrder) {
    given("project_paths = []\nunknown = \"dropped on the next save\"\n");
    ino_t before = inode_of(file);
    record_project_path(home, "/b");
    // A new inode means that the save replaced the file instead of writing into it. The old file
    // still exists while the new one is made, so the two numbers differ.
    EXPECT_NE(inode_of(file), before);
    EXPECT_EQ(read_file(file), "project_paths = [\"/b\"]\nclaude_pings_accepted = false\n");

    // All four spellings mean /a, so the list gains one entry in total.
    for (const char* path : {"/a", "/./a", "//a", "/a/"}) {
        before = inode_of(file);
        record_project_path(home, path);
        EXPECT_NE(inode_of(file), before) << path;  // written again even when nothing changed
    }
    record_project_path(home, "/a/b");
    record_project_path(home, "/a-b");
    // Paths are compared part by part: a sorts before a-b, so /a/b comes before /a-b. As plain
    // strings they would be the other way round, since - sorts before /.
    EXPECT_EQ(read_file(file), "project_paths = [\"/a\", \"/a/b\", \"/a-b\", \"/b\"]\nclaude_pings_accepted = false\n");

    before = inode_of(file);
    forget_project_path(home, "/not/recorded");
    EXPECT_NE(inode_of(file), before);
    // The path to forget is normalised as well, so this removes /a.
    forget_project_path(home, "//a/./");
    EXPECT_EQ(recorded_project_paths(home), (std::vector<fs::path>{"/a/b", "/a-b", "/b"}));
}

TEST_F(InstallationRecord, RelativePathsAreNeitherRecordedNorHandedOut) {
    EXPECT_EQ(failure_of([&] { record_cli_path(home, "bin/zantrove"); }),
              "Cannot record zantrove CLI path bin/zantrove because it is not absolute.");
    EXPECT_EQ(failure_of([&] { record_project_path(home, "project"); }),
              "Cannot record non-absolute zantrove project path project.");
    EXPECT_FALSE(fs::exists(file));

    given("cli_path = \"bin/zantrove\"\nproject_paths = [\"/ok\", \"rel\", \"also\"]\n");
    // load_installation hands out the relative path as it stands; the check for absolute paths is
    // in the recorded_ functions. For project paths the error names the first bad entry, rel, and
    // not also.
    EXPECT_EQ(load_installation(home).cli_path, fs::path("bin/zantrove"));
    EXPECT_EQ(failure_of([&] { recorded_cli_path(home); }),
              "The zantrove installation record contains a non-absolute CLI path bin/zantrove.");
    EXPECT_EQ(failure_of([&] { recorded_project_paths(home); }),
              "The zantrove installation record contains a non-absolute project path rel.");
}

TEST_F(InstallationRecord, AFailedSaveLeavesTheFileAsItWas) {
    given("claude_pings_accepted = true\n");
    Installation not_text{fs::path("/bad\xff"), {}, false};
    // The path cannot be turned into text, so the save has to fail before it touches the file.
    EXPECT_EQ(failure_of([&] { save_installation(home, not_text); }),
              "Failed to serialize the zantrove installation record.: path is not valid UTF-8");
    EXPECT_EQ(read_file(file), "claude_pings_accepted = true\n");

    given("cli_path = 5\n");
    // A change starts by loading the record. If that fails nothing may be written, or a faulty
    // record would be replaced and its content lost.
    EXPECT_NE(failure_of([&] { set_claude_pings_accepted(home, true); }), "(no failure)");
    EXPECT_EQ(read_file(file), "cli_path = 5\n");
}

TEST_F(InstallationRecord, ConcurrentWritersLoseNoChange) {
    constexpr int kWriters = 4;
    constexpr int kEach = 15;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        // Processes are used because a lock held inside one process would not keep the others out.
        // Each change is a load followed by a save, so two unguarded writers could both start from
        // the same list and one path would be lost.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            try {
                for (int i = 0; i < kEach; ++i) {
                    record_project_path(home, "/w" + std::to_string(w) + "/p" + std::to_string(i));
                }
            } catch (...) {
                // The child must not let an exception reach the test framework. It reports by exit
                // status and leaves with _exit, which also skips the destructor that would clean
                // up the shared temporary folder.
                status = 1;
            }
            ::_exit(status);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 4 writers with 15 distinct paths each must leave 60 entries.
    EXPECT_EQ(recorded_project_paths(home).size(), static_cast<std::size_t>(kWriters * kEach));
}

}  // namespace
}  // namespace zantrove
