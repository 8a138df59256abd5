#pragma once

#include "desktop/framework/app.hpp"
#include "desktop/src/commands/arguments.hpp"
#include "desktop/src/commands/command.hpp"
#include "desktop/src/desktop_state.hpp"

namespace zantrove::desktop {

inline constexpr std::string_view kNoCompletedUninstall = "No completed uninstall report is available.";

// `quit_after_uninstall` (on the main thread): once the clean uninstall has completed, asks the application to
// exit with code 0 and answers null; before that it fails with "No completed uninstall report is available." and
// the application keeps running.
Answer quit_after_uninstall(NoArguments, framework::App& app, DesktopState& state);

}  // namespace zantrove::desktop
