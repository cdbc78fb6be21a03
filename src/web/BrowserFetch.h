#pragma once
// One page load that the item worker asks the window's browser to make
// (window message 3015). The worker fills in the address and waits; the
// window loads the page in the logged-in browser and answers with its HTML,
// an empty text meaning the load failed. The window never waits for the
// worker: answer() only stores the page and wakes it.

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <chrono>

class BrowserFetch {
public:
    // Worker side: a new request for url (isPause set).
    void begin(const QString &url);
    QString codeUrl() const;
    // True until the window has answered (the original's isPause).
    bool isPause() const;
    // Blocks until answered or the time-out passed; true when answered.
    bool waitForAnswer(std::chrono::milliseconds timeout);
    // The page of the last answer (CodeHTML); kept between requests.
    QString codeHtml() const;

    // Window side: store the page, clear isPause, wake the worker.
    void answer(const QString &html);

private:
    mutable QMutex m_lock;
    QWaitCondition m_answered;
    QString m_url;
    QString m_html;
    bool m_pause = false;
};
