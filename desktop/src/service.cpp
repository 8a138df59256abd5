/*
 * Keeps the daemon's lifecycle and its displayed status behind two separate locks. Stop, restart
 * and ensure hold the lifecycle lock for their whole run, so they never overlap among copies of a
 * controller; the status lock is held only to copy or assign the status, so it can be read while a
 * slow start is under way. Reconciling decides from credential, workspace and recorded tool what
 * to do, and writes each outcome to the status. The start-up task refreshes the recorded tool
 * first, then reconciles.
 */
#include "desktop/src/service.hpp"

#include <exception>
#include <utility>

#include "apps/service/src/auth/session_workspace.hpp"
#include "apps/service/src/diagnostics/log.hpp"
#include "apps/service/src/installation/cli_install.hpp"
#include "apps/service/src/installation/cli_version.hpp"
#include "apps/service/src/installation/installation_record.hpp"
#include "packages/base/src/async_lock.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"

namespace zantrove::desktop {

namespace {

constexpr std::string_view kTarget = "zantrove_desktop_lib::service";
constexpr std::string_view kStartupTarget = "zantrove_desktop_lib";

}  // namespace

std::string no_workspace_message() {
    return "Create a workspace or accept an invitation, then refresh workspaces.";
}

// State shared by all copies of a controller. The order is lifecycle first, then status_lock; the
// status starts as the not-started message.
struct ServiceController::Shared {
    AsyncMutex lifecycle;
    AsyncRwLock status_lock;
    ControllerStatus status = ControllerStatus::message(std::string(kDaemonNotStartedText));
};

ServiceController::ServiceController(ServiceControllerConfig config)
    : config_(std::move(config)), shared_(std::make_shared<Shared>()) {}

DaemonSetup ServiceController::daemon_setup() const {
    return DaemonSetup(config_.paths, config_.daemon_environment);
}

asio::awaitable<ControllerStatus> ServiceController::status() const {
    // The local pointer is declared before the guard, so it is destroyed after it and the lock
    // outlives its guard.
    auto shared = shared_;
    auto guard = co_await shared->status_lock.read();
    co_return shared->status;
}

asio::awaitable<void> ServiceController::set_status(ControllerStatus status) {
    auto shared = shared_;
    auto guard = co_await shared->status_lock.write();
    shared->status = std::move(status);
}

asio::awaitable<void> ServiceController::stop(std::string message) {
    auto shared = shared_;
    auto lifecycle = co_await shared->lifecycle.lock();
    co_await stop_daemon(daemon_setup(), config_.timings);
    // Reached only when the stop succeeded; an exception above skips it and leaves the old status.
    co_await set_status(ControllerStatus::message(std::move(message)));
}

asio::awaitable<void> ServiceController::restart() {
    auto shared = shared_;
    auto lifecycle = co_await shared->lifecycle.lock();
    co_await stop_daemon(daemon_setup(), config_.timings);
    // Calls reconcile directly, not ensure, because the lifecycle lock is already held here and
    // ensure would ask for it again.
    co_await reconcile();
}

asio::awaitable<void> ServiceController::ensure() {
    auto shared = shared_;
    auto lifecycle = co_await shared->lifecycle.lock();
    try {
        co_await reconcile();
    } catch (...) {
        // Logged and recorded in the status by the reconcile.
    }
}

asio::awaitable<void> ServiceController::reconcile() {
    // A co_await is not allowed inside a catch handler, so the exception is kept and the status is
    // set after the handler ends.
    std::exception_ptr failure;
    try {
        co_await reconcile_steps();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    log::warn(kTarget, "Could not start the daemon.", {{"error", failure}});
    co_await set_status(ControllerStatus::error(render_chain(failure)));
    std::rethrow_exception(failure);
}

// Each early return leaves a message saying what is lacking and does not touch the daemon. Only
// with a credential and a workspace does the status go from starting to running; an exception in
// between is turned into the error status by reconcile.
asio::awaitable<void> ServiceController::reconcile_steps() {
    auto credentials = config_.credentials;
    // Lambdas with captures are named before they are awaited (GCC 12 and aggregate temporaries in co_await).
    auto has_stored_credential = [credentials] { return credentials->get().has_value(); };
    // The credential store is read on the blocking pool, as are the workspace and the installation
    // record below.
    const bool signed_in = co_await spawn_blocking(std::move(has_stored_credential));
    if (!signed_in) {
        co_await set_status(ControllerStatus::message(std::string(kSignInToSyncText)));
        co_return;
    }
    auto read_workspace = [paths = config_.paths, environment = config_.environment] {
        return effective_workspace_id(paths, environment);
    };
    const auto workspace = co_await spawn_blocking(std::move(read_workspace));
    if (!workspace) {
        co_await set_status(ControllerStatus::message(no_workspace_message()));
        co_return;
    }
    co_await set_status(ControllerStatus::starting());

    auto read_recorded = [paths = config_.paths] { return recorded_cli_path(paths.home()); };
    auto recorded = co_await spawn_blocking(std::move(read_recorded));
    // The recorded tool wins over the shipped one, so the daemon runs from the installed copy when
    // there is one.
    const std::filesystem::path tool = recorded ? *recorded : config_.shipped_cli_path;
    if (co_await daemon_needs_restart(daemon_setup(), tool, config_.timings)) {
        co_await restart_daemon_now(daemon_setup(), tool, config_.timings);
    } else {
        co_await ensure_daemon_running(daemon_setup(), tool, config_.timings);
    }
    co_await set_status(ControllerStatus::running());
}

namespace {

// Brings the recorded tool up to the shipped version. Nothing happens without a recorded tool or when it is
// current already.
asio::awaitable<void> refresh_recorded_cli(const CliRefreshSource& source) {
    auto read_recorded = [paths = source.paths] { return recorded_cli_path(paths.home()); };
    const auto destination = co_await spawn_blocking(std::move(read_recorded));
    if (!destination) co_return;
    const SemanticVersion requested = source.app_version;

    // A tool whose version cannot be obtained counts as having none, which leads to a reinstall
    // and not to a failure.
    std::optional<SemanticVersion> installed;
    try {
        installed = co_await cli_version(*destination);
    } catch (...) {
        installed.reset();
    }
    // A newer tool is left alone too: with the application at 1.4.0, an installed 1.5.0 stays and
    // 1.3.9 is replaced.
    if (installed && *installed >= requested) co_return;

    std::filesystem::path shipped;
    try {
        shipped = source.locate_shipped_cli();
    } catch (...) {
        rethrow_with("The bundled zantrove CLI could not be located.");
    }
    auto bytes = co_await read_bundled_cli(shipped);
    // The record keeps its value: the tool stays where it was recorded.
    co_await install_cli_release(std::move(bytes), *destination, requested);
}

}  // namespace

asio::awaitable<void> refresh_cli_and_reconcile(CliRefreshSource source, ServiceController controller) {
    // A failed refresh is only logged, so the daemon is still reconciled afterwards. The refresh
    // comes first so that the daemon is compared with, and started from, the updated tool. The
    // controller is a by-value parameter and so lives as long as this task.
    std::exception_ptr failure;
    try {
        co_await refresh_recorded_cli(source);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) log::warn(kStartupTarget, "Could not refresh the installed CLI.", {{"error", failure}});
    co_await controller.ensure();
}

}  // namespace zantrove::desktop
