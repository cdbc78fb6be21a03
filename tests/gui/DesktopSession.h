#pragma once
// A desktop of the test's own: an X server (Xvfb) on a display it picks
// itself, with a window manager (openbox) on it, as a seller's Linux desktop
// has one. The GUI tests otherwise run on Qt's offscreen platform, where no
// window manager decides a window's state or place; tests that are about
// exactly that run this test program again on such a desktop (runTests).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

namespace guitest {

class DesktopSession {
public:
    struct Options {
        QSize screen{1600, 900};
        int dpi = 96;
    };

    // The programs a desktop needs that this machine lacks (scripts/deps.sh
    // installs them), by name; empty when all are there.
    static QStringList missingPrograms()
    {
        QStringList missing;
        for (const char *program : {"Xvfb", "openbox", "xprop"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                missing.append(QString::fromLatin1(program));
        return missing;
    }

    DesktopSession() = default;
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;
    ~DesktopSession() { stop(); }

    // Starts the server (it names a free display itself) and the window
    // manager, and waits until the manager has taken the screen.
    bool start(const Options &options, QString *error)
    {
        const QString screen = QStringLiteral("%1x%2x24").arg(options.screen.width()).arg(options.screen.height());
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                               QStringLiteral("0"), screen, QStringLiteral("-dpi"),
                                               QString::number(options.dpi), QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp")});
        if (!m_server.waitForStarted(10000))
            return fail(error, QStringLiteral("Xvfb did not start: ") + m_server.errorString());
        // With -displayfd the server writes its display number once it takes
        // connections.
        QByteArray number;
        const QDeadlineTimer serverUp(20000);
        while (!number.contains('\n') && !serverUp.hasExpired() && m_server.state() == QProcess::Running) {
            m_server.waitForReadyRead(200);
            number += m_server.readAllStandardOutput();
        }
        if (!number.contains('\n'))
            return fail(error, QStringLiteral("Xvfb named no display: ") + QString::fromLocal8Bit(m_server.readAllStandardError()));
        m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

        m_manager.setProcessEnvironment(environment());
        m_manager.start(QStringLiteral("openbox"), {});
        if (!m_manager.waitForStarted(10000))
            return fail(error, QStringLiteral("openbox did not start: ") + m_manager.errorString());
        // Several desktops start at once under the sanitizers: give openbox time.
        const QDeadlineTimer managerUp(60000);
        while (!rootProperty(QStringLiteral("_NET_SUPPORTING_WM_CHECK")).contains(QStringLiteral("window id"))) {
            if (managerUp.hasExpired() || m_manager.state() != QProcess::Running)
                return fail(error, QStringLiteral("openbox did not take the screen: ") +
                                       QString::fromLocal8Bit(m_manager.readAllStandardError()));
            QThread::msleep(50);
        }
        return true;
    }

    void stop()
    {
        for (QProcess *p : {&m_manager, &m_server}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QString display() const { return m_display; }

    // The environment of a program on this desktop, on Qt's X11 platform.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    // `xprop -root NAME` on this desktop, as text.
    QString rootProperty(const QString &name) const { return xprop(m_display, {QStringLiteral("-root"), name}); }
    // `xprop -id WINDOW NAME` on a display (a program on this desktop finds
    // its own in DISPLAY), as text.
    static QString windowProperty(const QString &display, quintptr window, const QString &name)
    {
        return xprop(display, {QStringLiteral("-id"), QString::number(window), name});
    }

    // Runs the named tests of this test program on this desktop (they are
    // DISABLED_ ones, so that the program's own run on the offscreen platform
    // leaves them out), with `extra` added to the environment. Returns the
    // exit code (-1 when it did not end in time); `output` gets what it wrote.
    int runTests(const QString &filter, const QProcessEnvironment &extra, QString *output, int timeoutMs) const
    {
        QProcess child;
        QProcessEnvironment env = environment();
        env.insert(extra);
        // Under AddressSanitizer: on a real X display libdbus and the xcb
        // platform plugin keep allocations for the life of the process, some
        // from a plugin already unloaded at exit, which no suppression by
        // library name can catch. The offscreen runs check our code for leaks.
        if (env.contains(QStringLiteral("ASAN_OPTIONS")))
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + filter});
        const bool ended = child.waitForStarted(10000) && child.waitForFinished(timeoutMs);
        if (!ended) {
            child.kill();
            child.waitForFinished(5000);
        }
        *output = QString::fromLocal8Bit(child.readAll());
        return ended && child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    }

private:
    static bool fail(QString *error, const QString &why)
    {
        *error = why;
        return false;
    }

    static QString xprop(const QString &display, const QStringList &arguments)
    {
        QProcess p;
        p.start(QStringLiteral("xprop"), QStringList{QStringLiteral("-display"), display} + arguments);
        p.waitForFinished(10000);
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }

    QProcess m_server;
    QProcess m_manager;
    QString m_display;
};

// The environment that has the tests run on a desktop save their
// screenshots into build/screenshots, each file's name ending in `tag`.
inline QProcessEnvironment screenshotEnvironment(const QString &tag)
{
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(shots);
    QProcessEnvironment env;
    env.insert(QStringLiteral("BV_SCREENSHOTS"), shots);
    env.insert(QStringLiteral("BV_SCREENSHOT_TAG"), tag);
    return env;
}

// Runs the tests of this program that `filter` names on a desktop of their
// own with the given screen, and fails the calling test unless they pass.
// The calling test first skips itself on a machine without the desktop's
// programs (BV_SKIP_WITHOUT_DESKTOP).
inline void runOnDesktop(const DesktopSession::Options &screen, const QString &filter,
                         const QProcessEnvironment &extra = {})
{
    DesktopSession desktop;
    QString error;
    ASSERT_TRUE(desktop.start(screen, &error)) << qPrintable(error);
    QString output;
    EXPECT_EQ(desktop.runTests(filter, extra, &output, 240000), 0) << qPrintable(output);
}

} // namespace guitest

// Skips the calling test on a machine that lacks a desktop's programs.
#define BV_SKIP_WITHOUT_DESKTOP()                                                                                  \
    do {                                                                                                           \
        const QStringList missing = guitest::DesktopSession::missingPrograms();                                   \
        if (!missing.isEmpty())                                                                                    \
            GTEST_SKIP() << "needs " << qPrintable(missing.join(QStringLiteral(", ")))                            \
                         << " (scripts/deps.sh installs them)";                                                  \
    } while (false)
