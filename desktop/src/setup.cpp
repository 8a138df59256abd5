/*
 * Assembles the running application in dependency order: tray icon and menu, tray state,
 * animation, activity stream, account session, service controller, update watch. Each state object
 * is handed to the application before the background work started for it. Long-running work is
 * spawned and not awaited, so the function returns while the daemon may still be starting.
 */
#include "desktop/src/setup.hpp"

#include <memory>

#include "apps/service/src/auth/storage.hpp"
#include "desktop/src/activity.hpp"
#include "desktop/src/dashboard.hpp"
#include "desktop/src/desktop_state.hpp"
#include "desktop/src/service.hpp"
#include "desktop/src/tray_menu.hpp"
#include "desktop/src/update.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/task.hpp"
#include "packages/platform/src/process.hpp"

namespace zantrove::desktop {

void setup_app(framework::App& app, const SetupInputs& inputs) {
    // The menu belongs to the icon, which stays hidden until everything it needs exists.
    framework::TrayIcon& icon = app.create_tray_icon("main");
    framework::Menu& menu = icon.menu();
    menu.append_item("open", "Open zantrove");
    menu.append_item("export-logs", "Export logs\u2026");
    menu.append_separator();
    menu.append_item("quit", "Quit zantrove");

    // Checked before the dereference below; the same image serves as the tray state's still image
    // and as the icon's first picture.
    const auto& still = app.config().default_window_icon;
    if (!still) throw Error("The configuration has no default window icon.");
    app.manage(std::make_shared<TrayState>(*still, menu, inputs.tray_images, inputs.tray_timings));

    icon.set_image(*still);
    icon.set_tooltip("zantrove \u2014 agent coordination");
    // The handlers hold app by reference, so it must outlive the icon's callbacks.
    icon.on_click([&app](const framework::TrayClick& click) { on_tray_icon_event(app, click); });
    icon.on_menu_item([&app](const std::string& id) { on_tray_menu_event(app, id); });
    icon.set_visible(true);

    spawn_tray_animation(app);
    app.manage(std::make_shared<ActivityState>());
    spawn_activity_stream(app, ActivityStreamConfig(inputs.paths, system_clock()));

    auto credentials = std::make_shared<OsCredentialStore>();
    AuthSession session = new_auth_session(workos_client_id(inputs.settings, inputs.environment), credentials,
                                           inputs.paths, workos_endpoint(inputs.settings));
    auto desktop =
        std::make_shared<DesktopState>(std::move(session), account_connector(inputs.settings, inputs.environment));
    const std::filesystem::path shipped_cli = app.resolve_resource(std::string("zantrove") + kExeSuffix);
    ServiceControllerConfig config;
    // Taken from the session now owned by desktop, so the controller looks for the credential in
    // the very store that the session uses.
    config.credentials = desktop->session.store;
    config.shipped_cli_path = shipped_cli;
    config.paths = inputs.paths;
    config.environment = inputs.environment;
    config.daemon_environment = inputs.environment_entries;
    ServiceController controller(std::move(config));
    app.manage(desktop);
    // The managed controller and the one passed to the start-up task are copies with the same
    // locks and status, so a command and the start-up reconcile cannot run at once.
    app.manage(std::make_shared<ServiceController>(controller));

    // The path was resolved above, during set-up, so the task only returns the stored value and
    // does not need app.
    auto locate = [shipped_cli] { return shipped_cli; };
    CliRefreshSource source{SemanticVersion::parse(inputs.settings.app_version), std::move(locate), inputs.paths};
    spawn_detached(app.runtime().executor(), refresh_cli_and_reconcile(std::move(source), controller));

    UpdateDaemon daemon{DaemonSetup(inputs.paths, inputs.environment_entries), DaemonTimings{}};
    app.manage(std::make_shared<UpdateState>(std::move(daemon), system_clock()));
    start_update_watch(app);
}

}  // namespace zantrove::desktop
