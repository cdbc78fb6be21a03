#include "web/FetchAhead.h"

#include <utility>

#include <pthread.h>

FetchAhead::FetchAhead(FetchFn fetch) : m_fetch(std::move(fetch)), m_thread([this] { run(); }) {}

FetchAhead::~FetchAhead()
{
    abandon();
    {
        std::lock_guard lock(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void FetchAhead::start(const QString &url)
{
    {
        std::lock_guard lock(m_lock);
        m_fetches.push_back(Fetch{url, false, {}, nullptr});
    }
    m_changed.notify_all();
}

int FetchAhead::pending() const
{
    std::lock_guard lock(m_lock);
    return int(m_fetches.size());
}

QString FetchAhead::take()
{
    std::unique_lock lock(m_lock);
    if (m_fetches.empty())
        return {};
    m_changed.wait(lock, [this] { return m_fetches.front().done; });
    Fetch oldest = std::move(m_fetches.front());
    m_fetches.pop_front();
    if (oldest.error)
        std::rethrow_exception(oldest.error);
    return std::move(oldest.page);
}

void FetchAhead::abandon()
{
    std::unique_lock lock(m_lock);
    m_abandoned = true;
    m_changed.wait(lock, [this] { return !m_inFlight; });
    m_fetches.clear();
    m_abandoned = false;
    m_changed.notify_all();
}

void FetchAhead::run()
{
    // Named for ps, top and debuggers (at most 15 characters).
    pthread_setname_np(pthread_self(), "FetchAhead");
    std::unique_lock lock(m_lock);
    for (;;) {
        // The oldest fetch not yet done is the next one: they run in order.
        auto next = m_fetches.end();
        // Nothing new begins while abandon() is emptying the queue.
        m_changed.wait(lock, [&] {
            if (m_quit)
                return true;
            if (m_abandoned)
                return false;
            next = m_fetches.begin();
            while (next != m_fetches.end() && next->done)
                ++next;
            return next != m_fetches.end();
        });
        if (m_quit)
            return;
        const QString url = next->url;
        m_inFlight = true;
        lock.unlock();
        QString page;
        std::exception_ptr error;
        try {
            page = m_fetch(url, m_abandoned);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        m_inFlight = false;
        // abandon() may have emptied the queue meanwhile; the fetch just
        // ended is then the first of those dropped, and is dropped too.
        if (!m_abandoned && !m_fetches.empty()) {
            auto it = m_fetches.begin();
            while (it->done)
                ++it;
            it->page = std::move(page);
            it->error = error;
            it->done = true;
        }
        m_changed.notify_all();
    }
}
