/*
 * Stands in for the application object where there is no display. Calls to emit, exit and restart
 * carry nothing out: they append to records or raise a counter under one mutex, so worker threads
 * may call them while the test thread reads copies back. Parts that need a desktop throw or answer
 * null, while the login entry and the updater throw until a test has supplied them.
 */
#include "tests/support/headless_app.hpp"

#include <stdexcept>

namespace zantrove::testing {

HeadlessApp::HeadlessApp(framework::AppConfig config, RuntimeOptions options)
    : runtime_(options), config_(std::move(config)) {}

HeadlessApp::~HeadlessApp() {
    // Runs while the other members still exist, since a class's members are destroyed only after
    // its destructor body ends.
    runtime_.shutdown();
}

void HeadlessApp::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mutex_);
    emitted_.emplace_back(event, payload);
}

void HeadlessApp::exit(int code) {
    std::lock_guard lock(mutex_);
    exit_codes_.push_back(code);
}

void HeadlessApp::restart() {
    std::lock_guard lock(mutex_);
    ++restarts_;
}

int HeadlessApp::restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

framework::Window* HeadlessApp::window(const std::string&) {
    return nullptr;
}

framework::TrayIcon& HeadlessApp::create_tray_icon(const std::string&) {
    throw std::logic_error("A headless application has no tray.");
}

framework::TrayIcon* HeadlessApp::tray_icon(const std::string&) {
    return nullptr;
}

framework::Dialogs& HeadlessApp::dialogs() {
    throw std::logic_error("A headless application has no dialogs.");
}

framework::Notifier& HeadlessApp::notifier() {
    throw std::logic_error("A headless application has no notifications.");
}

const LoginItem& HeadlessApp::autostart() const {
    if (autostart_) return *autostart_;
    throw std::logic_error("A headless application has no start-at-login entry.");
}

std::unique_ptr<framework::Updater> HeadlessApp::build_updater() const {
    if (!updater_factory_) throw std::logic_error("A headless application has no updater.");
    // Each call runs the factory again with the configuration given at construction, so a test
    // that asks twice invokes it twice.
    return updater_factory_(config_.updater, config_.package);
}

std::vector<int> HeadlessApp::exit_codes() const {
    std::lock_guard lock(mutex_);
    return exit_codes_;
}

std::vector<std::pair<std::string, nlohmann::ordered_json>> HeadlessApp::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

}  // namespace zantrove::testing
