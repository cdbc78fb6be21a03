#include "app/Application.h"

#include "app/LocalTimeZone.h"
#include "app/TFmMain.h"

#include <QApplication>
#include <QLoggingCategory>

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
    const int rc = app.exec();
    // Closing ends the program at once: workers still running are not
    // waited for (destroying their threads would abort the process).
    if (window->hasRunningWorkers())
        _exit(rc);
    delete window;
    return rc;
}
