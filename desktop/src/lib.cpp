#include "desktop/src/lib.hpp"

#include <fstream>
#include <iterator>

#include "desktop/src/app_context.hpp"
#include "desktop/src/logs.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/task.hpp"

namespace zantrove::desktop {

namespace {

// Test builds: while the failure file exists, desktop_snapshot fails with its text as the message.
std::string test_failure(const std::filesystem::path& path) {
    if (!dev_overrides_enabled() || path.empty()) return {};
    std::ifstream file(path);
    if (!file) return {};
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Until the dashboard snapshot exists, desktop_snapshot answers a small placeholder from a task on the runtime; it
// reads the window's visibility on the main thread, as the real snapshot's window work will.
asio::awaitable<void> placeholder_snapshot(framework::App& app, framework::Responder responder, std::string app_version,
                                           std::filesystem::path failure_file) {
    auto read_failure = [failure_file] { return test_failure(failure_file); };
    const std::string failure = co_await spawn_blocking(std::move(read_failure));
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
    responder.resolve(
        nlohmann::ordered_json{{"placeholder", true}, {"appVersion", app_version}, {"mainWindowVisible", visible}});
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

TestHooks TestHooks::from_environment(const EnvLookup& environment) {
    TestHooks hooks;
    if (!dev_overrides_enabled()) return hooks;
    hooks.snapshot_failure_file = environment("ZANTROVE_DEV_SNAPSHOT_FAILURE_FILE").value_or("");
    hooks.extra_page_origin = environment("ZANTROVE_DEV_EXTRA_PAGE_ORIGIN").value_or("");
    return hooks;
}

framework::Builder configure_app(framework::AssetTable assets, const Settings& settings, const Paths& paths,
                                 TestHooks hooks) {
    framework::Builder builder;
    builder.config = build_app_config(settings);
    builder.assets = std::move(assets);
    builder.autostart_args = {"--hidden"};
    builder.paths = paths;
    builder.extra_page_origin = hooks.extra_page_origin;
    builder.setup = setup_app;
    builder.invoke_handler = [app_version = settings.app_version, failure_file = hooks.snapshot_failure_file](
                                 framework::App& app, framework::Invocation& call) {
        if (call.name == "desktop_snapshot") {
            spawn_detached(app.runtime().executor(),
                           placeholder_snapshot(app, call.responder, app_version, failure_file));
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
