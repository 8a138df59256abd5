/*
 * Keeps a window's web page on the permitted origins and brings it back when its renderer process
 * ends. Navigation requests are checked before they happen and the main frame's address again
 * after it changed, both with the same origin test. A stray address reloads the entry page at
 * once, a lost renderer only after the wait that the recovery counter gives, until that counter
 * gives up.
 */
#include "desktop/framework/qt/web_page.hpp"

#include <cstdio>

#include <QTimer>
#include <QWebEngineProfile>

#include "apps/service/src/diagnostics/log.hpp"
#include "desktop/framework/origin.hpp"
#include "packages/base/src/settings.hpp"

namespace zantrove::framework {

namespace {

constexpr std::string_view kTarget = "zantrove::framework::page";

std::string_view termination_name(QWebEnginePage::RenderProcessTerminationStatus status) {
    switch (status) {
        case QWebEnginePage::NormalTerminationStatus:
            return "normal";
        case QWebEnginePage::AbnormalTerminationStatus:
            return "abnormal";
        case QWebEnginePage::CrashedTerminationStatus:
            return "crashed";
        case QWebEnginePage::KilledTerminationStatus:
            return "killed";
    }
    return "unknown";
}

}  // namespace

// Test builds only: the one more origin the window may navigate to.
bool WebPage::is_test_origin(const QUrl& url) const {
    // With overrides off the extra origin is ignored even when one is configured.
    if (!dev_overrides_enabled() || extra_origin_.isEmpty()) return false;
    // Only scheme, authority and port remain for the comparison, so the configured origin must
    // have no path, not even a trailing slash.
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment) == QUrl(extra_origin_);
}

bool WebPage::may_show(const QUrl& url) const {
    return is_own_origin(url) || is_test_origin(url);
}

WebPage::WebPage(QWebEngineProfile* profile, QUrl entry, QString extra_origin, QObject* parent)
    : QWebEnginePage(profile, parent), entry_(std::move(entry)), extra_origin_(std::move(extra_origin)) {
    // Every request is answered with a denial straight away, without asking the user.
    connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
        setFeaturePermission(origin, feature, PermissionDeniedByUser);
    });
    connect(this, &QWebEnginePage::urlChanged, this, &WebPage::on_url_changed);
    connect(this, &QWebEnginePage::renderProcessTerminated, this, &WebPage::on_renderer_ended);
}

// QUrl reports -1 when the address names no port, so the same host with an explicit port is a
// different origin.
bool WebPage::is_own_origin(const QUrl& url) {
    return url.scheme() == QLatin1String(kScheme.data(), kScheme.size()) &&
           url.host() == QLatin1String(kHost.data(), kHost.size()) && url.port() == -1;
}

void WebPage::load_entry() {
    load(entry_);
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    if (may_show(url)) return true;
    // Frames of the page may show what the content security policy lets in; the document itself never leaves.
    return !is_main_frame && url.scheme() == QLatin1String("about");
}

// Some navigations (about:blank among them) reach the main frame without a navigation request.
void WebPage::on_url_changed(const QUrl& url) {
    // The entry address must itself pass may_show, or its arrival here would schedule the next
    // load again and again.
    if (url.isEmpty() || may_show(url)) return;
    log::warn(kTarget, "The window left the application's page; it shows the entry page again.",
              {{"scheme", url.scheme().toStdString()}});
    // The load waits for the event loop, so no new navigation starts inside the signal of the
    // current one; with the page as context, the timer does nothing once the page is destroyed.
    QTimer::singleShot(0, this, [this] { load_entry(); });
}

// Any end of the renderer counts, a normal one too; the status and exit code only go into the log.
void WebPage::on_renderer_ended(RenderProcessTerminationStatus status, int exit_code) {
    const auto delay = recovery_.on_terminated(RendererRecovery::Clock::now());
    if (!delay) {
        log::critical(kTarget, "The page's renderer keeps ending; the window stays empty until the program restarts.",
                      {{"status", termination_name(status)}, {"exit_code", exit_code}});
        return;
    }
    log::warn(kTarget, "The page's renderer ended; the page loads again.",
              {{"status", termination_name(status)},
               {"exit_code", exit_code},
               {"delay_ms", static_cast<std::int64_t>(delay->count())}});
    QTimer::singleShot(*delay, this, [this] { load_entry(); });
}

// Returning no page makes the engine drop the request for a new window.
QWebEnginePage* WebPage::createWindow(WebWindowType) {
    return nullptr;
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                       const QString& source) {
    // Test builds show the page's console on the standard error stream.
    if (dev_overrides_enabled()) {
        std::fprintf(stderr, "page: %s:%d: %s\n", qPrintable(source), line, qPrintable(message));
    }
}

}  // namespace zantrove::framework
