#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/framework/config.hpp"
#include "desktop/framework/dialogs.hpp"
#include "desktop/framework/notifier.hpp"
#include "desktop/framework/state_registry.hpp"
#include "desktop/framework/tray.hpp"
#include "desktop/framework/updater.hpp"
#include "desktop/framework/window.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/platform/src/login_item.hpp"

namespace zantrove::framework {

// The application handle the shell works with. It lives until the process ends, so tasks may keep a reference.
// Methods marked "any thread" may be called from the async runtime; all others belong to the main thread
// (a task reaches them with the runtime's on_main).
class App {
public:
    virtual ~App() = default;

    // Managed states (any thread).
    template <typename T>
    void manage(std::shared_ptr<T> state) {
        states().manage<T>(std::move(state));
    }
    template <typename T>
    T& state() const {
        return states().state<T>();
    }
    virtual StateRegistry& states() const = 0;

    virtual const AppConfig& config() const = 0;  // any thread
    // The async runtime that carries commands and background tasks; its on_main reaches this app's main thread.
    virtual Runtime& runtime() const = 0;                      // any thread
    virtual const std::vector<std::string>& args() const = 0;  // the command line without the program; any thread

    // Sends an event to the page's listeners of `event`, the payload's keys in their order (any thread).
    virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
    // Ends the event loop; the process exits with `code` (any thread).
    virtual void exit(int code) = 0;
    // Ends the event loop with code 0 and, once this process has exited, starts the program again with the same
    // arguments: the installation's launcher when there is one (so an installed update starts), else this
    // executable (any thread).
    virtual void restart() = 0;
    // Runs fn on the main thread, after the current event (any thread).
    virtual void post_to_main(std::function<void()> fn) = 0;

    // The folder that ships beside the executable (any thread).
    virtual std::filesystem::path resource_dir() const = 0;
    std::filesystem::path resolve_resource(const std::filesystem::path& relative) const {
        return resource_dir() / relative;
    }

    // The window of the configuration with this label, or null.
    virtual Window* window(const std::string& label) = 0;
    // Creates the tray icon with this id (hidden until set_visible) and keeps it for the life of the process.
    virtual TrayIcon& create_tray_icon(const std::string& id) = 0;
    virtual TrayIcon* tray_icon(const std::string& id) = 0;

    // Plug-ins.
    virtual Dialogs& dialogs() = 0;
    virtual Notifier& notifier() = 0;
    virtual const LoginItem& autostart() const = 0;  // any thread
    // A fresh updater from the configuration's updater settings; throws zantrove::Error when they are unusable.
    virtual std::unique_ptr<Updater> build_updater() const = 0;  // any thread
};

}  // namespace zantrove::framework
