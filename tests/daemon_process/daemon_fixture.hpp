#pragma once

// A private home, runtime folder and async runtime per test, with helpers to run the daemon double (the stand-in
// `zantrove` tool) and small shell-script tools. The folders reach the code under test through setup() and paths(),
// and the daemon double through its environment; the test process's own environment is left alone.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "apps/service/src/local_api/daemon_process.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/platform/src/paths.hpp"
#include "packages/platform/src/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove::testing {

class DaemonFixture : public ::testing::Test {
protected:
    DaemonFixture();
    ~DaemonFixture() override;

    // Short limits, so that waiting tests stay quick; the start wait leaves a loaded machine time to start the
    // double.
    static DaemonTimings fast_timings();
    // Shorter still for starts that are meant to fail.
    static DaemonTimings failing_start_timings();

    // Writes the script and makes it the one every daemon double started through setup() from now on reads.
    std::filesystem::path use_script(const nlohmann::json& script);
    // A script file without making it current.
    std::filesystem::path write_script(const std::string& name, const nlohmann::json& script);

    // Runs `double daemon` with the script, waiting until its socket exists. The Child kills it when dropped.
    Child run_daemon(const nlohmann::json& script);

    // An executable shell script in the test folder.
    std::filesystem::path shell_tool(const std::string& name, const std::string& body);

    // The log folder and daemon.stderr.log under the test's home.
    std::filesystem::path logs_dir() const;
    std::filesystem::path socket_path() const;
    // The test's folders: its home and runtime folder.
    Paths paths() const;
    // The daemon setup of the test's folders: this process's environment with the test's HOME, XDG_RUNTIME_DIR
    // and current script (ZANTROVE_DAEMON_SCRIPT, when use_script chose one).
    DaemonSetup setup() const;

    static std::filesystem::path double_path();

    // This process's environment with the test's HOME and XDG_RUNTIME_DIR, and the script when one is given.
    std::vector<std::string> environment_with_script(const std::optional<std::filesystem::path>& script) const;

    TempDir dir_;
    std::filesystem::path home_;
    std::filesystem::path runtime_dir_;
    std::optional<std::filesystem::path> script_;
    Runtime runtime_;
};

// Whether the process exists and is not a zombie.
bool process_alive(pid_t pid);
// Waits up to `limit` for the process to be gone or a zombie.
bool wait_gone(pid_t pid, std::chrono::milliseconds limit);
// The descriptors a process holds, by number, as the targets of /proc/{pid}/fd.
std::vector<std::pair<int, std::string>> process_fds(pid_t pid);

}  // namespace zantrove::testing
