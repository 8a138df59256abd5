/*
 * Runs real scripts and files through cli_version and compares the version or the error text that
 * comes back. The fixture's probe helper turns both outcomes into one string, so a case is a plain
 * comparison. Tools are written into a temporary folder that belongs to the test. The last two
 * tests also read process ids from a file the tool left there, to check that the limit ended those
 * processes and not just the waiting.
 */
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "apps/service/src/installation/cli_version.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::gone_or_dead;
using testing::read_file;
using testing::run_task;
using testing::TempDir;
using testing::write_file;
using testing::write_shell_script;

class CliVersion : public ::testing::Test {
protected:
    Runtime runtime;
    TempDir dir;

    std::string probe(const fs::path& tool, std::chrono::steady_clock::duration limit = kCliVersionTimeout) {
        try {
            return run_task(runtime, cli_version(tool, limit)).to_string();
        } catch (const std::exception& e) {
            return render_chain(e);
        }
    }
};

TEST_F(CliVersion, ReadsTheVersionTheToolPrints) {
    EXPECT_EQ(probe(write_shell_script(dir / "a", "echo zantrove 0.14.0\n")), "0.14.0");
    // This script prints only when it gets exactly one argument, --version. With other arguments
    // the && chain ends with a failing status and the probe would return an error text.
    EXPECT_EQ(probe(write_shell_script(dir / "b", "[ \"$#\" = 1 ] && [ \"$1\" = --version ] && echo 0.14.0+5b724db\n")),
              "0.14.0+5b724db");
}

TEST_F(CliVersion, ReadsTheVersionAfterMegabytesOfOutput) {
    // The version comes after 3,000,000 bytes of x, far more than a pipe holds, so the probe must
    // keep draining the output and must not lose its end.
    EXPECT_EQ(probe(write_shell_script(dir / "chatty",
                                       "head -c 3000000 /dev/zero | tr '\\0' x; echo; echo zantrove 0.14.0\n")),
              "0.14.0");
}

TEST_F(CliVersion, ReportsToolsThatDoNotAnswerWithAVersion) {
    struct Case {
        const char* script;
        std::string cause;
    };
    // A version on standard output does not count when the exit code is 3, and one on standard
    // error is not read at all. The same path is rewritten for each case.
    for (const Case& c : std::vector<Case>{
             {"echo zantrove 0.14.0; exit 3\n", "exited with exit code: 3 when asked for its version."},
             {"echo zantrove v0.14.0\n",
              "reported an unparseable version.: The reported version v0.14.0 is not semver.: unexpected character "
              "while parsing major version number"},
             {"echo '1.2.3 (x)'\n",
              "reported an unparseable version.: The reported version (x) is not semver.: unexpected character while "
              "parsing major version number"},
             {"printf '  \\n\\n'\n", "reported an unparseable version.: The version output was empty."},
             {"echo zantrove 0.14.0 >&2\n", "reported an unparseable version.: The version output was empty."},
         }) {
        fs::path tool = write_shell_script(dir / "tool", c.script);
        EXPECT_EQ(probe(tool), "The installed CLI " + tool.string() + " " + c.cause) << c.script;
    }
}

TEST_F(CliVersion, ReportsAToolThatCannotRunAtOnce) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(probe(dir / "missing"), "Could not run " + (dir / "missing").string() +
                                          " to read its version.: No such file or directory (os error 2)");
    // The execute bit is needed to get as far as the exec format error; without it the failure
    // would be a permission error.
    write_file(dir / "garbage", "\x7f\x01\x02 not a program");
    ::chmod((dir / "garbage").c_str(), 0755);
    EXPECT_EQ(probe(dir / "garbage"),
              "Could not run " + (dir / "garbage").string() + " to read its version.: Exec format error (os error 8)");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);  // no busy-file retries for these
}

TEST_F(CliVersion, RetriesWhileTheFileIsBusyAndGivesUpAfterTwentyRetries) {
    fs::path tool = write_shell_script(dir / "tool", "echo zantrove 0.14.0\n");
    int writer = ::open(tool.c_str(), O_WRONLY | O_CLOEXEC);  // an open writer makes exec fail with ETXTBSY
    ASSERT_GE(writer, 0);
    std::thread closer([&] {
        std::this_thread::sleep_for(60ms);
        ::close(writer);
    });
    // The writer goes away after 60 ms, so the probe has to go on retrying for longer than that.
    EXPECT_EQ(probe(tool), "0.14.0");
    // The thread reads writer by reference, so it must have ended before the variable is used
    // again below.
    closer.join();

    writer = ::open(tool.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(probe(tool), "Could not run " + tool.string() + " to read its version.: Text file busy (os error 26)");
    ::close(writer);
}

TEST_F(CliVersion, AHangingToolIsKilledAtTheLimitWithEverythingItStarted) {
    fs::path pids = dir / "pids";
    // The shell writes its own id and that of the sleep, then waits, so both are alive when the
    // limit strikes.
    fs::path tool = write_shell_script(dir / "tool", "sleep 30 & echo $$ $! > '" + pids.string() + "'; wait\n");
    // The text names 5 seconds although the limit passed here is 2 s: it does not follow the
    // argument.
    EXPECT_EQ(probe(tool, 2s), "Reading CLI version from " + tool.string() + " timed out after 5 seconds.");
    std::istringstream numbers(read_file(pids));
    pid_t shell = 0, sleeper = 0;
    numbers >> shell >> sleeper;
    EXPECT_TRUE(gone_or_dead(shell));
    EXPECT_TRUE(gone_or_dead(sleeper));
}

TEST_F(CliVersion, WhatAToolLeftOnItsOutputIsKilledAtTheLimitThoughTheToolHasExited) {
    fs::path pids = dir / "pids";
    // The shell exits at once, but the sleep has inherited its output and keeps the pipe open, so
    // the probe sees no end of output.
    fs::path tool = write_shell_script(dir / "tool", "sleep 30 & echo $! > '" + pids.string() + "'\n");
    EXPECT_EQ(probe(tool, 1s), "Reading CLI version from " + tool.string() + " timed out after 5 seconds.");
    pid_t sleeper = std::stoi(read_file(pids));
    EXPECT_TRUE(gone_or_dead(sleeper));
}

}  // namespace
}  // namespace zantrove
