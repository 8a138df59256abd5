#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/framework/app.hpp"

namespace zantrove::desktop {

// The tray menu's handler, by item id: "open" shows the dashboard beneath the icon; "export-logs" starts the log
// export with its save dialog as a task under a trace of its own; "quit" installs a downloaded update, if any, and
// ends the program with code 0 (the daemon keeps running); "apply-update" starts apply_update_from_tray. Other ids
// change nothing. Failures are logged, never shown.
void on_tray_menu_event(framework::App& app, const std::string& id);

// Installs the downloaded update and restarts; a failure is logged as "Could not apply the update from the tray.".
boost::asio::awaitable<void> apply_update_from_tray(framework::App& app);

// Offers a downloaded update once per version: the item "Restart to update to {version}" (id "apply-update") and a
// separator at the top of the tray menu (an earlier offer's item is retitled instead), then one notification.
// Main thread (the update cycle reaches it with on_main); never fails to its caller.
void offer_update(framework::App& app, const std::string& version);

}  // namespace zantrove::desktop
