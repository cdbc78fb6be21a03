#include "app/PageDump.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

QByteArray PageDump::withCrLfLines(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 32 + 2);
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
        out.append(p, lineEnd - p);
        out.append("\r\n", 2);
        if (lineEnd < end && *lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n')
            ++lineEnd;
        p = lineEnd + 1;
    }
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
        const QByteArray bytes = withCrLfLines(html.toUtf8());
        // A new file renamed into place, so a reader never sees half a dump;
        // no sync to disk, since a dump is written for every page read and
        // losing the last one in a power cut costs nothing.
        const QByteArray path = QFile::encodeName(m_logDir + fileName);
        // One temporary name per thread: two workers may dump the same name.
        const QByteArray temp =
            path + ".part" + QByteArray::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16);
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        const bool written = writeAll(fd, bytes);
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            ::unlink(temp.constData());
            return;
        }
        // The old dump is removed first: renaming over an existing file
        // makes the file system write the new one out at once, which for a
        // dump per list page cost more than reading the page.
        ::unlink(path.constData());
        if (std::rename(temp.constData(), path.constData()) != 0)
            ::unlink(temp.constData());
    } catch (...) {
        // A dump is a convenience; nothing may reach the caller.
    }
}
