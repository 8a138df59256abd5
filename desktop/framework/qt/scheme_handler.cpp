/*
 * Answers the web engine's requests for the application's own scheme. The scheme must be
 * registered first; each request then passes the host and method check, is compared with the two
 * script paths and only after that goes to the asset table. HTML gets the policy and the script
 * tags inserted before it is sent, other content goes out as served.
 */
#include "desktop/framework/qt/scheme_handler.hpp"

#include <QBuffer>
#include <QFile>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "desktop/framework/origin.hpp"
#include "desktop/framework/page_html.hpp"

namespace zantrove::framework {

namespace {

// A resource that cannot be opened ends the process through qFatal, so a handler never exists
// without its two scripts.
QByteArray read_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) qFatal("missing built-in resource %s", qPrintable(path));
    return file.readAll();
}

void reply(QWebEngineUrlRequestJob* job, const QByteArray& content_type, QByteArray bytes) {
    // The engine still reads the buffer after this function has returned, so the job is its parent
    // and deletes it.
    auto* buffer = new QBuffer(job);
    buffer->setData(std::move(bytes));
    buffer->open(QIODevice::ReadOnly);
    job->reply(content_type, buffer);
}

}  // namespace

void register_page_scheme() {
    QWebEngineUrlScheme scheme(QByteArray(kScheme.data(), kScheme.size()));
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// The asset table is held by reference and must outlive the handler; both scripts are read once,
// here.
SchemeHandler::SchemeHandler(const AssetTable& assets, std::string policy, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      assets_(assets),
      policy_(std::move(policy)),
      channel_script_(read_resource(":/qtwebchannel/qwebchannel.js")),
      bridge_script_(read_resource(":/zantrove/bridge.js")) {}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(kHost.data(), kHost.size()) || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // The path stays percent-encoded: a space in a file name reaches the asset lookup as %20.
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    if (path == QByteArray(kChannelScriptPath.data(), kChannelScriptPath.size())) {
        reply(job, "text/javascript", channel_script_);
        return;
    }
    if (path == QByteArray(kBridgeScriptPath.data(), kBridgeScriptPath.size())) {
        reply(job, "text/javascript", bridge_script_);
        return;
    }
    auto served = serve_asset(assets_, std::string_view(path.constData(), path.size()), policy_);
    if (!served) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (served->content_type == "text/html") {
        // Qt's scheme replies carry no headers, so the policy travels in the document itself, ahead of every
        // script; the bridge scripts follow it and load from this origin like the page's own.
        std::string head;
        if (served->policy) head += policy_meta(*served->policy);
        // Plain script tags run in document order, so the channel script has finished before the
        // bridge script starts.
        head += "<script src=\"" + std::string(kChannelScriptPath) + "\"></script>";
        head += "<script src=\"" + std::string(kBridgeScriptPath) + "\"></script>";
        served->bytes = insert_at_head_start(served->bytes, head);
    }
    reply(job, QByteArray::fromStdString(served->content_type), QByteArray::fromStdString(served->bytes));
}

}  // namespace zantrove::framework
