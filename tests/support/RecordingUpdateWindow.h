/*
 * Records each update status and progress line in order, but keeps only the latest position and
 * maximum. Every write and read holds one mutex and readers get copies, so a download worker
 * thread and the test thread can use it at once.
 */
#pragma once
// An UpdateWindow that records what the download worker shows, so the
// worker runs in tests without the window. Thread-safe.

#include "update/UpdateWindow.h"

#include <QMutex>
#include <QStringList>

class RecordingUpdateWindow : public UpdateWindow {
public:
    void showUpdateStatus(const QString &text) override
    {
        QMutexLocker lock(&m_lock);
        m_statuses.append(text);
    }
    void showDownloadProgress(const QString &text, qint64 position, qint64 maximum) override
    {
        QMutexLocker lock(&m_lock);
        m_progress.append(text);
        m_position = position;
        m_maximum = maximum;
    }
    QStringList statuses() const { QMutexLocker lock(&m_lock); return m_statuses; }
    QStringList progress() const { QMutexLocker lock(&m_lock); return m_progress; }
    qint64 position() const { QMutexLocker lock(&m_lock); return m_position; }
    qint64 maximum() const { QMutexLocker lock(&m_lock); return m_maximum; }

private:
    mutable QMutex m_lock;
    QStringList m_statuses;
    QStringList m_progress;
    // Stays -1 until the first progress call, so no progress shown differs from progress at zero.
    qint64 m_position = -1;
    qint64 m_maximum = -1;
};
