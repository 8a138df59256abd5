#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop/framework/app.hpp"
#include "desktop/framework/assets.hpp"
#include "desktop/framework/config.hpp"
#include "desktop/framework/invoke.hpp"
#include "desktop/framework/run_event.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove::framework {

// Everything the shell hands to the framework before the event loop starts.
struct Builder {
    AppConfig config;
    AssetTable assets;
    // The one handler of the page's commands.
    InvokeHandler invoke_handler;
    // Runs once on the main thread when the loop is ready, after the configured windows exist. A failure is fatal.
    std::function<void(App&)> setup;
    // Application events, on the main thread.
    std::function<void(App&, RunEvent&)> on_run_event;
    // Builds the self-update plug-in's updater; without one, building an updater fails.
    UpdaterFactory updater_factory;
    // The launcher of the installation the program runs from, which App::restart and the start-at-login entry start
    // (the running executable is one release of it). Empty: the running executable.
    std::filesystem::path launcher;
    // The arguments the start-at-login entry starts the program with.
    std::vector<std::string> autostart_args;
    // The user's folders; the start-at-login entry goes into the configuration folder.
    Paths paths;
    // Test builds: one more origin (scheme, host, port) the window may navigate to, so tests can show that the
    // bridge itself refuses calls from a page of another origin. Empty: none. Release builds ignore it.
    std::string extra_page_origin;
};

}  // namespace zantrove::framework
