#include "web/BrowserFetch.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

void BrowserFetch::begin(const QString &url)
{
    QMutexLocker lock(&m_lock);
    m_url = url;
    m_pause = true;
}

QString BrowserFetch::codeUrl() const
{
    QMutexLocker lock(&m_lock);
    return m_url;
}

bool BrowserFetch::isPause() const
{
    QMutexLocker lock(&m_lock);
    return m_pause;
}

bool BrowserFetch::waitForAnswer(std::chrono::milliseconds timeout)
{
    QMutexLocker lock(&m_lock);
    QDeadlineTimer deadline(timeout);
    while (m_pause) {
        if (!m_answered.wait(&m_lock, deadline))
            return !m_pause;
    }
    return true;
}

QString BrowserFetch::codeHtml() const
{
    QMutexLocker lock(&m_lock);
    return m_html;
}

void BrowserFetch::answer(const QString &html)
{
    QMutexLocker lock(&m_lock);
    m_html = html;
    m_pause = false;
    m_answered.wakeAll();
}
