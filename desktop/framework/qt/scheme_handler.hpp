#pragma once

#include <string>

#include <QByteArray>
#include <QWebEngineUrlSchemeHandler>

#include "desktop/framework/assets.hpp"

namespace zantrove::framework {

// Registers the page's scheme with QtWebEngine; must run before QApplication exists.
void register_page_scheme();

// Serves the page's files from the asset table over the application's own scheme, with the content security
// policy and the bridge scripts placed at the start of every HTML document.
class SchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    SchemeHandler(const AssetTable& assets, std::string policy, QObject* parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const AssetTable& assets_;
    std::string policy_;
    QByteArray channel_script_;
    QByteArray bridge_script_;
};

}  // namespace zantrove::framework
