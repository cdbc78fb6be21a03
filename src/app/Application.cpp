#include "app/Application.h"

#include "app/QuitOnSignals.h"
#include "app/TFmMain.h"
#include "worker/LocalTimeZone.h"

#include <QApplication>
#include <QLoggingCategory>

#include <chrono>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcApp, "brindlevoxtar.app")

int runBrindlevoxtar(int argc, char *argv[])
{
    pinLocalTimeZone();
    // Chromium refuses to start its sandbox for root; only then is it off.
    const bool root = geteuid() == 0;
    if (root)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindlevoxtar"));
    if (root)
        qCInfo(lcApp) << "running as root: the browser's sandbox is turned off";

    auto *window = new TFmMain;
    window->show();
    // A signal closes the window like the seller would, so the same orderly
    // end follows.
    QuitOnSignals quitOnSignals([window](int signal) {
        qCInfo(lcApp) << "signal" << signal << "received: closing";
        window->close();
        QCoreApplication::quit();
    });
    return endRun(window, app.exec());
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
