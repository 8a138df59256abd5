#pragma once

#include "desktop/framework/app.hpp"
#include "desktop/framework/run_event.hpp"

namespace zantrove::desktop {

// The run-event handler: closing the dashboard only hides it (after a completed clean uninstall it ends the program
// with code 0), losing the focus folds it away unless a native dialog of the dashboard is up, and once the loop is
// ready the dashboard opens beneath the tray icon unless an argument is exactly "--hidden". Failures are logged,
// never passed on.
void on_run_event(framework::App& app, framework::RunEvent& event);

}  // namespace zantrove::desktop
