// Balloons on a desktop without a system tray go to the desktop's
// notification service: checked against a small service on a session bus
// (a real dbus-daemon) of the test's own.

#include "app/DesktopNotifications.h"
#include "app/TFmMain.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <thread>

using testsupport::waitFor;

namespace {

struct Notice {
    QString app, icon, summary, body;
    QVariantMap hints;
    int timeoutMs = 0;
};

// What a desktop's notification service is to the program: it takes Notify
// calls and answers with an ID. This one records them.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Notice> notices;

public Q_SLOTS:
    uint Notify(const QString &app, uint replacesId, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeoutMs)
    {
        Q_UNUSED(replacesId);
        Q_UNUSED(actions);
        notices.append({app, icon, summary, body, hints, timeoutMs});
        return uint(notices.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

class NotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "needs dbus-daemon (package dbus-daemon, installed by scripts/deps.sh)";
        // A bus of the test's own: the daemon prints its address when it
        // takes connections.
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus.waitForStarted(10000)) << qPrintable(bus.errorString());
        QByteArray address;
        const QDeadlineTimer up(10000);
        while (!address.contains('\n') && !up.hasExpired() && bus.state() == QProcess::Running) {
            bus.waitForReadyRead(200);
            address += bus.readAllStandardOutput();
        }
        ASSERT_TRUE(address.contains('\n')) << bus.readAllStandardError().constData();
        const QString where = QString::fromUtf8(address.trimmed());

        QDBusConnection serviceSide = QDBusConnection::connectToBus(where, QStringLiteral("notification-service"));
        ASSERT_TRUE(serviceSide.isConnected()) << qPrintable(serviceSide.lastError().message());
        ASSERT_TRUE(serviceSide.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                               QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(serviceSide.registerService(QStringLiteral("org.freedesktop.Notifications")));
        programSide = QDBusConnection::connectToBus(where, QStringLiteral("program"));
        ASSERT_TRUE(programSide.isConnected());

        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<TFmMain>(dir.path(), [](const QString &) {});
        window->notifications().useBus(programSide);
    }

    void TearDown() override
    {
        window.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
        if (bus.state() != QProcess::NotRunning) {
            bus.terminate();
            bus.waitForFinished(5000);
        }
    }

    QProcess bus;
    NotificationService service;
    QDBusConnection programSide{QStringLiteral("none")};
    QTemporaryDir dir;
    std::unique_ptr<TFmMain> window;
};

} // namespace

TEST_F(NotificationsTest, WithoutATrayBalloonsReachTheDesktopsNotificationService)
{
    window->setTrayAvailable(false);
    // A worker's balloon (the rating summary), handed over from its thread,
    // and a time of 0 that stands for the balloon's 5000 ms.
    std::thread worker([&] {
        window->ShowTrayIcoBalloon(QStringLiteral("亲爱的 sim_shop"), QStringLiteral("本次共评价了3个交易 <b>&"), 0);
    });
    const bool arrived = waitFor([&] { return !service.notices.isEmpty(); }, 10000);
    worker.join();
    ASSERT_TRUE(arrived);
    window->ShowTrayIcoBalloon(QStringLiteral("亲爱的 sim_shop"), QStringLiteral("second"), 8000);
    ASSERT_TRUE(waitFor([&] { return service.notices.size() == 2; }, 10000));

    const Notice &first = service.notices[0];
    EXPECT_EQ(first.summary, QStringLiteral("亲爱的 sim_shop"));
    // Bodies may be read as markup; the text stays text.
    EXPECT_EQ(first.body, QStringLiteral("本次共评价了3个交易 &lt;b&gt;&amp;"));
    EXPECT_EQ(first.timeoutMs, 5000);
    EXPECT_EQ(first.app, QStringLiteral("Brindlevoxtar"));
    EXPECT_EQ(first.icon, QStringLiteral("brindlevoxtar"));
    EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("brindlevoxtar"));
    EXPECT_EQ(service.notices[1].body, QStringLiteral("second"));
    EXPECT_EQ(service.notices[1].timeoutMs, 8000);
}

TEST_F(NotificationsTest, WithATrayTheBalloonIsTheOnlyNotice)
{
    window->setTrayAvailable(true);
    window->ShowTrayIcoBalloon(QStringLiteral("亲爱的 sim_shop"), QStringLiteral("at the tray"), 0);
    // Then one without the tray: it is the first the service hears of.
    window->setTrayAvailable(false);
    window->ShowTrayIcoBalloon(QStringLiteral("亲爱的 sim_shop"), QStringLiteral("by the service"), 0);
    ASSERT_TRUE(waitFor([&] { return !service.notices.isEmpty(); }, 10000));
    QThread::msleep(200);
    QCoreApplication::processEvents();
    ASSERT_EQ(service.notices.size(), 1);
    EXPECT_EQ(service.notices[0].body, QStringLiteral("by the service"));
}

#include "notifications_test.moc"
