#include "apps/service/src/local_api/daemon_process.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "apps/service/src/diagnostics/log.hpp"
#include "apps/service/src/diagnostics/logging.hpp"
#include "apps/service/src/installation/cli_version.hpp"
#include "apps/service/src/local_api/client.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/semver.hpp"
#include "packages/client-log/src/log_file.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove {

namespace {

constexpr std::string_view kTarget = "zantrove::daemon_process";
constexpr int kWaitSeconds = 8;

// A daemon we started, watched by a thread of its own that reaps it. The handle is a second one to the same
// process, for requests to end that can never reach another process given the same number.
struct WatchedDaemon {
    ProcessId id = -1;
    ProcessHandle handle;
    std::mutex mutex;
    std::optional<ExitStatus> status;

    std::optional<ExitStatus> exit_status() {
        std::lock_guard lock(mutex);
        return status;
    }
};

std::mutex g_started_mutex;
std::shared_ptr<WatchedDaemon> g_last_started;

// "exit code: 3", or "signal: 9" for a daemon ended by a signal.
std::string exit_text(const ExitStatus& status) {
    if (status.kind == ExitStatus::Kind::signaled) return "signal: " + std::to_string(status.value);
    return "exit code: " + std::to_string(status.value);
}

// Hands the child to a waiter thread and remembers it as the last daemon started.
std::shared_ptr<WatchedDaemon> watch(Child child) {
    auto watched = std::make_shared<WatchedDaemon>();
    watched->id = child.id();
    try {
        watched->handle = child.handle();
    } catch (const IoError&) {
        // Still watched and reaped; only ending it later, should it stop answering, is not possible.
    }
    std::thread([child = std::move(child), watched]() mutable {
        ExitStatus status;
        try {
            status = child.wait();
        } catch (...) {
            // Only ECHILD can end a wait for our own child; nothing is left to reap.
            child.detach();
        }
        std::lock_guard lock(watched->mutex);
        watched->status = status;
    }).detach();
    std::lock_guard lock(g_started_mutex);
    g_last_started = watched;
    return watched;
}

// Ends the daemon we started last when it is still alive: it is reached only when no daemon answers, so it is
// hung or was never able to serve, and another one must not join it.
asio::awaitable<void> end_unanswering_daemon(std::chrono::milliseconds grace) {
    std::shared_ptr<WatchedDaemon> last;
    {
        std::lock_guard lock(g_started_mutex);
        last = g_last_started;
    }
    if (!last || !last->handle || last->exit_status()) co_return;
    auto end = [last, grace] {
        // One that was just shut down may still be on its way out: its endpoint goes before the process does, and
        // a request to end must not cut its own clean-up short.
        ProcessHandle& daemon = last->handle;
        if (daemon.wait(grace)) return std::optional<bool>();
        if (!daemon.terminate()) return std::optional<bool>(true);
        if (daemon.wait(grace)) return std::optional<bool>(true);
        if (!daemon.kill()) return std::optional<bool>(true);
        return std::optional<bool>(daemon.wait(grace));
    };
    const std::optional<bool> ended = co_await spawn_blocking(std::move(end));
    if (!ended) co_return;
    log::warn(kTarget, "Ended a zantrove daemon that was started earlier but does not answer.",
              {{"pid", last->id}, {"ended", *ended}});
}

std::vector<std::string> daemon_environment(const std::vector<std::string>& base) {
    const std::string prefix = std::string(kDaemonDetachedVariable) + "=";
    std::vector<std::string> env;
    for (const std::string& entry : base) {
        if (!entry.starts_with(prefix)) env.push_back(entry);
    }
    env.push_back(prefix + "1");
    return env;
}

}  // namespace

asio::awaitable<std::optional<Probe>> probe_daemon(DaemonSetup setup, DaemonTimings timings) {
    // Requests are named before they are awaited (GCC 12 and aggregate temporaries in co_await).
    const LocalRequest request{LocalRequest::Probe{}};
    json::Value data;
    try {
        data = co_await with_timeout(timings.probe_limit, local_request_with_timeout(pipe_name(setup.paths), request),
                                     "The local daemon probe timed out after 2 seconds.");
    } catch (...) {
        if (is_daemon_unreachable(std::current_exception())) co_return std::nullopt;
        throw;
    }
    co_return read_probe(data);
}

asio::awaitable<void> stop_daemon(DaemonSetup setup, DaemonTimings timings) {
    if (!co_await probe_daemon(setup, timings)) co_return;
    const LocalRequest shutdown{LocalRequest::Shutdown{}};
    try {
        co_await local_request_with_timeout(pipe_name(setup.paths), shutdown);
    } catch (...) {
        rethrow_with("The running zantrove daemon did not accept shutdown.");
    }
    const auto deadline = std::chrono::steady_clock::now() + timings.stop_wait;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw Error("The zantrove daemon accepted shutdown but its endpoint remained online for " +
                        std::to_string(kWaitSeconds) + " seconds.");
        }
        bool answers = false;
        try {
            answers = (co_await probe_daemon(setup, timings)).has_value();
        } catch (...) {
            answers = false;
        }
        if (!answers) co_return;
        co_await sleep_for(timings.poll_period);
    }
}

std::filesystem::path daemon_log_path(const Paths& paths) {
    return log_directory(paths) / kDaemonLogFileName;
}

