#pragma once

#include <map>
#include <string>

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>

#include "desktop/framework/app.hpp"
#include "desktop/framework/invoke.hpp"
#include "desktop/framework/permissions.hpp"

namespace zantrove::framework {

// The object the page's bridge script talks to over QWebChannel. Every call is answered: with the command's JSON
// result, or with a rejection (a CommandError object, or a text of the framework's own).
class Bridge : public QObject {
    Q_OBJECT

public:
    Bridge(App& app, std::string window_label, QWebEnginePage* page, const PagePermissions& permissions,
           InvokeHandler handler, QObject* parent = nullptr);

    // The answer is a JSON envelope: {"ok": result} or {"err": rejection}; the bridge script unpacks it.
    Q_INVOKABLE QFuture<QString> invoke(const QString& name, const QString& json_args);

    // Sends an event to the page when it listens to it. Main thread only.
    void emit_event(const std::string& event, const std::string& payload_json);

Q_SIGNALS:
    void event(const QString& name, const QString& payload);

private:
    bool from_own_origin() const;
    void run_builtin(const std::string& name, const nlohmann::json& args, const Responder& responder);

    App& app_;
    std::string window_label_;
    QPointer<QWebEnginePage> page_;
    const PagePermissions& permissions_;
    InvokeHandler handler_;
    std::map<long long, std::string> listeners_;
    long long next_listener_ = 1;
};

}  // namespace zantrove::framework
