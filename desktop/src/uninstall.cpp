/*
 * Takes the installation apart in one coroutine that hands blocking work to spawn_blocking and
 * gathers the failures it can live with as warnings. The removal plan is made before anything is
 * removed, so it describes the installation as it was found. The integration removal creates the
 * report; the tool's removal, the plan's kept installations and the gathered warnings are then
 * added to it. The completed flag is set last.
 */
#include "desktop/src/uninstall.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "apps/service/src/auth/session_completion.hpp"
#include "apps/service/src/installation/cli_install.hpp"
#include "apps/service/src/installation/installation_record.hpp"
#include "apps/service/src/setup/integration_status.hpp"
#include "desktop/src/sign_in.hpp"
#include "desktop/src/update.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/text.hpp"
#include "packages/platform/src/credential_store.hpp"
#include "packages/platform/src/executable.hpp"
#include "packages/platform/src/fs.hpp"
#include "packages/platform/src/process.hpp"

namespace zantrove::desktop {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view kCredentialNotRemoved = "Clean uninstall could not remove the operating-system credential.";

// Something is at the path, the path's own entry (a dangling link counts).
bool entry_exists(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // A path that cannot be examined, such as one in a folder without access, counts as empty, and
    // the plan passes over it.
    return !error && fs::exists(status);
}

// Start at login off; its failures only warn.
void turn_off_start_at_login(const LoginItem& autostart, std::vector<std::string>& warnings) {
    bool enabled = false;
    try {
        enabled = autostart.is_enabled();
    } catch (...) {
        warnings.push_back("Could not inspect launch at login: " + render_chain(std::current_exception()));
        // With the state unknown, disabling is not tried and the login item stays as it is.
        return;
    }
    if (!enabled) return;
    try {
        autostart.disable();
    } catch (...) {
        warnings.push_back("Could not disable launch at login: " + render_chain(std::current_exception()));
    }
}

// The store refused access (a locked keyring): the credential is still there and stays there.
bool store_refused_access(const std::exception_ptr& failure) {
    // The refusal may sit beneath other errors as their cause, so the chain is searched and not
    // just the outermost error.
    const SecretStoreError* store = find_in_chain<SecretStoreError>(failure);
    return store != nullptr && store->kind() == SecretStoreError::Kind::no_storage_access;
}

// The sign-out persistence of the sign-out command. A store that refuses access cannot give the credential up
// now; the run goes on and the report says that the credential was not removed. Any other failure ends the run.
asio::awaitable<void> remove_credential(const DesktopState& state, std::vector<std::string>& warnings) {
    std::exception_ptr failure;
    try {
        co_await persist_sign_out(state.session);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // One error serves both outcomes: thrown, it ends the run before the integrations and the tool
    // are touched; rendered, it becomes a warning and the run goes on.
    const Error not_removed(std::string(kCredentialNotRemoved), failure);
    if (!store_refused_access(failure)) throw not_removed;
    warnings.push_back(render_chain(not_removed));
}

// Removes the planned tool: listed as removed, or, when that fails, as kept with a warning.
asio::awaitable<void> remove_tool(const fs::path& target, setup::UninstallReport& report,
                                  std::vector<std::string>& warnings) {
    auto remove = [target] { return remove_cli_binary(target); };
    try {
        // A false answer lists the tool neither as removed nor as kept.
        if (co_await spawn_blocking(std::move(remove))) report.removed.push_back(target);
    } catch (...) {
        warnings.push_back(render_chain(std::current_exception()));
        report.preserved.push_back(target);
    }
}

}  // namespace

std::optional<fs::path> find_uninstaller(const fs::path& executable) {
    // A bare file name such as "zantrove" has an empty parent path; joining onto it would look for
    // the uninstaller in the current directory.
    if (executable.parent_path().empty()) throw Error("The desktop executable has no installation directory.");
    // For /opt/zantrove/desktop this gives /opt/zantrove/uninstall, followed by the platform's
    // executable suffix.
    const fs::path uninstaller = executable.parent_path() / (std::string(kUninstallerName) + kExeSuffix);
    std::error_code error;
    // The error code needs no check of its own: a lookup that fails does not yield the status of a
    // regular file, so the answer is nothing.
    if (!fs::is_regular_file(fs::status(uninstaller, error))) return std::nullopt;
    return uninstaller;
}

std::optional<fs::path> find_uninstaller() {
    fs::path executable;
    try {
        executable = running_executable();
    } catch (...) {
        rethrow_with("Clean uninstall could not locate the desktop executable.");
    }
    return find_uninstaller(executable);
}

CliRemovalPlan plan_cli_removal(const Paths& paths, const std::optional<std::string>& search_path) {
    const std::optional<fs::path> recorded = recorded_cli_path(paths.home());
    const fs::path default_path = default_cli_path(paths);
    const setup::SetupStatus status = setup::setup_status(paths, search_path);

    CliRemovalPlan plan;
    if (recorded && entry_exists(*recorded)) {
        plan.target = recorded;
    } else if (entry_exists(default_path)) {
        plan.target = default_path;
    }
    // With the target at /home/u/bin/zantrove and the status naming /usr/bin/zantrove, the second
    // is listed as kept; when both are the same path, nothing is. Without a target, a tool that
    // the status finds is kept.
    if (status.cli.installed && (!plan.target || !same_path(plan.target->native(), status.cli.path.native())))
        plan.preserved.push_back(status.cli.path);
    return plan;
}

void launch_uninstaller_after_exit(const std::optional<fs::path>& uninstaller) {
    if (!uninstaller) return;
    try {
        run_after_exit(*uninstaller, {std::string(kUninstallerSilent)});
    } catch (...) {
        rethrow_with("Clean uninstall could not start " + to_utf8_text(uninstaller->native()) + ".");
    }
}

asio::awaitable<setup::UninstallReport> run_clean_uninstall(framework::App& app, DesktopState& state,
                                                            ServiceController& controller,
                                                            const CommandContext& context) {
    // Looked up first, so an executable that cannot be located ends the run while nothing has
    // changed. A missing uninstaller is no failure; the last step then does nothing.
    const std::optional<fs::path> uninstaller = find_uninstaller();

    std::optional<std::string> search_path;
    // The environment lookup is optional; without it the plan gets no search path.
    if (context.environment) search_path = context.environment("PATH");
    auto plan_removal = [paths = context.paths, search_path] { return plan_cli_removal(paths, search_path); };
    const CliRemovalPlan plan = co_await spawn_blocking(std::move(plan_removal));

    // The watch has to end before the release is dropped: an attempt still running could store a
    // new one afterwards.
    co_await stop_update_watch(app);
    co_await discard_downloaded_update(app);
    co_await clear_pending_sign_in(state.sign_in);

    std::vector<std::string> warnings;
    // Capturing by reference works because this coroutine waits for the task and does not touch
    // the warnings meanwhile.
    auto start_at_login_off = [&app, &warnings] { turn_off_start_at_login(app.autostart(), warnings); };
    co_await spawn_blocking(std::move(start_at_login_off));

    // Stopped before the credential and the state go, so that the daemon does not run on while
    // they are removed. A failure here ends the run with both still in place.
    co_await controller.stop(std::string(kUninstallingStatus));
    co_await remove_credential(state, warnings);

    auto remove_integrations = [paths = context.paths] {
        setup::UninstallRequest request;
        request.scope = setup::IntegrationScope::user;
        request.remove_state = true;
        return setup::uninstall_integrations(request, paths);
    };
    setup::UninstallReport report = co_await spawn_blocking(std::move(remove_integrations));

    if (plan.target) co_await remove_tool(*plan.target, report, warnings);
    report.preserved.insert(report.preserved.end(), plan.preserved.begin(), plan.preserved.end());

    // Everything else is done by now, so a failed start becomes a warning and the caller still
    // gets the report.
    try {
        launch_uninstaller_after_exit(uninstaller);
    } catch (...) {
        warnings.push_back(render_chain(std::current_exception()));
    }
    report.warnings.insert(report.warnings.end(), warnings.begin(), warnings.end());
    // Reached only when no fatal step has thrown; a run that ended early leaves the flag as it
    // was.
    state.uninstall_completed.store(true);
    co_return report;
}

asio::awaitable<Answer> uninstall_zantrove(NoArguments, framework::App& app, DesktopState& state,
                                           ServiceController& controller, const CommandContext& context) {
    const setup::UninstallReport report = co_await run_clean_uninstall(app, state, controller, context);
    co_return setup::uninstall_report_json(report);
}

}  // namespace zantrove::desktop
