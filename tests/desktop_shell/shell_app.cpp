/*
 * Stands in for the desktop framework in tests by keeping everything in memory. ShellApp hands out
 * its menu, tray icon, window, notifier and dialogs through the framework's interfaces, so shell
 * code drives them as it would real ones. Calls that matter to tests change state or append to a
 * record under the object's own mutex, and the getters return copies taken under the same lock.
 * Public fields such as `fail_inserts` and `while_open` let a test make a call throw or run code
 * in the middle of it.
 */
#include "tests/desktop_shell/shell_app.hpp"

#include <algorithm>

#include "packages/base/src/error.hpp"

namespace zantrove::testing {

void FakeMenu::append_item(const std::string& id, const std::string& text, bool) {
    std::lock_guard lock(mutex_);
    entries_.push_back({id, text});
}

void FakeMenu::append_separator() {
    std::lock_guard lock(mutex_);
    // An entry with empty id and text stands for the separator.
    entries_.push_back({});
}

void FakeMenu::insert_item(std::size_t position, const std::string& id, const std::string& text, bool) {
    std::lock_guard lock(mutex_);
    // Thrown before the insert, so a refused item leaves the entries as they were.
    if (fail_inserts) throw Error("The menu refused the item.");
    // `position` may be at most the current size: 0 puts the item in front, and the size itself
    // appends it.
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position), {id, text});
}

void FakeMenu::insert_separator(std::size_t position) {
    std::lock_guard lock(mutex_);
    if (fail_inserts) throw Error("The menu refused the separator.");
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position), Entry{});
}

bool FakeMenu::contains(const std::string& id) const {
    // Takes no lock here because text() takes it, and a std::mutex locked twice by one thread
    // would deadlock.
    return text(id).has_value();
}

void FakeMenu::set_text(const std::string& id, const std::string& text) {
    std::lock_guard lock(mutex_);
    // Changes every entry with this id, and an unknown id changes nothing.
    for (auto& entry : entries_)
        if (entry.id == id) entry.text = text;
}

std::optional<std::string> FakeMenu::text(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_)
        if (entry.id == id) return entry.text;
    // Tells a missing item apart from one whose text is empty.
    return std::nullopt;
}

void FakeMenu::set_enabled(const std::string&, bool) {}

std::size_t FakeMenu::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::vector<FakeMenu::Entry> FakeMenu::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void FakeTrayIcon::set_image(const framework::Image& image) {
    std::lock_guard lock(mutex_);
    // Repeated images are kept too, so a test can check the exact sequence of frames.
    images_.push_back(image);
}

void FakeTrayIcon::set_tooltip(const std::string& tooltip) {
    std::lock_guard lock(mutex_);
    tooltip_ = tooltip;
}

void FakeTrayIcon::set_visible(bool visible) {
    std::lock_guard lock(mutex_);
    visible_ = visible;
}

std::optional<framework::Rect> FakeTrayIcon::rect() const {
    std::lock_guard lock(mutex_);
    return rect_;
}

void FakeTrayIcon::set_rect(std::optional<framework::Rect> rect) {
    std::lock_guard lock(mutex_);
    rect_ = rect;
}

std::vector<framework::Image> FakeTrayIcon::images() const {
    std::lock_guard lock(mutex_);
    return images_;
}

std::string FakeTrayIcon::tooltip() const {
    std::lock_guard lock(mutex_);
    return tooltip_;
}

bool FakeTrayIcon::visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
}

bool FakeWindow::is_visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
}

void FakeWindow::show() {
    std::lock_guard lock(mutex_);
    visible_ = true;
    changes_.push_back("show");
}

void FakeWindow::hide() {
    std::lock_guard lock(mutex_);
    // Comes before the state changes: a failed hide leaves the window visible and records nothing.
    if (fail_hide) throw Error("The window could not be hidden.");
    visible_ = false;
    changes_.push_back("hide");
}

void FakeWindow::set_focus() {}

framework::Point FakeWindow::outer_position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

void FakeWindow::set_position(framework::Point position) {
    std::lock_guard lock(mutex_);
    position_ = position;
}

std::optional<framework::Monitor> FakeWindow::monitor_at(framework::Point point) const {
    // The right and bottom edges are exclusive: x 1279 is on the monitor, 1280 is not. Points in
    // the panel (y 0 to 31) count as on it, although the area returned starts at y 32.
    if (point.x < 0 || point.y < 0 || point.x >= 1280 || point.y >= 800) return std::nullopt;
    return primary_monitor();
}

std::optional<framework::Monitor> FakeWindow::primary_monitor() const {
    return framework::Monitor{{{0, 32}, {1280, 768}}, 1.0};
}

std::vector<std::string> FakeWindow::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

void FakeNotifier::show(const std::string& title, const std::string& body) {
    std::lock_guard lock(mutex_);
    // Thrown before recording, so shown() lists just the notifications that were accepted.
    if (fail) throw Error("The notification service is away.");
    shown_.emplace_back(title, body);
}

std::vector<std::pair<std::string, std::string>> FakeNotifier::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

ShellApp::ShellApp(std::vector<std::string> args, framework::AppConfig config)
    : HeadlessApp(std::move(config)), args_(std::move(args)) {}

framework::Window* ShellApp::window(const std::string& label) {
    return label == "main" ? &window_ : nullptr;
}

framework::TrayIcon& ShellApp::create_tray_icon(const std::string& id) {
    // Refusing a second icon also keeps references to the first one valid, since `tray_` is not
    // replaced here.
    if (id != "main" || tray_) throw Error("Only one tray icon, main.");
    tray_ = std::make_unique<FakeTrayIcon>(id);
    return *tray_;
}

framework::TrayIcon* ShellApp::tray_icon(const std::string& id) {
    return id == "main" ? tray_.get() : nullptr;
}

FakeTrayIcon& ShellApp::tray() {
    // Once a test has called this, create_tray_icon("main") throws because the icon exists.
    if (!tray_) create_tray_icon("main");
    return *tray_;
}

std::optional<std::filesystem::path> FakeDialogs::save_file(const framework::Window* owner, const std::string& title,
                                                            const std::string& file_name,
                                                            const std::vector<framework::FileFilter>& filters) {
    {
        // The inner block releases the lock before `while_open` runs, so the callback can call
        // save_requests() without deadlocking.
        std::lock_guard lock(mutex_);
        save_requests_.push_back({owner, title, file_name, filters});
    }
    if (while_open) while_open();
    // Read after the callback, which may therefore still set or clear the answer.
    return answer;
}

void FakeDialogs::message(const std::string&, const std::string&, framework::MessageKind) {}

std::vector<FakeDialogs::SaveRequest> FakeDialogs::save_requests() const {
    std::lock_guard lock(mutex_);
    return save_requests_;
}

}  // namespace zantrove::testing
