#pragma once

// The clean uninstall: removes what the application put on the machine for this user and hands over to the
// application's own uninstaller once this process has exited. One run, strictly in order: locate the uninstaller,
// plan the tool's removal, stop the update watch, cancel a pending sign-in, turn start at login off, stop the
// daemon, remove the stored credential, remove the agents' integrations and the private state folder, remove the
// tool, schedule the uninstaller, then mark the uninstall completed. A fatal step ends the run with its failure
// (completed steps stay done); the others add a warning to the report and the run goes on.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/setup/integration_removal.hpp"
#include "desktop/framework/app.hpp"
#include "desktop/src/commands/command.hpp"
#include "desktop/src/commands/command_context.hpp"
#include "desktop/src/desktop_state.hpp"
#include "desktop/src/service.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove::desktop {

// The application's uninstaller beside the desktop executable, and the argument that runs it without asking.
inline constexpr std::string_view kUninstallerName = "uninstall";
inline constexpr std::string_view kUninstallerSilent = "--silent";
inline constexpr std::string_view kUninstallingStatus = "zantrove is being uninstalled.";

struct CliRemovalPlan {
    std::optional<std::filesystem::path> target;   // the installed tool this run removes
    std::vector<std::filesystem::path> preserved;  // another installation the report lists as kept
};

// The uninstaller beside the running executable: its path when a file is there (links followed), else nothing.
// Fails with "Clean uninstall could not locate the desktop executable." (the system's error as cause) or "The
// desktop executable has no installation directory.".
std::optional<std::filesystem::path> find_uninstaller();
// The same beside the given executable.
std::optional<std::filesystem::path> find_uninstaller(const std::filesystem::path& executable);

// Which tool the run removes: the recorded one when something is at its path (a dangling link counts), else the
// default one when something is there; and the tool the setup status finds elsewhere (such as on PATH), which is
// kept. Fails with the errors of the installation record, the default path and the setup status. Blocking.
CliRemovalPlan plan_cli_removal(const Paths& paths, const std::optional<std::string>& search_path);

// Starts the uninstaller with "--silent" once this process has exited (without a path: nothing). Fails with
// "Clean uninstall could not start {path}." over the system's error.
void launch_uninstaller_after_exit(const std::optional<std::filesystem::path>& uninstaller);

// The whole run; sets DesktopState::uninstall_completed at its end and answers the report.
boost::asio::awaitable<setup::UninstallReport> run_clean_uninstall(framework::App& app, DesktopState& state,
                                                                   ServiceController& controller,
                                                                   const CommandContext& context);

// `uninstall_zantrove`: the run's report as {"scope", "removed", "preserved", "warnings"}.
boost::asio::awaitable<Answer> uninstall_zantrove(NoArguments, framework::App& app, DesktopState& state,
                                                  ServiceController& controller, const CommandContext& context);

}  // namespace zantrove::desktop
