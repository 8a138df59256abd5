/*
 * Shows a desktop notification through one blocking D-Bus call on the session bus. A missing
 * connection and an invalid reply both end as an Error with the same text, with the D-Bus message
 * in an inner Error.
 */
#include "desktop/framework/qt/notifier_dbus.hpp"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

#include "packages/base/src/error.hpp"

namespace zantrove::framework {

DbusNotifier::DbusNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

void DbusNotifier::show(const std::string& title, const std::string& body) {
    auto failed = [](const QString& reason) {
        return Error("The desktop notification could not be shown.",
                     std::make_exception_ptr(Error(reason.toStdString())));
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) throw failed(bus.lastError().message());
    QDBusInterface service("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", bus);
    // The calling thread waits for the reply; after 5000 ms without one the reply is invalid and
    // show throws.
    service.setTimeout(5000);
    QDBusReply<unsigned> reply =
        service.call("Notify", QString::fromStdString(app_name_), 0u, QString(), QString::fromStdString(title),
                     QString::fromStdString(body), QStringList(), QVariantMap(), -1);
    if (!reply.isValid()) throw failed(reply.error().message());
}

}  // namespace zantrove::framework
