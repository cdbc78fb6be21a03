#pragma once
// Fetches pages one after another on a thread of its own, so the next pages
// travel over the network while the caller parses and stores the current
// one. start(url) queues a fetch; take() waits for the oldest one and hands
// its page over, so pages come back in the order they were asked for. The
// fetch function is never run on two threads at once, so it may use the
// caller's HTTP client as long as the caller leaves that client alone while
// fetches are pending.
//
// Page is what a fetch yields: the page text, or a reply still to be
// decoded when the caller would rather do that on its own thread.

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>

template <typename Page>
class FetchAhead {
public:
    // Fetches url and returns the page. `abandoned` turns true when the
    // caller gives the page up; the fetch should then end soon (see
    // HttpClient::setAbandonFlag()).
    using FetchFn = std::function<Page(const QString &url, const std::atomic<bool> &abandoned)>;

    explicit FetchAhead(FetchFn fetch) : m_fetch(std::move(fetch)), m_thread([this] { run(); }) {}

    // Abandons what is pending and waits for a fetch in flight to end.
    ~FetchAhead()
    {
        abandon();
        {
            std::lock_guard lock(m_lock);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    FetchAhead(const FetchAhead &) = delete;
    FetchAhead &operator=(const FetchAhead &) = delete;

    // Queues a fetch of url behind those pending.
    void start(const QString &url)
    {
        {
            std::lock_guard lock(m_lock);
            m_fetches.push_back(Fetch{url, false, {}, nullptr});
        }
        m_changed.notify_all();
    }

    // Fetches started and not yet taken.
    int pending() const
    {
        std::lock_guard lock(m_lock);
        return int(m_fetches.size());
    }

    // Waits for the oldest pending fetch and returns its page; an error that
    // escaped the fetch function is thrown here. Page{} when none is pending.
    Page take()
    {
        std::unique_lock lock(m_lock);
        if (m_fetches.empty())
            return Page{};
        m_changed.wait(lock, [this] { return m_fetches.front().done; });
        Fetch oldest = std::move(m_fetches.front());
        m_fetches.pop_front();
        if (oldest.error)
            std::rethrow_exception(oldest.error);
        return std::move(oldest.page);
    }

    // Gives up every pending fetch and waits until the one in flight, if
    // any, has ended.
    void abandon()
    {
        std::unique_lock lock(m_lock);
        m_abandoned = true;
        m_changed.wait(lock, [this] { return !m_inFlight; });
        m_fetches.clear();
        m_abandoned = false;
        m_changed.notify_all();
    }

private:
    struct Fetch {
        QString url;
        bool done = false;
        Page page;
        std::exception_ptr error;
    };

    void run()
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
            Page page{};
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

    FetchFn m_fetch;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Fetch> m_fetches; // in the order asked for
    bool m_inFlight = false;
    bool m_quit = false;
    std::atomic<bool> m_abandoned{false};
    std::thread m_thread; // last: it starts running in the constructor
};
