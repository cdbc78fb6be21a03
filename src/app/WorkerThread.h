#pragma once
#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

Q_DECLARE_LOGGING_CATEGORY(lcWorkers)

// Base of every worker thread. An error that escapes a job ends the run but
// never the process: run() catches it, keeps its text for diagnostics and
// returns, so the window's end notification (QThread::finished, delivered
// queued on the UI thread) always follows.
class WorkerThread : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

    // Text of the error that ended the run, empty when it ended normally.
    QString failure() const;

protected:
    virtual void execute() = 0;

private:
    void run() final;

    mutable QMutex m_failureLock;
    QString m_failure;
};
