#pragma once

// The service controller keeps the local daemon in step with the signed-in account: it starts the daemon when an
// account is signed in and a workspace is in force, replaces a daemon that is older than the tool it should run
// (or as old but started from another executable), stops it when asked, and remembers the outcome of its last
// attempt for the dashboard. Also the start-up task that refreshes the installed tool and then reconciles.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/auth/storage.hpp"
#include "apps/service/src/local_api/daemon_process.hpp"
#include "packages/base/src/env_lookup.hpp"
#include "packages/base/src/semver.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove::desktop {

inline constexpr std::string_view kDaemonNotStartedText = "The daemon has not started yet.";
inline constexpr std::string_view kSignInToSyncText = "Sign in to start syncing.";

// "Create a workspace or accept an invitation, then refresh workspaces."
std::string no_workspace_message();

// The controller's last known condition of the daemon.
struct ControllerStatus {
    enum class Kind { Message, Starting, Running, Error };
    Kind kind = Kind::Message;
    std::string text;  // Message and Error only

    static ControllerStatus message(std::string text) { return {Kind::Message, std::move(text)}; }
    static ControllerStatus starting() { return {Kind::Starting, {}}; }
    static ControllerStatus running() { return {Kind::Running, {}}; }
    static ControllerStatus error(std::string text) { return {Kind::Error, std::move(text)}; }

    friend bool operator==(const ControllerStatus&, const ControllerStatus&) = default;
};

// The collaborators of a controller.
struct ServiceControllerConfig {
    // The store of the WorkOS refresh token (the account session's).
    std::shared_ptr<CredentialStore> credentials;
    // The tool copy shipped with the application: run when the installation record names none.
    std::filesystem::path shipped_cli_path;
    DaemonTimings timings{};
    // The user's folders: the session record (for the workspace in force) and the installation record are read
    // there.
    Paths paths;
    // The environment, for the ZANTROVE_WORKSPACE override.
    EnvLookup environment;
    // The environment the daemon is started with, as NAME=value entries (see DaemonSetup).
    std::vector<std::string> daemon_environment;
};

// Copies share the lifecycle lock and the status.
class ServiceController {
public:
    // Status: Message "The daemon has not started yet.".
    explicit ServiceController(ServiceControllerConfig config);

    // A copy of the current status; waits only for another status copy or assignment, never for the daemon.
    boost::asio::awaitable<ControllerStatus> status() const;

    // Under the lifecycle lock: stops the daemon; on success the status becomes Message with the given text. A
    // failure is returned and leaves the status as it was.
    boost::asio::awaitable<void> stop(std::string message);

    // Under the lifecycle lock: stops the daemon, then reconciles. Fails with the stop's failure (the status stays
    // as it was) or the reconcile's (already logged and in the status).
    boost::asio::awaitable<void> restart();

    // Under the lifecycle lock: reconciles and drops its failure (already logged and in the status).
    boost::asio::awaitable<void> ensure();

private:
    struct Shared;

    // Brings the daemon in step with the account; runs only under the lifecycle lock. A failure is logged as
    // "Could not start the daemon.", becomes the Error status and is returned.
    boost::asio::awaitable<void> reconcile();
    boost::asio::awaitable<void> reconcile_steps();
    boost::asio::awaitable<void> set_status(ControllerStatus status);
    DaemonSetup daemon_setup() const;

    ServiceControllerConfig config_;
    std::shared_ptr<Shared> shared_;
};

// What the start-up refresh needs of the application.
struct CliRefreshSource {
    // The application's own version: the tool copy shipped with it reports exactly this one.
    SemanticVersion app_version;
    // The shipped tool copy in the application's resource folder; throws when it cannot be resolved.
    std::function<std::filesystem::path()> locate_shipped_cli;
    // The user's folders, where the installation record is read.
    Paths paths;
};

// The start-up task: when the installation record names a tool that reports a version older than the
// application's (or none), installs the shipped copy over it (never elsewhere, never writing the record); a
// failure is logged as "Could not refresh the installed CLI.". Then ServiceController::ensure. (CliRefreshSource is
// an aggregate: build it before the co_await expression, see base/runtime.hpp.)
boost::asio::awaitable<void> refresh_cli_and_reconcile(CliRefreshSource source, ServiceController controller);

}  // namespace zantrove::desktop
