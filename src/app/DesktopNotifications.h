#pragma once
// Notices for desktops without a system tray (GNOME has none of its own):
// they go to the desktop's notification service, org.freedesktop.Notifications
// on the session bus, which shows them as the tray's balloons would be shown.

#include <QDBusConnection>
#include <QString>

class DesktopNotifications {
public:
    explicit DesktopNotifications(const QDBusConnection &bus = QDBusConnection::sessionBus());

    // Another bus than the session's (tests run a bus of their own).
    void useBus(const QDBusConnection &bus) { m_bus = bus; }

    // Hands the notice to the service and returns at once; the service's
    // answer is not waited for. timeoutMs as the balloon's (> 0). False when
    // there is no session bus to send it on (a failure the service reports
    // later lands in the diagnostics).
    bool notify(const QString &title, const QString &body, int timeoutMs);

private:
    QDBusConnection m_bus;
};
