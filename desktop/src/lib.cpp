#include "desktop/src/lib.hpp"

#include <memory>

#include "apps/service/src/auth/session.hpp"
#include "apps/service/src/auth/storage.hpp"
#include "desktop/src/app_context.hpp"
#include "desktop/src/commands/dispatcher.hpp"
#include "desktop/src/desktop_state.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove::desktop {

namespace {

void setup_app(framework::App& app, const Settings& settings) {
    auto& tray = app.create_tray_icon("main");
    auto& menu = tray.menu();
    menu.append_item("open", "Open zantrove");
    menu.append_item("export-logs", "Export logs\u2026");
    menu.append_separator();
    menu.append_item("quit", "Quit zantrove");
    const auto& icon = app.config().default_window_icon;
    if (!icon) throw Error("The configuration has no default window icon.");
    tray.set_image(*icon);
    tray.set_tooltip("zantrove \u2014 agent coordination");
    tray.set_visible(true);

    auto credentials = std::make_shared<OsCredentialStore>();
    app.manage(std::make_shared<DesktopState>(new_auth_session(settings.workos_client_id, credentials)));
}

}  // namespace

framework::Builder configure_app(framework::AssetTable assets, const Settings& settings, const Paths& paths,
                                 TestHooks hooks) {
    framework::Builder builder;
    builder.config = build_app_config(settings);
    builder.assets = std::move(assets);
    builder.autostart_args = {"--hidden"};
    builder.paths = paths;
    builder.extra_page_origin = hooks.extra_page_origin;
    builder.setup = [settings](framework::App& app) { setup_app(app, settings); };
    builder.invoke_handler =
        make_invoke_handler(std::make_shared<const CommandContext>(CommandContext{settings, paths, std::move(hooks)}));
    return builder;
}

}  // namespace zantrove::desktop
