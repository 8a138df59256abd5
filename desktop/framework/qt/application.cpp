/*
 * Brings the desktop application up on Qt, runs its event loop and takes it down in order.
 * run_application prepares the process, builds one QtApp and starts it from inside the loop; QtApp
 * then gives each window a page, a web channel and a bridge over one shared profile. Work from
 * other threads reaches the windows through post_to_main, which queues it on the main thread. On
 * the way out the runtime stops first, then the windows go, then the profile.
 */
#include "desktop/framework/qt/application.hpp"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineSettings>

#include "desktop/framework/origin.hpp"
#include "desktop/framework/qt/image_qt.hpp"
#include "desktop/framework/qt/run.hpp"
#include "desktop/framework/qt/web_page.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/settings.hpp"
#include "packages/platform/src/environment.hpp"
#include "packages/platform/src/executable.hpp"
#include "packages/platform/src/process.hpp"
#include "packages/platform/src/termination.hpp"

// The framework's built-in resources live in a static library: they are registered by hand.
static void init_framework_resources() {
    // The macro declares a function of the global namespace, so this helper has to stay outside
    // zantrove::framework.
    Q_INIT_RESOURCE(bridge);
}

namespace zantrove::framework {

namespace {

std::filesystem::path executable_path(const char* argv0) {
    try {
        return running_executable();
    } catch (const IoError&) {
        // The overload with an error code does not throw: "bin/app" started in /opt gives
        // "/opt/bin/app", and a failure gives an empty path.
        std::error_code error;
        return std::filesystem::absolute(argv0, error);
    }
}

// Release builds never open the page to a debugger: drop every way of turning on remote debugging.
void lock_down_devtools() {
    if (dev_overrides_enabled()) return;
    unset_environment_variable("QTWEBENGINE_REMOTE_DEBUGGING");
    // The engine takes these flags from the environment, so they must be filtered before it
    // starts. The list is split at spaces and joined again: "--a  --remote-debugging-port=9 --b"
    // becomes "--a --b", the empty piece between the two spaces being dropped as well.
    if (const auto flags = environment_variable("QTWEBENGINE_CHROMIUM_FLAGS")) {
        std::string kept;
        const std::string& all = *flags;
        std::size_t at = 0;
        while (at < all.size()) {
            std::size_t end = all.find(' ', at);
            if (end == std::string::npos) end = all.size();
            std::string flag = all.substr(at, end - at);
            if (!flag.empty() && flag.find("remote-debugging") == std::string::npos) {
                kept += (kept.empty() ? "" : " ") + flag;
            }
            at = end + 1;
        }
        set_environment_variable("QTWEBENGINE_CHROMIUM_FLAGS", kept);
    }
}

}  // namespace

// The order of the members matters here: launcher() reads builder_ and executable_ while
// autostart_ is being built, so both must stay declared before it.
QtApp::QtApp(Builder builder, std::vector<std::string> args, std::filesystem::path executable)
    : builder_(std::move(builder)),
      args_(std::move(args)),
      executable_(std::move(executable)),
      runtime_(std::make_unique<Runtime>()),
      permissions_(PagePermissions::for_application()),
      autostart_(builder_.paths, builder_.config.identifier, builder_.config.product_name, launcher(),
                 builder_.autostart_args),
      notifier_(builder_.config.product_name) {
    // The poster holds a bare pointer to this object, which is why shutdown_runtime takes it away
    // before the object goes.
    runtime_->set_main_poster([this](std::function<void()> fn) { post_to_main(std::move(fn)); });
    // A named profile keeps the page's web storage between runs.
    profile_ = new QWebEngineProfile(QString::fromStdString(builder_.config.identifier), &main_thread_context_);
    // Cookies and the HTTP cache stay in memory and end with the process, unlike the web storage.
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    QObject::connect(profile_, &QWebEngineProfile::downloadRequested, profile_,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
    scheme_handler_ = new SchemeHandler(builder_.assets, builder_.config.content_security_policy, profile_);
    profile_->installUrlSchemeHandler(QByteArray(kScheme.data(), kScheme.size()), scheme_handler_);
}

// An ordinary exit comes through here twice, from run_application and from the destructor, so both
// steps must bear being repeated. The poster is cleared first, so that nothing ending during the
// shutdown is posted to the main thread.
void QtApp::shutdown_runtime() {
    runtime_->set_main_poster({});
    runtime_->shutdown();
}

QtApp::~QtApp() {
    shutdown_runtime();
    // Pages go before their profile, so the profile can write its storage down.
    for (auto& parts : windows_)
        delete parts.window;
    // Each window took its page, channel and bridge with it as children, so the pointers left here
    // are dangling. The profile is a child of main_thread_context_ and goes later, with that
    // member.
    windows_.clear();
    trays_.clear();
}

void QtApp::create_window(const WindowConfig& config) {
    const QUrl entry(QString::fromStdString(std::string(kOrigin) + "/" + config.url));
    auto* page = new WebPage(profile_, entry, QString::fromStdString(builder_.extra_page_origin));
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, config.focus);

    auto* window = new MainWindow(config, page, [this](RunEvent& event) { on_run_event(event); });
    auto* channel = new QWebChannel(page);
    auto* bridge = new Bridge(*this, config.label, page, permissions_, builder_.invoke_handler, channel);
    // Registered before the channel is given to the page, so a page that connects finds the object
    // under this name.
    channel->registerObject(QStringLiteral("bridge"), bridge);
    page->setWebChannel(channel);
    windows_.push_back({window, bridge, channel});
    if (config.visible) window->show();
}

void QtApp::start() {
    for (const auto& config : builder_.config.windows) {
        if (config.create) create_window(config);
    }
    // The hook runs after the windows exist, so it can look them up by label, and before the ready
    // event.
    if (builder_.setup) {
        try {
            builder_.setup(*this);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "zantrove desktop set-up failed: %s\n", render_chain(error).c_str());
            std::fflush(stderr);
            // Ends the process at once, without destructors or exit handlers.
            std::_Exit(101);
        }
    }
    RunEvent ready;
    ready.kind = RunEvent::Kind::ready;
    on_run_event(ready);
}

