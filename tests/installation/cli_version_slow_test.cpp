/*
 * Runs a hanging tool against the default limit of cli_version and checks the error text and that
 * the limit had really passed.
 */
#include <chrono>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "apps/service/src/installation/cli_version.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

TEST(CliVersionRealLimit, AHangingToolIsGivenUpAfterFiveSeconds) {
    Runtime runtime;
    testing::TempDir dir;
    auto tool = dir / "tool";
    // With exec the sleep takes the place of the shell, so the tool itself is the one hanging
    // process.
    testing::write_shell_script(tool, "exec sleep 60\n");
    auto started = std::chrono::steady_clock::now();
    try {
        testing::run_task(runtime, cli_version(tool));
        ADD_FAILURE() << "the probe answered";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(render_chain(e), "Reading CLI version from " + tool.string() + " timed out after 5 seconds.");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, kCliVersionTimeout);
}

}  // namespace
}  // namespace zantrove
