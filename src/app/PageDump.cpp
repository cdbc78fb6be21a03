#include "app/PageDump.h"

#include <QFile>
#include <QStringEncoder>
#include <QThread>

#include <cstdio>

QString PageDump::withCrLfLines(const QString &html)
{
    QString out;
    out.reserve(html.size() + html.size() / 32 + 2);
    qsizetype lineStart = 0;
    const qsizetype n = html.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = html.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        out += QStringView(html).mid(lineStart, i - lineStart);
        out += QLatin1String("\r\n");
        if (c == QLatin1Char('\r') && i + 1 < n && html.at(i + 1) == QLatin1Char('\n'))
            ++i;
        lineStart = i + 1;
    }
    if (lineStart < n) {
        out += QStringView(html).mid(lineStart);
        out += QLatin1String("\r\n");
    }
    return out;
}

void PageDump::save(const QString &fileName, const QString &html) const noexcept
{
    try {
        if (m_logDir.isEmpty() || fileName.isEmpty() || fileName.contains(QLatin1Char('/')))
            return;
        // Dumps are for a person to read: the system's charset.
        QStringEncoder encoder(QStringConverter::System);
        const QByteArray bytes = encoder.encode(withCrLfLines(html));
        // A new file renamed over the old one, so a reader never sees half a
        // dump; no sync to disk, since a dump is written for every page read
        // and losing the last one in a power cut costs nothing.
        const QString path = m_logDir + fileName;
        // One temporary name per thread: two workers may dump the same name.
        const QString temp = path + QStringLiteral(".part") +
                             QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16);
        QFile file(temp);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        const bool written = file.write(bytes) == bytes.size();
        file.close();
        if (!written || std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
            QFile::remove(temp);
    } catch (...) {
        // A dump is a convenience; nothing may reach the caller.
    }
}
