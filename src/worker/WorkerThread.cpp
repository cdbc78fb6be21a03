/*
 * run() wraps execute(): an exception that escapes it is logged and its text stored under a mutex,
 * so failure() can read it from another thread.
 */
#include "worker/WorkerThread.h"

#include <QMutexLocker>

#include <exception>

Q_LOGGING_CATEGORY(lcWorkers, "brindlevoxtar.workers")

QString WorkerThread::failure() const
{
    QMutexLocker lock(&m_failureLock);
    return m_failure;
}

void WorkerThread::run()
{
    QString failure;
    try {
        execute();
        // A normal end leaves the failure text empty.
        return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    qCWarning(lcWorkers) << metaObject()->className() << "ended by an error:" << failure;
    QMutexLocker lock(&m_failureLock);
    m_failure = failure;
}
