/*
 * Turns clicks in the tray menu into work and puts a downloaded update into that menu. The handler
 * is a plain function, not a coroutine, so the longer actions are detached on the runtime's
 * executor and it returns without waiting for them. The offer adds the item whose id the handler
 * receives later, and that click leads to the install in update.cpp.
 */
#include "desktop/src/tray_menu.hpp"

#include "apps/service/src/diagnostics/log.hpp"
#include "apps/service/src/diagnostics/trace.hpp"
#include "desktop/src/dashboard.hpp"
#include "desktop/src/logs.hpp"
#include "desktop/src/tray.hpp"
#include "desktop/src/update.hpp"
#include "packages/base/src/task.hpp"
#include "packages/client-log/src/log_id.hpp"

namespace zantrove::desktop {

void on_tray_menu_event(framework::App& app, const std::string& id) {
    if (id == "open") {
        try {
            request_dashboard(app);
        } catch (...) {
            log::warn(kTrayTarget, "Could not open the dashboard from the tray.",
                      {{"error", std::current_exception()}});
        }
    } else if (id == "export-logs") {
        // A trace of its own for everything the export logs, whatever else runs meanwhile.
        const log::Span span = operation_span(new_log_id());
        // The task gets the span's data because the span itself ends with this block, while the
        // export may still be running.
        spawn_detached(app.runtime().executor(), span.data(), export_logs_from_tray(app));
    } else if (id == "quit") {
        spawn_detached(app.runtime().executor(), install_update_on_quit(app));
    } else if (id == "apply-update") {
        spawn_detached(app.runtime().executor(), apply_update_from_tray(app));
    }
}

boost::asio::awaitable<void> apply_update_from_tray(framework::App& app) {
    try {
        co_await apply_downloaded_update(app);
    } catch (...) {
        log::warn(kTrayTarget, "Could not apply the update from the tray.", {{"error", std::current_exception()}});
    }
}

void offer_update(framework::App& app, const std::string& version) {
    TrayState& tray = app.state<TrayState>();
    std::lock_guard lock(tray.update_offer_mutex);
    // An attempt reports a waiting release again and again: 1.4.0 offered twice gives one
    // notification, a later 1.5.0 goes on.
    if (tray.update_offer && tray.update_offer->version == version) return;
    const std::string text = "Restart to update to " + version;
    try {
        if (tray.update_offer) {
            // The item is already in the menu; inserting again would leave two with the same id.
            tray.menu.set_text("apply-update", text);
        } else {
            tray.menu.insert_item(0, "apply-update", text);
            tray.menu.insert_separator(1);
        }
    } catch (...) {
        log::warn(kTrayTarget, "Could not offer the update in the menu.", {{"error", std::current_exception()}});
        return;
    }
    // Recorded before the notification, so one that cannot be shown is not tried again for this
    // version.
    tray.update_offer = UpdateOffer{version};
    try {
        app.notifier().show("zantrove update ready", "Version " + version +
                                                         " is downloaded. Choose Restart to update in the zantrove "
                                                         "menu, or it installs when you quit.");
    } catch (...) {
        log::warn(kTrayTarget, "Could not show the update notification.", {{"error", std::current_exception()}});
    }
}

}  // namespace zantrove::desktop
