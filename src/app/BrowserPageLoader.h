#pragma once
// Loads pages for the item worker in a hidden browser page that shares the
// login session, and answers each request with the page's HTML (empty when
// the load failed or took longer than the time-out). Requests are served one
// at a time on the UI thread, which never waits for the worker.

#include <QObject>
#include <QQueue>
#include <QTimer>

class BrowserFetch;
class QWebEnginePage;
class BrowserSession;

class BrowserPageLoader : public QObject {
    Q_OBJECT
public:
    explicit BrowserPageLoader(BrowserSession *browser, QObject *parent = nullptr);

    void load(BrowserFetch *request);
    // The program is closing: the load on the way and every waiting or
    // later request are answered at once as failed, so no worker waits
    // for a browser that is going away.
    void close();
    void setTimeout(int ms) { m_timeout.setInterval(ms); }

private:
    void startNext();
    void finish(quint64 generation, const QString &html);

    BrowserSession *m_browser;
    QWebEnginePage *m_page = nullptr;
    QTimer m_timeout;
    QQueue<BrowserFetch *> m_queue;
    BrowserFetch *m_current = nullptr;
    quint64 m_generation = 0;
    bool m_closed = false;
};
