#pragma once

#include <QUrl>
#include <QWebEnginePage>

namespace zantrove::framework {

// The page of a window: it stays on the application's own origin. Navigation elsewhere, new windows, permission
// requests and downloads are refused.
class WebPage : public QWebEnginePage {
    Q_OBJECT

public:
    // `extra_origin`: Builder::extra_page_origin.
    WebPage(QWebEngineProfile* profile, QString extra_origin, QObject* parent = nullptr);

    // The one check of the application's own origin (zantrove://app, no port), for navigation and the bridge.
    static bool is_own_origin(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    bool is_test_origin(const QUrl& url) const;

    QString extra_origin_;
};

}  // namespace zantrove::framework
