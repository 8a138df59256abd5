#pragma once

// An application handle without a display, for tests of the shell's logic: its own runtime (whose main-thread calls
// run on the runtime's stand-in thread), managed states, the compiled-in configuration it is given, and a record
// of the exit codes asked for. Windows, tray icons, dialogs and notifications are not available: asking
// for one is a programming error (std::logic_error); window() answers null. The start-at-login entry and the updater
// are available once a test hands them in.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/framework/app.hpp"
#include "packages/base/src/runtime.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove::testing {

class HeadlessApp : public framework::App {
public:
    explicit HeadlessApp(framework::AppConfig config = {}, RuntimeOptions options = {2, 4});
    ~HeadlessApp() override;

    framework::StateRegistry& states() const override { return states_; }
    const framework::AppConfig& config() const override { return config_; }
    Runtime& runtime() const override { return runtime_; }
    const std::vector<std::string>& args() const override { return args_; }
    void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    void exit(int code) override;
    void restart() override;
    void post_to_main(std::function<void()> fn) override { runtime_.post_to_main(std::move(fn)); }
    std::filesystem::path resource_dir() const override { return resources_.path(); }
    framework::Window* window(const std::string& label) override;
    framework::TrayIcon& create_tray_icon(const std::string& id) override;
    framework::TrayIcon* tray_icon(const std::string& id) override;
    framework::Dialogs& dialogs() override;
    framework::Notifier& notifier() override;
    const LoginItem& autostart() const override;
    std::unique_ptr<framework::Updater> build_updater() const override;

    void use_autostart(LoginItem autostart) { autostart_.emplace(std::move(autostart)); }
    // build_updater builds with this factory from the configuration's updater settings and package information.
    void use_updater_factory(framework::UpdaterFactory factory) { updater_factory_ = std::move(factory); }

    // The exit codes asked for, in order.
    std::vector<int> exit_codes() const;
    // How many restarts were asked for.
    int restarts() const;
    // The events emitted, in order.
    std::vector<std::pair<std::string, nlohmann::ordered_json>> emitted() const;

private:
    // First: shut down in the destructor, destroyed last (the states' locks go before it).
    mutable Runtime runtime_;
    framework::AppConfig config_;
    std::vector<std::string> args_;
    TempDir resources_;
    mutable framework::StateRegistry states_;
    std::optional<LoginItem> autostart_;
    framework::UpdaterFactory updater_factory_;
    mutable std::mutex mutex_;
    std::vector<int> exit_codes_;
    int restarts_ = 0;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> emitted_;
};

}  // namespace zantrove::testing
