/*
 * Checks that DbusNotifier sends a notification over D-Bus and turns a refusal or an absent
 * service into an Error. The suite starts a private bus daemon, and a test that needs a service
 * puts FakeNotifications on that bus from a second thread. show() then makes a real call through
 * the daemon, the fake records it, and the test reads the record under the fake's mutex. The bus
 * address must be in the environment before the first use of the session bus.
 */
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "desktop/framework/qt/notifier_dbus.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove::framework {
namespace {

// A stand-in for the desktop's notification service, on a bus connection and a thread of its own.
class FakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // The arguments of one Notify call, without the hints map, which is not recorded.
    struct Call {
        QString app_name;
        uint replaces_id = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        int timeout = 0;
    };

    // Guards `calls`, which the fake's thread fills and the test's thread reads.
    std::mutex mutex;
    std::vector<Call> calls;
    // Set this before show(): Notify looks at it when a call arrives.
    bool refuse = false;

public Q_SLOTS:
    // The name and parameter types make up the D-Bus method's signature, so they must stay those
    // of the notification interface.
    uint Notify(const QString& app_name, uint replaces_id, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap&, int timeout) {
        std::lock_guard lock(mutex);
        calls.push_back({app_name, replaces_id, icon, summary, body, actions, timeout});
        // Once an error reply is sent, Qt ignores the slot's return value, so the 7 below reaches
        // the caller only when the call is accepted.
        if (refuse) sendErrorReply(QDBusError::AccessDenied, "notifications are switched off");
        return 7;
    }
};

class NotifierTest : public ::testing::Test {
protected:
    // A session bus of this test program's own, so tests running at once do not meet on one bus.
    static void SetUpTestSuite() {
        // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so
        // both must outlast this function.
        static int argc = 1;
        static char name[] = "framework_qt_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        bus_daemon_ = new QProcess;
        // --print-address=1 writes the bus address to standard output, where it is read below;
        // --nofork keeps the daemon a child that can be killed at the end.
        bus_daemon_->start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        ASSERT_TRUE(bus_daemon_->waitForReadyRead(10000)) << "dbus-daemon did not start";
        // Qt opens the session bus connection on first use and keeps it, so a later change of the
        // address would have no effect. trimmed() drops the line break.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus_daemon_->readLine().trimmed());
    }

    static void TearDownTestSuite() {
        bus_daemon_->kill();
        bus_daemon_->waitForFinished();
        delete bus_daemon_;
    }

    void SetUp() override { ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()); }

    void TearDown() override {
        // Tests that did not call start_fake() have nothing to take down.
        if (!thread_) return;
        QMetaObject::invokeMethod(
            fake_.get(),
            [] {
                // Looks up the connection that start_fake() opened under this name. Giving the
                // service name back lets the next test start without a service.
                auto bus = QDBusConnection("fake-notifications");
                bus.unregisterObject("/org/freedesktop/Notifications");
                bus.unregisterService("org.freedesktop.Notifications");
            },
            Qt::BlockingQueuedConnection);
        // The fake belongs to the other thread, so it is deleted there: release() gives up
        // ownership here, and Qt carries out the pending deletion before that thread has finished.
        fake_.release()->deleteLater();
        thread_->quit();
        thread_->wait();
        QDBusConnection::disconnectFromBus("fake-notifications");
    }

    // Returns once the fake can be called. Use it at most once in a test, since it replaces the
    // thread and the fake that TearDown() takes down.
    FakeNotifications& start_fake() {
        thread_ = std::make_unique<QThread>();
        thread_->start();
        fake_ = std::make_unique<FakeNotifications>();
        // Slots of the fake now run on its own thread, so it can answer while the test's thread
        // waits in show().
        fake_->moveToThread(thread_.get());
        bool registered = false;
        // The blocking call runs the lambda on the fake's thread and waits for it, which keeps the
        // captured local `registered` valid and gives its result before the check below.
        QMetaObject::invokeMethod(
            fake_.get(),
            [this, &registered] {
                // A connection apart from the notifier's sessionBus(), so calls pass through the
                // daemon as they would between two programs.
                auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notifications");
                registered = bus.registerObject("/org/freedesktop/Notifications", fake_.get(),
                                                QDBusConnection::ExportAllSlots) &&
                             bus.registerService("org.freedesktop.Notifications");
            },
            Qt::BlockingQueuedConnection);
        EXPECT_TRUE(registered);
        return *fake_;
    }

    static inline QProcess* bus_daemon_ = nullptr;
    std::unique_ptr<QThread> thread_;
    std::unique_ptr<FakeNotifications> fake_;
};

TEST_F(NotifierTest, SendsTheNotificationToTheService) {
    auto& fake = start_fake();
    DbusNotifier notifier("Zantrove");
    notifier.show("Update ready", "Restart to update to 0.15.0");
    std::lock_guard lock(fake.mutex);
    ASSERT_EQ(fake.calls.size(), 1u);
    const auto& call = fake.calls[0];
    EXPECT_EQ(call.app_name, "Zantrove");
    EXPECT_EQ(call.replaces_id, 0u);
    EXPECT_EQ(call.summary, "Update ready");
    EXPECT_EQ(call.body, "Restart to update to 0.15.0");
    EXPECT_TRUE(call.actions.isEmpty());
    // -1 leaves it to the service how long the notification is shown.
    EXPECT_EQ(call.timeout, -1);
}

TEST_F(NotifierTest, AServiceThatRefusesIsAFailure) {
    auto& fake = start_fake();
    fake.refuse = true;
    DbusNotifier notifier("Zantrove");
    try {
        notifier.show("t", "b");
        FAIL() << "show succeeded";
    } catch (const Error& error) {
        // The service's own error text must stay in the chain as the cause, after the notifier's
        // message.
        EXPECT_EQ(render_chain(error), "The desktop notification could not be shown.: notifications are switched off");
    }
}

TEST_F(NotifierTest, NoServiceIsAFailure) {
    // Makes sure of the precondition: a service left over from another test would let show()
    // succeed.
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications"));
    DbusNotifier notifier("Zantrove");
    try {
        notifier.show("t", "b");
        FAIL() << "show succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), "The desktop notification could not be shown.");
        EXPECT_TRUE(error.cause());
    }
}

}  // namespace
}  // namespace zantrove::framework

#include "notifier_test.moc"
