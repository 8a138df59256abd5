#pragma once

// A headless application with a tray icon, a window "main" and notifications that record what the shell does to
// them, for tests of the shell's tray, dashboard and events without a display. Every record is safe to read from
// the test's thread while the shell works on the runtime's stand-in main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/framework/dialogs.hpp"
#include "desktop/framework/tray.hpp"
#include "desktop/framework/window.hpp"
#include "tests/support/headless_app.hpp"

namespace zantrove::testing {

class FakeMenu : public framework::Menu {
public:
    struct Entry {
        std::string id;  // empty for a separator
        std::string text;
    };

    void append_item(const std::string& id, const std::string& text, bool enabled) override;
    void append_separator() override;
    void insert_item(std::size_t position, const std::string& id, const std::string& text, bool enabled) override;
    void insert_separator(std::size_t position) override;
    bool contains(const std::string& id) const override;
    void set_text(const std::string& id, const std::string& text) override;
    std::optional<std::string> text(const std::string& id) const override;
    void set_enabled(const std::string& id, bool enabled) override;
    std::size_t size() const override;

    std::vector<Entry> entries() const;
    bool fail_inserts = false;

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

class FakeTrayIcon : public framework::TrayIcon {
public:
    explicit FakeTrayIcon(std::string id) : id_(std::move(id)) {}

    const std::string& id() const override { return id_; }
    void set_image(const framework::Image& image) override;
    void set_tooltip(const std::string& tooltip) override;
    void set_visible(bool visible) override;
    framework::Menu& menu() override { return menu_; }
    std::optional<framework::Rect> rect() const override;
    void on_click(std::function<void(const framework::TrayClick&)>) override {}
    void on_menu_item(std::function<void(const std::string&)>) override {}

    void set_rect(std::optional<framework::Rect> rect);
    std::vector<framework::Image> images() const;
    std::string tooltip() const;
    bool visible() const;
    FakeMenu& fake_menu() { return menu_; }

private:
    std::string id_;
    FakeMenu menu_;
    mutable std::mutex mutex_;
    std::optional<framework::Rect> rect_;
    std::vector<framework::Image> images_;
    std::string tooltip_;
    bool visible_ = false;
};

// Window "main", 400 by 640 at scale 1 on one 1280 by 800 monitor whose top 32 pixels are a panel.
class FakeWindow : public framework::Window {
public:
    const std::string& label() const override { return label_; }
    bool is_visible() const override;
    void show() override;
    void hide() override;
    void set_focus() override;
    framework::Point outer_position() const override;
    framework::Size outer_size() const override { return {400, 640}; }
    void set_position(framework::Point position) override;
    double scale_factor() const override { return 1.0; }
    std::optional<framework::Monitor> monitor_at(framework::Point point) const override;
    std::optional<framework::Monitor> primary_monitor() const override;
    framework::Point cursor_position() const override { return {}; }

    // Shows and hides, in order: "show" or "hide".
    std::vector<std::string> changes() const;
    bool fail_hide = false;

private:
    std::string label_ = "main";
    mutable std::mutex mutex_;
    bool visible_ = false;
    framework::Point position_;
    std::vector<std::string> changes_;
};

class FakeNotifier : public framework::Notifier {
public:
    void show(const std::string& title, const std::string& body) override;
    std::vector<std::pair<std::string, std::string>> shown() const;
    bool fail = false;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> shown_;
};

// The save dialog's requests, answered with `answer` (cancelled while it is empty); `while_open` runs while the
// dialog is up.
class FakeDialogs : public framework::Dialogs {
public:
    struct SaveRequest {
        const framework::Window* owner = nullptr;
        std::string title;
        std::string file_name;
        std::vector<framework::FileFilter> filters;
    };

    std::optional<std::filesystem::path> save_file(const framework::Window* owner, const std::string& title,
                                                   const std::string& file_name,
                                                   const std::vector<framework::FileFilter>& filters) override;
    void message(const std::string& title, const std::string& text, framework::MessageKind kind) override;

    std::vector<SaveRequest> save_requests() const;
    std::optional<std::filesystem::path> answer;
    std::function<void()> while_open;

private:
    mutable std::mutex mutex_;
    std::vector<SaveRequest> save_requests_;
};

class ShellApp : public HeadlessApp {
public:
    explicit ShellApp(std::vector<std::string> args = {}, framework::AppConfig config = {});

    const std::vector<std::string>& args() const override { return args_; }
    framework::Window* window(const std::string& label) override;
    framework::TrayIcon& create_tray_icon(const std::string& id) override;
    framework::TrayIcon* tray_icon(const std::string& id) override;
    framework::Notifier& notifier() override { return notifier_; }
    framework::Dialogs& dialogs() override { return dialogs_; }

    FakeTrayIcon& tray();  // tray icon "main", created on first use
    FakeWindow& main_window() { return window_; }
    FakeNotifier& notifications() { return notifier_; }
    FakeDialogs& fake_dialogs() { return dialogs_; }

private:
    std::vector<std::string> args_;
    FakeWindow window_;
    FakeNotifier notifier_;
    FakeDialogs dialogs_;
    std::unique_ptr<FakeTrayIcon> tray_;
};

}  // namespace zantrove::testing
