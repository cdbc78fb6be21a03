#pragma once
// Runs one page fetch at a time on a thread of its own, so the next page
// travels over the network while the caller parses and stores the current
// one. start(url) begins a fetch; take() waits for it and hands the page
// over. The fetch function is never run on two threads at once, so it may
// use the caller's HTTP client as long as the caller leaves that client
// alone between start() and take() / abandon().

#include <QString>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class FetchAhead {
public:
    // Fetches url and returns the page. `abandoned` turns true when the
    // caller gives the page up; the fetch should then end soon (see
    // HttpClient::setAbandonFlag()).
    using FetchFn = std::function<QString(const QString &url, const std::atomic<bool> &abandoned)>;

    explicit FetchAhead(FetchFn fetch);
    // Abandons a fetch in flight and waits for it to end.
    ~FetchAhead();
    FetchAhead(const FetchAhead &) = delete;
    FetchAhead &operator=(const FetchAhead &) = delete;

    // Begins fetching url. A fetch started earlier and not taken is
    // abandoned first.
    void start(const QString &url);
    // Whether a fetch was started and not yet taken or abandoned.
    bool pending() const { return m_pending; }
    // Waits for the fetch started last and returns its page; an error that
    // escaped the fetch function is thrown here. Empty when none is pending.
    QString take();
    // Gives up the fetch in flight, if any, and waits until it has ended.
    void abandon();

private:
    void run();

    FetchFn m_fetch;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::optional<QString> m_url;  // handed to the thread, not yet begun
    std::optional<QString> m_page; // the finished fetch's page
    std::exception_ptr m_error;
    bool m_busy = false;
    bool m_quit = false;
    bool m_pending = false; // caller side only
    std::atomic<bool> m_abandoned{false};
    std::thread m_thread;
};
