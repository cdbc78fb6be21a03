#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtGlobal>

namespace testsupport {

QString fixturesDir() { return qEnvironmentVariable("BV_FIXTURES"); }
QString sourceDir() { return qEnvironmentVariable("BV_SOURCE_DIR"); }

bool waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake; // wakes the loop regularly so the deadline is seen
    wake.start(20);
    while (!pred()) {
        if (clock.hasExpired(timeoutMs))
            return pred();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace testsupport
