#pragma once

// Control of the daemon process (`zantrove daemon`): whether one answers, stopping it, starting it detached and
// waiting until it answers, paging through its agents, deciding whether a running daemon must give way to the tool
// the desktop wants to run, and the two serialised lifecycle steps.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/local_api/payloads.hpp"
#include "packages/base/src/async_lock.hpp"
#include "packages/platform/src/paths.hpp"
#include "packages/platform/src/process.hpp"

namespace zantrove {

inline constexpr const char* kDaemonLogFileName = "daemon.stderr.log";
inline constexpr const char* kDaemonDetachedVariable = "ZANTROVE_DAEMON_DETACHED";

// The limits of probing, stopping and starting. The messages always name the real limits; the fields are a seam
// for tests.
struct DaemonTimings {
    std::chrono::steady_clock::duration probe_limit = std::chrono::seconds(2);
    std::chrono::steady_clock::duration poll_period = std::chrono::milliseconds(100);
    std::chrono::steady_clock::duration stop_wait = std::chrono::seconds(8);
    std::chrono::steady_clock::duration start_wait = std::chrono::seconds(8);
    // How long a daemon we started earlier and that no longer answers gets to end by itself, then after being asked
    // to end (and then after being killed), before another one is started in its place.
    std::chrono::milliseconds end_grace = std::chrono::seconds(2);
};

// Where this user's daemon is found and what it is started with, resolved by the entry point.
struct DaemonSetup {
    // A constructor of its own keeps it safe to build inside a co_await expression (GCC 12 destroys aggregate
    // temporaries there twice).
    DaemonSetup() = default;
    DaemonSetup(Paths paths, std::vector<std::string> environment)
        : paths(std::move(paths)), environment(std::move(environment)) {}

    // The user's folders: the daemon's socket (pipe_name), its working folder (the state folder) and its log.
    Paths paths;
    // The environment the daemon is started with, as NAME=value entries (this process's own);
    // ZANTROVE_DAEMON_DETACHED=1 takes the place of any value of that variable.
    std::vector<std::string> environment;
};

// The daemon's answer to "probe", or none when no daemon listens. Failures: "The local daemon probe timed out after
// 2 seconds." (TimeoutError, no cause), "The local daemon returned an unreadable probe." (over the decoder's fault)
// and every other request failure unchanged.
boost::asio::awaitable<std::optional<Probe>> probe_daemon(DaemonSetup setup, DaemonTimings timings = {});

// Succeeds once no daemon answers (at once when none did). Failures: the first probe's, "The running zantrove
// daemon did not accept shutdown." (over the request's failure) and "The zantrove daemon accepted shutdown but its
// endpoint remained online for 8 seconds.".
boost::asio::awaitable<void> stop_daemon(DaemonSetup setup, DaemonTimings timings = {});

// "daemon.stderr.log" in the log folder; the log folder's errors.
std::filesystem::path daemon_log_path(const Paths& paths);

// Starts `tool daemon` detached: a session of its own, the private state folder as its working folder, the setup's
// environment with ZANTROVE_DAEMON_DETACHED=1, standard input from /dev/null, standard output and error appended to
// daemon.stderr.log (rotated first when it holds 1 MiB or more), no other descriptor of ours. Logs "Started the
// zantrove daemon." with `pid` and `executable`. Failures: the state and log folder errors, "Could not open daemon
// log {path}.", "Could not duplicate the daemon log file handle." and "Could not start the zantrove daemon with
// executable {tool}." (each over the system's error). The caller owns the child: dropping it kills the daemon.
Child spawn_daemon(const DaemonSetup& setup, const std::filesystem::path& tool);

// Spawns the daemon and polls until it answers a probe. Its exit is awaited by a thread of its own, so no daemon
// is left unreaped. Fails with "The zantrove daemon did not become ready within 8 seconds.{ It exited with exit
// code: N.|signal: N.} Inspect {daemon_log_path} for the startup error." (the daemon is left running when it has
// not exited); spawn failures unchanged. A daemon this process started earlier that is still alive though no daemon
// answers is ended first (asked to end, then ended at once), so unresponsive daemons never pile up.
boost::asio::awaitable<void> start_daemon(DaemonSetup setup, std::filesystem::path tool, DaemonTimings timings = {});

// One page of the daemon's agents, the request bounded by `limit` (local_request_within). Failures: the request's,
// TimeoutError(`timed_out`), "The local daemon returned an unreadable agent list.".
boost::asio::awaitable<AgentPage> list_agents(DaemonSetup setup, std::optional<std::string> cursor,
                                              std::chrono::steady_clock::duration limit, std::string timed_out);

// The daemon's "status" under a limit of 5 s (a parameter for tests; the message names 5 seconds). Failures: the
// request's, "The local daemon status request timed out after 5 seconds." and "The local daemon returned an
// unreadable status payload." (over the decoder's fault).
boost::asio::awaitable<DaemonStatus> daemon_status(DaemonSetup setup,
                                                   std::chrono::steady_clock::duration limit = std::chrono::seconds(5));

// Whether an answering daemon must give way to `tool`: its version is lower than the tool's, or equal (build
// metadata included) while it runs from another executable than the tool's canonical path. Never fails: a probe
// failure, no daemon or a tool that cannot tell its version all mean no.
boost::asio::awaitable<bool> daemon_needs_restart(DaemonSetup setup, std::filesystem::path tool,
                                                  DaemonTimings timings = {});

// Under daemon_start_lock: stop_daemon, then start_daemon.
boost::asio::awaitable<void> restart_daemon_now(DaemonSetup setup, std::filesystem::path tool,
                                                DaemonTimings timings = {});

// Succeeds when a daemon answers; otherwise, under daemon_start_lock, probes again and starts one from `tool`
// only when still none answers.
boost::asio::awaitable<void> ensure_daemon_running(DaemonSetup setup, std::filesystem::path tool,
                                                   DaemonTimings timings = {});

// Serialises daemon starts and restarts within the process. Guards no data. Holders must not take it again.
AsyncMutex& daemon_start_lock();

// The process id of the last daemon this process started, while it has not exited (tests and diagnostics).
std::optional<ProcessId> started_daemon_pid();

}  // namespace zantrove
