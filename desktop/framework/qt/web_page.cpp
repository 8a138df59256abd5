#include "desktop/framework/qt/web_page.hpp"

#include <cstdio>

#include <QWebEngineProfile>

#include "desktop/framework/origin.hpp"
#include "packages/base/src/settings.hpp"

namespace zantrove::framework {

// Test builds only: the one more origin the window may navigate to.
bool WebPage::is_test_origin(const QUrl& url) const {
    if (!dev_overrides_enabled() || extra_origin_.isEmpty()) return false;
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment) == QUrl(extra_origin_);
}

WebPage::WebPage(QWebEngineProfile* profile, QString extra_origin, QObject* parent)
    : QWebEnginePage(profile, parent), extra_origin_(std::move(extra_origin)) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
        setFeaturePermission(origin, feature, PermissionDeniedByUser);
    });
}

bool WebPage::is_own_origin(const QUrl& url) {
    return url.scheme() == QLatin1String(kScheme.data(), kScheme.size()) &&
           url.host() == QLatin1String(kHost.data(), kHost.size()) && url.port() == -1;
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    if (is_own_origin(url) || is_test_origin(url)) return true;
    // Frames of the page may show what the content security policy lets in; the document itself never leaves.
    return !is_main_frame && url.scheme() == QLatin1String("about");
}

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
