#include "worker/PageDump.h"

#include "store/PrivateFile.h"
#include "web/TBTools.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <unistd.h>

QByteArray PageDump::withCrLfLines(QByteArrayView text)
{
    // At most two bytes out for each byte in, plus the final line end;
    // written through a pointer, as a page has a thousand lines or more.
    QByteArray out(text.size() * 2 + 2, Qt::Uninitialized);
    char *o = out.data();
    const char *p = text.data();
    const char *const end = p + text.size();
    // The next CR and LF at or after p, found with memchr and looked for
    // again only once passed: a page is one long scan, not one per byte.
    const auto find = [end](const char *from, char c) {
        const void *hit = from < end ? std::memchr(from, c, size_t(end - from)) : nullptr;
        return hit ? static_cast<const char *>(hit) : end;
    };
    const char *nextCr = find(p, '\r');
    const char *nextLf = find(p, '\n');
    while (p < end) {
        if (nextCr < p)
            nextCr = find(p, '\r');
        if (nextLf < p)
            nextLf = find(p, '\n');
        const char *lineEnd = std::min(nextCr, nextLf);
        std::memcpy(o, p, size_t(lineEnd - p));
        o += lineEnd - p;
        *o++ = '\r';
        *o++ = '\n';
        if (lineEnd < end && *lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n')
            ++lineEnd;
        p = lineEnd + 1;
    }
    out.truncate(o - out.constData());
    return out;
}

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

void PageDump::save(const QString &fileName, const QString &html) const noexcept
{
    try {
        if (m_logDir.isEmpty() || fileName.isEmpty() || fileName.contains(QLatin1Char('/')))
            return;
        // Dumps are for a person to read: the system's charset, which Qt
        // takes to be UTF-8 on this platform. Line ends are bytes below 0x80
        // and never part of a longer UTF-8 sequence.
        // No dump keeps a form token or a cookie a reply set.
        const QByteArray bytes =
            withCrLfLines(tbtools::withoutSetCookieValues(tbtools::withoutFormTokens(html)).toUtf8());
        // Written over the old dump in place, then cut to its length:
        // a new file renamed into place cost four times as much, and a file
        // emptied first is written out to disk at once by the file system.
        // One dump at a time, so that of two dumps of one name the later is
        // the whole file. No sync to disk: a dump is written for every page
        // read, and losing the last one in a power cut costs nothing.
        static std::mutex writing;
        const std::lock_guard<std::mutex> lock(writing);
        // The seller's own pages (and a failed read's reply headers): for
        // the seller's eyes only, also a dump left by an older version.
        const int fd = store::openPrivateFileInPlace(m_logDir + fileName);
        if (fd < 0)
            return;
        if (!writeAll(fd, bytes) || ::ftruncate(fd, off_t(bytes.size())) != 0) {
            // Neither the old nor the new page: better no dump than a
            // mixture of both.
            [[maybe_unused]] const int emptied = ::ftruncate(fd, 0);
        }
        ::close(fd);
    } catch (...) {
        // A dump is a convenience; nothing may reach the caller.
    }
}

LatestPageDump::LatestPageDump(const PageDump &dump, QString fileName, Clock::duration gap)
    : m_dump(dump), m_fileName(std::move(fileName)), m_gap(gap)
{
}

LatestPageDump::~LatestPageDump() { flush(); }

void LatestPageDump::offer(const QString &html)
{
    if (m_lastWrite && Clock::now() - *m_lastWrite < m_gap)
        m_held = html;
    else
        write(html);
}

void LatestPageDump::saveNow(const QString &html) { write(html); }

void LatestPageDump::flush()
{
    if (std::optional<QString> held = std::exchange(m_held, std::nullopt))
        write(*held);
}

void LatestPageDump::write(const QString &html)
{
    m_held.reset();
    m_dump.save(m_fileName, html);
    m_lastWrite = Clock::now();
}
