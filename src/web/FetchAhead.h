#pragma once
// Fetches pages one after another on a thread of its own, so the next pages
// travel over the network while the caller parses and stores the current
// one. start(url) queues a fetch; take() waits for the oldest one and hands
// its page over, so pages come back in the order they were asked for. The
// fetch function is never run on two threads at once, so it may use the
// caller's HTTP client as long as the caller leaves that client alone while
// fetches are pending.

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class FetchAhead {
public:
    // Fetches url and returns the page. `abandoned` turns true when the
    // caller gives the page up; the fetch should then end soon (see
    // HttpClient::setAbandonFlag()).
    using FetchFn = std::function<QString(const QString &url, const std::atomic<bool> &abandoned)>;

    explicit FetchAhead(FetchFn fetch);
    // Abandons what is pending and waits for a fetch in flight to end.
    ~FetchAhead();
    FetchAhead(const FetchAhead &) = delete;
    FetchAhead &operator=(const FetchAhead &) = delete;

    // Queues a fetch of url behind those pending.
    void start(const QString &url);
    // Fetches started and not yet taken.
    int pending() const;
    // Waits for the oldest pending fetch and returns its page; an error that
    // escaped the fetch function is thrown here. Empty when none is pending.
    QString take();
    // Gives up every pending fetch and waits until the one in flight, if
    // any, has ended.
    void abandon();

private:
    struct Fetch {
        QString url;
        bool done = false;
        QString page;
        std::exception_ptr error;
    };

    void run();

    FetchFn m_fetch;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Fetch> m_fetches; // in the order asked for
    bool m_inFlight = false;
    bool m_quit = false;
    std::atomic<bool> m_abandoned{false};
    std::thread m_thread;
};