Child spawn_daemon(const DaemonSetup& setup, const std::filesystem::path& tool) {
    const auto working_dir = setup.paths.state_dir();
    const auto log_path = daemon_log_path(setup.paths);
    UniqueFd out;
    try {
        out = open_append_rotated(log_path);
    } catch (...) {
        rethrow_with("Could not open daemon log " + log_path.string() + ".");
    }
    UniqueFd err;
    try {
        err = out.duplicate();
    } catch (...) {
        rethrow_with("Could not duplicate the daemon log file handle.");
    }

    SpawnOptions options;
    options.program = tool;
    options.args = {"daemon"};
    options.env = daemon_environment(setup.environment);
    options.working_dir = working_dir;
    options.in = Stdio::null();
    options.out = Stdio::to_file(out);
    options.err = Stdio::to_file(err);
    options.new_session = true;
    Child child;
    try {
        child = spawn_process(options);
    } catch (...) {
        rethrow_with("Could not start the zantrove daemon with executable " + tool.string() + ".");
    }
    log::info(kTarget, "Started the zantrove daemon.", {{"pid", child.id()}, {"executable", tool.string()}});
    return child;
}

asio::awaitable<void> start_daemon(DaemonSetup setup, std::filesystem::path tool, DaemonTimings timings) {
    co_await end_unanswering_daemon(timings.end_grace);
    // The child goes to its waiter on the blocking thread already: a caller that stops waiting for us must not
    // take the daemon down with it.
    auto spawn = [setup, tool] { return watch(spawn_daemon(setup, tool)); };
    auto watched = co_await spawn_blocking(std::move(spawn));
    const auto deadline = std::chrono::steady_clock::now() + timings.start_wait;
    for (;;) {
        bool answers = false;
        try {
            answers = (co_await probe_daemon(setup, timings)).has_value();
        } catch (...) {
            answers = false;
        }
        if (answers) co_return;
        if (std::chrono::steady_clock::now() >= deadline) break;
        co_await sleep_for(timings.poll_period);
    }
    std::string exited;
    if (auto status = watched->exit_status()) exited = " It exited with " + exit_text(*status) + ".";
    const auto log_path = daemon_log_path(setup.paths);
    throw Error("The zantrove daemon did not become ready within " + std::to_string(kWaitSeconds) + " seconds." +
                exited + " Inspect " + log_path.string() + " for the startup error.");
}

asio::awaitable<AgentPage> list_agents(DaemonSetup setup, std::optional<std::string> cursor,
                                       std::chrono::steady_clock::duration limit, std::string timed_out) {
    const LocalRequest request{LocalRequest::Agents{std::move(cursor)}};
    const auto data = co_await local_request_within(pipe_name(setup.paths), request, limit, std::move(timed_out));
    co_return read_agent_page(data);
}

asio::awaitable<DaemonStatus> daemon_status(DaemonSetup setup, std::chrono::steady_clock::duration limit) {
    const LocalRequest request{LocalRequest::Status{}};
    const auto data = co_await local_request_within(pipe_name(setup.paths), request, limit,
                                                    "The local daemon status request timed out after 5 seconds.");
    co_return read_daemon_status(data);
}

asio::awaitable<bool> daemon_needs_restart(DaemonSetup setup, std::filesystem::path tool, DaemonTimings timings) {
    std::optional<Probe> probe;
    try {
        probe = co_await probe_daemon(setup, timings);
    } catch (...) {
        co_return false;
    }
    if (!probe) co_return false;

    bool executable_differs = false;
    if (probe->executable) {
        std::error_code code;
        const auto canonical = std::filesystem::canonical(tool, code);
        if (!code) executable_differs = !same_path(canonical.string(), probe->executable->string());
    }

    std::optional<SemanticVersion> running;
    if (probe->version) {
        try {
            running = SemanticVersion::parse(*probe->version);
        } catch (...) {
            running.reset();
        }
    }

    SemanticVersion tool_version;
    try {
        tool_version = co_await cli_version(tool);
    } catch (...) {
        co_return false;
    }

    if (!running) co_return executable_differs;
    if (*running < tool_version) co_return true;
    if (*running == tool_version) co_return executable_differs;
    co_return false;
}

asio::awaitable<void> restart_daemon_now(DaemonSetup setup, std::filesystem::path tool, DaemonTimings timings) {
    auto guard = co_await daemon_start_lock().lock();
    co_await stop_daemon(setup, timings);
    co_await start_daemon(std::move(setup), std::move(tool), timings);
}

asio::awaitable<void> ensure_daemon_running(DaemonSetup setup, std::filesystem::path tool, DaemonTimings timings) {
    if (co_await probe_daemon(setup, timings)) co_return;
    auto guard = co_await daemon_start_lock().lock();
    if (co_await probe_daemon(setup, timings)) co_return;
    co_await start_daemon(std::move(setup), std::move(tool), timings);
}

AsyncMutex& daemon_start_lock() {
    static AsyncMutex lock;
    return lock;
}

std::optional<ProcessId> started_daemon_pid() {
    std::shared_ptr<WatchedDaemon> last;
    {
        std::lock_guard lock(g_started_mutex);
        last = g_last_started;
    }
    if (!last || last->exit_status()) return std::nullopt;
    return last->id;
}

}  // namespace zantrove