void QtApp::on_run_event(RunEvent& event) {
    if (builder_.on_run_event) builder_.on_run_event(*this, event);
}

void QtApp::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    std::string text;
    try {
        // Serialized on the caller's thread, so the payload need not outlive the call. dump()
        // throws on a string that is not valid UTF-8; such an event is logged and dropped.
        text = payload.dump();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "event %s could not be serialized: %s\n", event.c_str(), error.what());
        return;
    }
    post_to_main([this, event, text = std::move(text)] {
        for (auto& parts : windows_)
            parts.bridge->emit_event(event, text);
    });
}

void QtApp::exit(int code) {
    post_to_main([this, code] {
        RunEvent requested;
        requested.kind = RunEvent::Kind::exit_requested;
        requested.exit_code = code;
        // The hook hears of the exit while the loop still runs; the loop then ends with the
        // caller's code, whatever the hook wrote into the event.
        on_run_event(requested);
        QApplication::exit(code);
    });
}

void QtApp::restart() {
    try {
        // The arguments are those of this run without the program name. A failure here is only
        // logged, and the exit follows either way.
        run_after_exit(launcher(), args_);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zantrove desktop could not arrange its restart: %s\n", render_chain(error).c_str());
    }
    exit(0);
}

void QtApp::post_to_main(std::function<void()> fn) {
    // Queued even when the caller is on the main thread: fn runs on a later turn of the loop,
    // never inside this call.
    QMetaObject::invokeMethod(&main_thread_context_, std::move(fn), Qt::QueuedConnection);
}

Window* QtApp::window(const std::string& label) {
    for (auto& parts : windows_) {
        if (parts.window->label() == label) return parts.window;
    }
    return nullptr;
}

TrayIcon& QtApp::create_tray_icon(const std::string& id) {
    if (trays_.contains(id)) throw Error("A tray icon with the id \"" + id + "\" exists already.");
    auto& tray = trays_[id];
    tray = std::make_unique<QtTrayIcon>(id);
    return *tray;
}

TrayIcon* QtApp::tray_icon(const std::string& id) {
    auto found = trays_.find(id);
    return found == trays_.end() ? nullptr : found->second.get();
}

std::unique_ptr<Updater> QtApp::build_updater() const {
    if (!builder_.updater_factory) throw Error("No updater is available in this build.");
    return builder_.updater_factory(builder_.config.updater, builder_.config.package);
}

int run_application(int argc, char** argv, Builder builder) {
    lock_down_devtools();
    init_framework_resources();
    // Both the scheme and the shared OpenGL contexts must be set up before the QApplication is
    // constructed.
    register_page_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    // Leaves out the program name: {"app", "--x", "f"} gives {"--x", "f"}. With argc 0 both ends
    // are argv and the list is empty.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Qt and the web engine read switches from the command line; the program's own arguments are not theirs.
    int qt_argc = 1;
    // QApplication keeps referring to qt_argc and qt_argv, so they are declared before it and
    // outlive it.
    char* qt_argv[] = {argc > 0 ? argv[0] : const_cast<char*>("zantrove-desktop"), nullptr};
    QApplication application(qt_argc, qt_argv);
    // Closing the last window leaves the loop running; it ends through QtApp::exit.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QString::fromStdString(builder.config.package.package_name));
    QApplication::setApplicationDisplayName(QString::fromStdString(builder.config.product_name));
    QApplication::setApplicationVersion(QString::fromStdString(builder.config.version));
    // Every window of the application carries the product's icon.
    if (builder.config.default_window_icon) QApplication::setWindowIcon(icon_of(*builder.config.default_window_icon));

    const auto executable = executable_path(qt_argv[0]);
    std::unique_ptr<QtApp> app;
    try {
        // The builder is moved away here, so everything read from it must come before.
        app = std::make_unique<QtApp>(std::move(builder), std::move(args), executable);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zantrove desktop failed to initialize its native runtime: %s\n",
                     render_chain(error).c_str());
        return 101;
    }
    int code = 0;
    {
        // A request to end the process ends the event loop like an exit request, so the page's storage is written
        // down and the process ends in order.
        TerminationWatch termination([&app] { app->exit(0); });
        // Runs once the loop is turning, because an exit asked for before exec() would have no
        // effect. The block ends the termination watch before the application its callback uses is
        // taken down.
        QTimer::singleShot(0, &application, [&app] { app->start(); });
        code = QApplication::exec();
    }
    app->shutdown_runtime();
    // The windows are widgets and must be deleted while the QApplication still exists.
    app.reset();
    return code;
}

}  // namespace zantrove::framework
