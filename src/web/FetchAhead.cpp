#include "web/FetchAhead.h"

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
    if (m_pending)
        abandon();
    {
        std::lock_guard lock(m_lock);
        m_abandoned = false;
        m_page.reset();
        m_error = nullptr;
        m_url = url;
        m_busy = true;
    }
    m_pending = true;
    m_changed.notify_all();
}

QString FetchAhead::take()
{
    if (!m_pending)
        return {};
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return !m_busy; });
    m_pending = false;
    if (m_error)
        std::rethrow_exception(std::exchange(m_error, nullptr));
    QString page = m_page.value_or(QString());
    m_page.reset();
    return page;
}

void FetchAhead::abandon()
{
    if (!m_pending)
        return;
    m_abandoned = true;
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return !m_busy; });
    m_pending = false;
    m_page.reset();
    m_error = nullptr;
}

void FetchAhead::run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || m_url.has_value(); });
        if (m_quit)
            return;
        const QString url = *std::exchange(m_url, std::nullopt);
        lock.unlock();
        std::optional<QString> page;
        std::exception_ptr error;
        try {
            page = m_fetch(url, m_abandoned);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        m_page = std::move(page);
        m_error = error;
        m_busy = false;
        m_changed.notify_all();
    }
}
