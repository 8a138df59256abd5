/*
 * Builds the surroundings in which the tests run daemon doubles: private folders, script files
 * that steer a double, and an environment that points at both. A double is either spawned directly
 * by run_daemon and owned through the returned Child, or started by the code under test from the
 * setup() it is handed, in which case the destructor ends it. A script chosen with use_script is
 * picked up when setup() is called, so it has to come first. The free functions at the end read
 * process state and open descriptors.
 */
#include "tests/daemon_process/daemon_fixture.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "apps/service/src/diagnostics/logging.hpp"
#include "apps/service/src/local_api/client.hpp"
#include "packages/platform/src/environment.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/process_state.hpp"
#include "tests/support/unix_socket.hpp"

namespace zantrove::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Whether something listens on the socket (the file alone is there before the server listens).
bool accepts_connections(const fs::path& socket) {
    // Close-on-exec keeps this descriptor out of tools that are spawned while it is open.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_un address = unix_address(socket);
    // Only connects and hangs up without sending anything, so the check adds no command to a
    // double's request log, which some tests compare exactly.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

// Both paths are built from dir_, which therefore has to stay declared before them in the class.
DaemonFixture::DaemonFixture() : home_(dir_ / "home"), runtime_dir_(dir_ / "run") {
    fs::create_directories(home_);
    fs::create_directories(runtime_dir_);
}

// The body runs before the members are destroyed, so the folders still exist while the daemon is
// being ended. The wait is bounded: 500 rounds of 10 ms, about 5 seconds.
DaemonFixture::~DaemonFixture() {
    // Daemons started through start_daemon are watched, not owned: end the last one here.
    if (auto pid = started_daemon_pid()) {
        ::kill(*pid, SIGKILL);
        // Until its waiter has reaped it, so that the next test starts with no daemon of ours.
        for (int i = 0; i < 500 && started_daemon_pid(); ++i)
            std::this_thread::sleep_for(10ms);
    }
}

DaemonTimings DaemonFixture::fast_timings() {
    DaemonTimings timings;
    timings.probe_limit = 300ms;
    timings.poll_period = 20ms;
    // With a poll every 20 ms this leaves room for up to about 20 probes; the stop test asks for
    // at least 5.
    timings.stop_wait = 400ms;
    timings.start_wait = 3000ms;
    timings.end_grace = 2000ms;
    return timings;
}

DaemonTimings DaemonFixture::failing_start_timings() {
    DaemonTimings timings = fast_timings();
    timings.start_wait = 500ms;
    return timings;
}

fs::path DaemonFixture::write_script(const std::string& name, const nlohmann::json& script) {
    // Works on a copy, and a null script is fine too: the assignment below turns it into an
    // object.
    nlohmann::json full = script;
    // The double ends by itself should a test lose track of it.
    if (!full.contains("lifetimeMs")) full["lifetimeMs"] = 30000;
    const fs::path path = dir_ / name;
    write_file(path, full.dump());
    return path;
}

// The file name is fixed, so a second call overwrites the script that earlier setups already point
// at.
fs::path DaemonFixture::use_script(const nlohmann::json& script) {
    const fs::path path = write_script("script.json", script);
    script_ = path;
    return path;
}

Child DaemonFixture::run_daemon(const nlohmann::json& script) {
    // The counter gives every double its own script file, so a later run_daemon call cannot change
    // the script of an earlier one.
    static int count = 0;
    const fs::path path = write_script("daemon-" + std::to_string(++count) + ".json", script);
    SpawnOptions options;
    options.program = double_path();
    options.args = {"daemon"};
    options.env = environment_with_script(path);
    options.in = Stdio::null();
    options.out = Stdio::null();
    options.err = Stdio::null();
    const fs::path socket = socket_path();
    // A daemon killed earlier leaves its socket file behind.
    fs::remove(socket);
    Child child = spawn_process(options);
    bool listening = false;
    // Gives up after 1000 rounds of 10 ms, at least 10 seconds.
    for (int i = 0; i < 1000 && !listening; ++i) {
        listening = accepts_connections(socket);
        if (!listening) std::this_thread::sleep_for(10ms);
    }
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return the Child.
    EXPECT_TRUE(listening) << "the daemon double did not listen";
    return child;
}

fs::path DaemonFixture::shell_tool(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / "tools" / name;
    fs::create_directories(path.parent_path());
    return write_shell_script(path, body + "\n");
}

fs::path DaemonFixture::logs_dir() const {
    return home_ / ".local/state/zantrove/logs";
}

fs::path DaemonFixture::socket_path() const {
    return pipe_name(paths());
}

Paths DaemonFixture::paths() const {
    // Resolves from these two variables alone, so nothing else in the developer's environment can
    // move the folders.
    return Paths::resolve(environment_of({{"HOME", home_.string()}, {"XDG_RUNTIME_DIR", runtime_dir_.string()}}));
}

DaemonSetup DaemonFixture::setup() const {
    return DaemonSetup(paths(), environment_with_script(script_));
}

std::vector<std::string> DaemonFixture::environment_with_script(const std::optional<fs::path>& script) const {
    std::vector<std::string> env;
    for (const std::string& entry : environment_entries()) {
        // For HOME=/x the separator is at 4, which leaves HOME; an entry without one is taken
        // whole.
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        // Dropped before the test's values are added, since a name listed twice leaves it open
        // which value is read. A script variable set outside is removed even when no script is
        // given.
        if (name != "HOME" && name != "XDG_RUNTIME_DIR" && name != "ZANTROVE_DAEMON_SCRIPT") env.push_back(entry);
    }
    env.push_back("HOME=" + home_.string());
    env.push_back("XDG_RUNTIME_DIR=" + runtime_dir_.string());
    if (script) env.push_back("ZANTROVE_DAEMON_SCRIPT=" + script->string());
    return env;
}

fs::path DaemonFixture::double_path() {
    return ZANTROVE_DAEMON_DOUBLE;
}

bool process_alive(pid_t pid) {
    const char state = process_state(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

bool wait_gone(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_alive(pid)) {
        // Checked only while the process is alive, so one that went during the last sleep still
        // counts as gone.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::vector<std::pair<int, std::string>> process_fds(pid_t pid) {
    std::vector<std::pair<int, std::string>> fds;
    std::error_code code;
    // If the folder cannot be opened, as for a process that is gone, the error code makes the loop
    // empty instead of throwing.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", code)) {
        std::error_code link_error;
        // A descriptor may be closed between the listing and this read; it then stays in the list
        // with an empty target.
        const auto target = fs::read_symlink(entry.path(), link_error);
        fds.emplace_back(std::stoi(entry.path().filename().string()), target.string());
    }
    // Directory order is unspecified, and callers compare the whole list.
    std::sort(fds.begin(), fds.end());
    return fds;
}

}  // namespace zantrove::testing
