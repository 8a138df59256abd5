#include "packages/client-log/src/log_file.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(RotatedLogPath, StemGenerationExtension) {
    EXPECT_EQ(rotated_log_path("/l/desktop.jsonl", 1), fs::path("/l/desktop.1.jsonl"));
    EXPECT_EQ(rotated_log_path("/l/desktop.jsonl", 2), fs::path("/l/desktop.2.jsonl"));
    EXPECT_EQ(rotated_log_path("/l/daemon.stderr.log", 1), fs::path("/l/daemon.stderr.1.log"));
    EXPECT_EQ(rotated_log_path("/l/plain", 1), fs::path("/l/plain.1"));
}

TEST(LogWriter, CreatesFolderLockFileAndPrivateLog) {
    TempDir dir;
    const auto log = dir / "logs" / "desktop.jsonl";
    auto writer = LogWriter::open(log);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(fs::exists(dir / "logs" / "desktop.lock"));
    writer->append("one\n");
    writer->append("two\n");
    EXPECT_EQ(read_file(log), "one\ntwo\n");
    struct stat status {};
    ASSERT_EQ(::stat(log.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(LogWriter, NoWriterWhenTheLockFileCannotBeOpened) {
    TempDir dir;
    fs::create_directories(dir / "desktop.lock");  // a folder where the lock file belongs
    EXPECT_EQ(LogWriter::open(dir / "desktop.jsonl"), nullptr);
    EXPECT_EQ(LogWriter::open("desktop.jsonl"), nullptr);  // no parent folder
}

TEST(LogWriter, RotatesOnlyPastTheLimit) {
    struct Case {
        std::size_t existing;
        std::size_t line;
        bool rotates;
    };
    for (const auto& c : {Case{1'048'000, 576, false}, Case{1'048'000, 577, true}, Case{0, 2'000'000, false}}) {
        TempDir dir;
        const auto log = dir / "cli.jsonl";
        if (c.existing > 0) write_file(log, std::string(c.existing, 'o'));
        auto writer = LogWriter::open(log);
        ASSERT_TRUE(writer);
        writer->append(std::string(c.line - 1, 'n') + "\n");
        EXPECT_EQ(fs::exists(dir / "cli.1.jsonl"), c.rotates) << c.existing << "+" << c.line;
        EXPECT_EQ(fs::file_size(log), c.rotates ? c.line : c.existing + c.line);
    }
}

TEST(LogWriter, KeepsTwoOlderGenerations) {
    TempDir dir;
    const auto log = dir / "mcp.jsonl";
    auto writer = LogWriter::open(log);
    const std::string big(700'000, 'x');
    for (const char* tag : {"a", "b", "c", "d"})
        writer->append(std::string(tag) + big + "\n");
    EXPECT_EQ(read_file(log).substr(0, 1), "d");
    EXPECT_EQ(read_file(dir / "mcp.1.jsonl").substr(0, 1), "c");
    EXPECT_EQ(read_file(dir / "mcp.2.jsonl").substr(0, 1), "b");
    EXPECT_FALSE(fs::exists(dir / "mcp.3.jsonl"));
}

TEST(LogWriter, NeverWritesThroughASymbolicLink) {
    // A link in place of the log, its lock file or the daemon's output file points at another file of the user:
    // nothing may be written there, and a dangling link must not create its target.
    struct Case {
        const char* link;
        bool target_exists;
    };
    for (const auto& c : {Case{"desktop.jsonl", true}, Case{"desktop.jsonl", false}, Case{"desktop.lock", true},
                          Case{"desktop.lock", false}, Case{"daemon.stderr.log", true}}) {
        TempDir dir;
        const auto target = dir / "elsewhere.txt";
        if (c.target_exists) write_file(target, "the user's own\n");
        fs::create_directories(dir / "logs");
        fs::create_symlink(target, dir / "logs" / c.link);
        if (std::string_view(c.link) == "daemon.stderr.log") {
            EXPECT_THROW(open_append_rotated(dir / "logs" / c.link), IoError);
        } else if (auto writer = LogWriter::open(dir / "logs" / "desktop.jsonl")) {
            writer->append("a line\n");
        }
        EXPECT_EQ(fs::exists(target), c.target_exists) << c.link;
        if (c.target_exists) {
            EXPECT_EQ(read_file(target), "the user's own\n") << c.link;
        }
    }
}

TEST(LogWriter, TwoProcessesInterleaveWholeLinesOnly) {
    TempDir dir;
    const auto log = dir / "cli.jsonl";
    constexpr int kLines = 300;
    std::vector<pid_t> children;
    for (char tag : {'A', 'B'}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto writer = LogWriter::open(log);
            if (!writer) _exit(2);
            for (int i = 0; i < kLines; ++i) {
                writer->append(std::string(1, tag) + std::to_string(i) + std::string(5000, tag) + "\n");
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> seen;
    std::string all = read_file(log);
    for (const auto generation : {1u, 2u}) {
        if (fs::exists(rotated_log_path(log, generation))) all += read_file(rotated_log_path(log, generation));
    }
    std::istringstream lines(all);
    std::string line;
    while (std::getline(lines, line)) {
        const char tag = line.at(0);
        const std::size_t digits = line.find(tag, 1);
        ASSERT_NE(digits, std::string::npos);
        EXPECT_EQ(line.substr(digits), std::string(5000, tag));
        EXPECT_TRUE(seen.insert(line.substr(0, digits)).second) << "twice: " << line.substr(0, digits);
    }
    // about 3 MB were written: the oldest generation may have been discarded, but every kept line is whole
    EXPECT_GT(seen.size(), 300u);
}

TEST(OpenAppendRotated, RotatesAtOneMebibyteOrMore) {
    struct Case {
        std::size_t existing;
        bool rotates;
    };
    for (const auto& c : {Case{1'048'576, true}, Case{1'048'575, false}}) {
        TempDir dir;
        const auto path = dir / "daemon.stderr.log";
        write_file(path, std::string(c.existing, 'e'));
        auto fd = open_append_rotated(path);
        ASSERT_TRUE(fd);
        ASSERT_EQ(::write(fd.get(), "x", 1), 1);
        EXPECT_EQ(fs::exists(dir / "daemon.stderr.1.log"), c.rotates);
        EXPECT_EQ(fs::file_size(path), c.rotates ? 1 : c.existing + 1);
    }
}

TEST(OpenAppendRotated, ReportsTheOpenError) {
    TempDir dir;
    EXPECT_THROW(open_append_rotated(dir / "missing" / "daemon.stderr.log"), IoError);
}

}  // namespace
}  // namespace zantrove
