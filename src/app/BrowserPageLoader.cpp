/*
 * Serves page requests one at a time through a single reused browser page. load queues a request;
 * startNext takes the head, connects the page's loadFinished for it and starts the time-out;
 * finish answers it and moves on to the next. A generation counter is raised on every start,
 * finish and close, and each callback captures it. A callback whose number no longer matches is
 * ignored, so a late load report, HTML callback or time-out cannot answer any request but its own.
 */
#include "app/BrowserPageLoader.h"

#include "session/BrowserSession.h"
#include "web/BrowserFetch.h"

#include <QUrl>
#include <QWebEnginePage>

BrowserPageLoader::BrowserPageLoader(BrowserSession *browser, QObject *parent)
    : QObject(parent), m_browser(browser)
{
    m_timeout.setSingleShot(true);
    // Default of 60 s; setTimeout changes it.
    m_timeout.setInterval(60000);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        // The stopped load would still report its end later; a fresh page
        // for the next request keeps that report from answering it.
        if (m_page) {
            m_page->disconnect(this);
            m_page->triggerAction(QWebEnginePage::Stop);
            m_page->deleteLater();
            m_page = nullptr;
        }
        // Passing the current generation always matches, so this ends the request in flight; with
        // none in flight, finish returns.
        finish(m_generation, QString());
    });
}

void BrowserPageLoader::load(BrowserFetch *request)
{
    if (m_closed) {
        request->answer(QString());
        return;
    }
    m_queue.enqueue(request);
    // With a request in flight, finish's startNext picks this one up later.
    if (!m_current)
        startNext();
}

void BrowserPageLoader::close()
{
    m_closed = true;
    m_timeout.stop();
    if (m_page) {
        m_page->disconnect(this);
        m_page->triggerAction(QWebEnginePage::Stop);
    }
    QList<BrowserFetch *> waiting(m_queue.cbegin(), m_queue.cend());
    m_queue.clear();
    if (m_current)
        waiting.prepend(m_current);
    m_current = nullptr;
    // Raised so an HTML callback still on its way finds no match and is dropped.
    ++m_generation;
    for (BrowserFetch *request : waiting)
        request->answer(QString());
}

void BrowserPageLoader::startNext()
{
    if (m_queue.isEmpty())
        return;
    m_current = m_queue.dequeue();
    const quint64 generation = ++m_generation;
    // Made on first use and reused; after a time-out deleted it, a new one is made here.
    if (!m_page) {
        m_page = m_browser->newPage(this);
    }
    // One connection per request, so a late signal of an earlier load
    // cannot answer a later request.
    m_page->disconnect(this);
    connect(m_page, &QWebEnginePage::loadFinished, this, [this, generation](bool ok) {
        if (generation != m_generation || !m_current)
            return;
        if (!ok) {
            finish(generation, QString());
            return;
        }
        // toHtml answers later; by then a time-out or close may have raised the generation, and
        // finish then drops it.
        m_page->toHtml([this, generation](const QString &html) { finish(generation, html); });
    });
    m_timeout.start();
    m_page->load(QUrl(m_current->codeUrl()));
}

void BrowserPageLoader::finish(quint64 generation, const QString &html)
{
    if (generation != m_generation || !m_current)
        return;
    m_timeout.stop();
    BrowserFetch *done = m_current;
    m_current = nullptr;
    // Raised before the answer, so later signals of this load cannot match.
    ++m_generation;
    done->answer(html);
    startNext();
}
