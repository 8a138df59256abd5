#pragma once

#include <QUrl>
#include <QWebEnginePage>

#include "desktop/framework/renderer_recovery.hpp"

namespace zantrove::framework {

// The page of a window: it stays on the application's own origin. Navigation elsewhere, new windows, permission
// requests and downloads are refused; a main frame that ends up elsewhere all the same, and a page whose renderer
// process ended, get the entry page again.
class WebPage : public QWebEnginePage {
    Q_OBJECT

public:
    // `entry`: the page's first document. `extra_origin`: Builder::extra_page_origin.
    WebPage(QWebEngineProfile* profile, QUrl entry, QString extra_origin, QObject* parent = nullptr);

    // The one check of the application's own origin (zantrove://app, no port), for navigation and the bridge.
    static bool is_own_origin(const QUrl& url);

    void load_entry();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    bool is_test_origin(const QUrl& url) const;
    bool may_show(const QUrl& url) const;
    void on_url_changed(const QUrl& url);
    void on_renderer_ended(RenderProcessTerminationStatus status, int exit_code);

    QUrl entry_;
    QString extra_origin_;
    RendererRecovery recovery_;
};

}  // namespace zantrove::framework
