#include "desktop/src/lib.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "desktop/src/app_context.hpp"
#include "desktop/src/logs.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/settings.hpp"
#include "packages/base/src/task.hpp"

namespace zantrove::desktop {

namespace {

// Test builds: while the file named by ZANTROVE_DEV_SNAPSHOT_FAILURE_FILE exists, desktop_snapshot fails with
// its text as the message.
std::string test_failure() {
    if (!dev_overrides_enabled()) return {};
    const char* path = std::getenv("ZANTROVE_DEV_SNAPSHOT_FAILURE_FILE");
    if (!path || !*path) return {};
    std::ifstream file(path);
    if (!file) return {};
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Until the dashboard snapshot exists, desktop_snapshot answers a small placeholder from a task on the runtime; it
// reads the window's visibility on the main thread, as the real snapshot's window work will.
asio::awaitable<void> placeholder_snapshot(framework::App& app, framework::Responder responder) {
    const std::string failure = co_await spawn_blocking(test_failure);
    if (!failure.empty()) {
        responder.reject(
            nlohmann::ordered_json{{"operation", "desktop_snapshot"}, {"message", failure}, {"retryable", false}});
        co_return;
    }
    auto read_visibility = [&app] {
        framework::Window* window = app.window("main");
        return window && window->is_visible();
    };
    const bool visible = co_await on_main(std::move(read_visibility));
    responder.resolve(nlohmann::ordered_json{
        {"placeholder", true}, {"appVersion", settings().app_version}, {"mainWindowVisible", visible}});
}

void setup_app(framework::App& app) {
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
}

}  // namespace

framework::Builder configure_app(framework::AssetTable assets) {
    framework::Builder builder;
    builder.config = build_app_config(settings());
    builder.assets = std::move(assets);
    builder.autostart_args = {"--hidden"};
    builder.setup = setup_app;
    builder.invoke_handler = [](framework::App& app, framework::Invocation& call) {
        if (call.name == "desktop_snapshot") {
            spawn_detached(app.runtime().executor(), placeholder_snapshot(app, call.responder));
            return true;
        }
        if (call.name == "client_log") {
            auto write = [call]() mutable { client_log_command(call); };
            app.runtime().post_blocking(std::move(write));
            return true;
        }
        return false;
    };
    return builder;
}

}  // namespace zantrove::desktop
