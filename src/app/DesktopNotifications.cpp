/*
 * Sends one Notify call per notice on the stored D-Bus connection without blocking. The call is
 * built in the freedesktop argument order and sent asynchronously. A watcher logs any error reply
 * and then frees itself.
 */
#include "app/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QStringList>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcNotify, "brindlevoxtar.notifications")

DesktopNotifications::DesktopNotifications(const QDBusConnection &bus) : m_bus(bus) {}

bool DesktopNotifications::notify(const QString &title, const QString &body, int timeoutMs)
{
    if (!m_bus.isConnected()) {
        qCInfo(lcNotify) << "no session bus: the notice is not shown";
        return false;
    }
    // Notify's arguments in order: application name, id to replace (0 asks for a new notice),
    // icon, summary, body, actions (none), hints, and expiry in milliseconds.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The desktop entry and icon the install puts in place name the sender.
    const QString program = QStringLiteral("brindlevoxtar");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), program);
    // Services may read the body as markup; text from pages (an account
    // name, say) must stay text.
    call << QStringLiteral("Brindlevoxtar") << uint(0) << program << title << body.toHtmlEscaped() << QStringList()
         << hints << qint32(timeoutMs);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    // The watcher has no parent; this lambda runs once, when the reply or error arrives, and frees
    // it with deleteLater.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError())
            qCWarning(lcNotify) << "the notification service did not take the notice:" << reply.error().message();
        w->deleteLater();
    });
    return true;
}
