#include "app/Application.h"

#include "app/QuitOnSignals.h"
#include "app/ShopWindows.h"
#include "app/TFmMain.h"
#include "worker/LocalTimeZone.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLoggingCategory>

#include <chrono>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcApp, "brindlevoxtar.app")
// Start-up marks, off unless asked for (QT_LOGGING_RULES=
// "brindlevoxtar.startup.info=true"): what the start-up benchmark reads.
Q_LOGGING_CATEGORY(lcStartup, "brindlevoxtar.startup", QtWarningMsg)

namespace {

// Notes the window's first paint: the moment the seller sees it.
class FirstPaintMark : public QObject {
public:
    explicit FirstPaintMark(const QElapsedTimer &since) : m_since(since) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            qCInfo(lcStartup, "window painted %lld ms after start", qint64(m_since.elapsed()));
            watched->removeEventFilter(this);
        }
        return false;
    }

private:
    const QElapsedTimer &m_since;
    bool m_seen = false;
};

} // namespace

int runBrindlevoxtar(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    pinLocalTimeZone();
    // Chromium refuses to start its sandbox for root; only then is it off.
    const bool root = geteuid() == 0;
    if (root)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindlevoxtar"));
    // The desktop entry the install puts in the menu: desktops match the
    // window to it (and so to its icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("brindlevoxtar"));
    if (root)
        qCInfo(lcApp) << "running as root: the browser's sandbox is turned off";

    qCInfo(lcStartup, "application made %lld ms after start", qint64(sinceStart.elapsed()));
    // A window for every shop; the first is shown.
    ShopWindows shops;
    shops.start();
    qCInfo(lcStartup, "window made %lld ms after start", qint64(sinceStart.elapsed()));
    FirstPaintMark firstPaint(sinceStart);
    if (lcStartup().isInfoEnabled())
        shops.currentWindow()->installEventFilter(&firstPaint);
    shops.show();
    // A signal closes the window like the seller would, so the same orderly
    // end follows.
    QuitOnSignals quitOnSignals([&shops](int signal) {
        qCInfo(lcApp) << "signal" << signal << "received: closing";
        shops.currentWindow()->close();
        QCoreApplication::quit();
    });
    const int rc = app.exec();
    // Long enough for a job to notice its stop and drop a request on the way.
    if (!shops.stopWorkers(std::chrono::seconds(5)))
        qCWarning(lcApp) << "a worker did not stop within 5 s; the program ends without it";
    shops.closeAll();
    return rc;
}

int endRun(TFmMain *window, int rc)
{
    // Long enough for a job to notice its stop and drop a request on the way.
    constexpr std::chrono::seconds kStopBound{5};
    if (window->stopWorkers(kStopBound)) {
        delete window;
        return rc;
    }
    qCWarning(lcApp) << "a worker did not stop within" << kStopBound.count() << "s; the program ends without it";
    window->closeBrowser();
    return rc;
}
