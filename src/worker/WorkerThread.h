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

    // Asks the thread to end as soon as it can: the running job stops at
    // its next check and a request on the way is abandoned. The window
    // asks this of every worker when the program closes.
    virtual void requestStop() { m_stopRequested = true; }
    // Set by requestStop(); a worker without a stop flag of its own hands
    // this to its HTTP client as the abandon flag.
    const std::atomic<bool> &stopRequested() const { return m_stopRequested; }

protected:
    virtual void execute() = 0;

private:
    void run() final;

    std::atomic<bool> m_stopRequested{false};
    mutable QMutex m_failureLock;
    QString m_failure;
};
