#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QWebChannel>
#include <QWebEngineProfile>

#include "desktop/framework/app.hpp"
#include "desktop/framework/builder.hpp"
#include "desktop/framework/permissions.hpp"
#include "desktop/framework/qt/bridge.hpp"
#include "desktop/framework/qt/dialogs_qt.hpp"
#include "desktop/framework/qt/main_window.hpp"
#include "desktop/framework/qt/notifier_dbus.hpp"
#include "desktop/framework/qt/scheme_handler.hpp"
#include "desktop/framework/qt/tray_icon.hpp"

namespace zantrove::framework {

// The application on Qt. Created by run_application after QApplication; lives until the event loop ends.
class QtApp : public App {
public:
    QtApp(Builder builder, std::vector<std::string> args, std::filesystem::path executable);
    ~QtApp() override;

    // Stops the runtime: tasks still waiting are abandoned and the main thread is no longer reachable.
    void shutdown_runtime();

    // Creates the windows whose configuration asks for it, runs the set-up hook and reports the ready event.
    void start();

    StateRegistry& states() const override { return states_; }
    const AppConfig& config() const override { return builder_.config; }
    Runtime& runtime() const override { return *runtime_; }
    const std::vector<std::string>& args() const override { return args_; }
    void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    void exit(int code) override;
    void restart() override;
    void post_to_main(std::function<void()> fn) override;
    std::filesystem::path resource_dir() const override { return executable_.parent_path(); }
    Window* window(const std::string& label) override;
    TrayIcon& create_tray_icon(const std::string& id) override;
    TrayIcon* tray_icon(const std::string& id) override;
    Dialogs& dialogs() override { return dialogs_; }
    Notifier& notifier() override { return notifier_; }
    const LoginItem& autostart() const override { return autostart_; }
    std::unique_ptr<Updater> build_updater() const override;

private:
    struct WindowParts {
        MainWindow* window = nullptr;  // owned by the application; deleted before the profile
        Bridge* bridge = nullptr;
        QWebChannel* channel = nullptr;
    };

    void on_run_event(RunEvent& event);
    void create_window(const WindowConfig& config);
    std::filesystem::path launcher() const { return builder_.launcher.empty() ? executable_ : builder_.launcher; }

    Builder builder_;
    std::vector<std::string> args_;
    std::filesystem::path executable_;
    std::unique_ptr<Runtime> runtime_;
    // After the runtime: the states' locks go first, while the runtime they wake still exists.
    mutable StateRegistry states_;
    PagePermissions permissions_;
    LoginItem autostart_;
    QtDialogs dialogs_;
    DbusNotifier notifier_;
    QObject main_thread_context_;
    QWebEngineProfile* profile_ = nullptr;
    SchemeHandler* scheme_handler_ = nullptr;
    std::vector<WindowParts> windows_;
    std::map<std::string, std::unique_ptr<QtTrayIcon>> trays_;
};

}  // namespace zantrove::framework
