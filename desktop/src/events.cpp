/*
 * Turns run-loop events into dashboard actions: a close request or lost focus hides the window,
 * and readiness shows it. Each handler catches what its dashboard calls throw and logs it.
 */
#include "desktop/src/events.hpp"

#include <algorithm>

#include "apps/service/src/diagnostics/log.hpp"
#include "desktop/src/dashboard.hpp"
#include "desktop/src/desktop_state.hpp"
#include "desktop/src/tray.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove::desktop {

namespace {

constexpr std::string_view kTarget = "zantrove_desktop_lib";

void on_close_requested(framework::App& app, framework::RunEvent& event) {
    if (app.state<DesktopState>().uninstall_completed.load()) {
        app.exit(0);
        return;
    }
    // Set before the hide is tried, so the window is not closed even when hiding fails.
    event.prevent_close = true;
    try {
        hide_dashboard(app);
    } catch (...) {
        log::warn(kTarget, "Could not keep the window resident in the menu bar.",
                  {{"window", event.window}, {"error", std::current_exception()}});
    }
}

void on_focus_lost(framework::App& app) {
    // A native dialog takes the focus itself; without this check, opening one would hide the
    // dashboard behind it.
    if (app.state<TrayState>().dialog_open.load()) return;
    try {
        framework::Window* window = app.window("main");
        if (!window) throw Error("The window main was not found.");
        // Hiding an already hidden window would still advance the generation, cancelling a pending
        // show, and would restart the toggle guard.
        if (window->is_visible()) hide_dashboard(app);
    } catch (...) {
        log::warn(kTarget, "Could not fold the dashboard away.", {{"error", std::current_exception()}});
    }
}

void on_ready(framework::App& app) {
    const auto& args = app.args();
    // configure_app registers this argument for autostart, so a start made that way does not open
    // the dashboard.
    if (std::find(args.begin(), args.end(), "--hidden") != args.end()) return;
    try {
        request_dashboard(app);
    } catch (...) {
        log::warn(kTarget, "Could not show the dashboard after startup.", {{"error", std::current_exception()}});
    }
}

}  // namespace

void on_run_event(framework::App& app, framework::RunEvent& event) {
    switch (event.kind) {
        case framework::RunEvent::Kind::close_requested:
            on_close_requested(app, event);
            break;
        case framework::RunEvent::Kind::focus_changed:
            if (!event.focused) on_focus_lost(app);
            break;
        case framework::RunEvent::Kind::ready:
            on_ready(app);
            break;
        case framework::RunEvent::Kind::exit_requested:
            break;
    }
}

}  // namespace zantrove::desktop
