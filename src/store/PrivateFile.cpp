#include "store/PrivateFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

namespace {

using namespace Qt::StringLiterals;

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

int openPrivateFileInPlace(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW: never through a link; O_NONBLOCK: a pipe would wait for
    // a reader.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QString notPlainFileRefusal(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {}; // nothing there yet (or nothing that can be looked at)
    if (S_ISLNK(st.st_mode))
        return QFileInfo(path).fileName() + u" 是一个链接，不写入"_s;
    if (!S_ISREG(st.st_mode))
        return QFileInfo(path).fileName() + u" 不是普通文件，不写入"_s;
    return {};
}

bool replacePrivateFile(const QString &path, const QByteArray &bytes, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (const QString why = notPlainFileRefusal(path); !why.isEmpty())
        return fail(why);
    // Beside its place, so the rename stays on one file system; created
    // 0600 with O_EXCL by QTemporaryFile, whatever the umask.
    QTemporaryFile staged(path + u".XXXXXX"_s);
    if (!staged.open())
        return fail(QFileInfo(path).fileName() + u": "_s + staged.errorString());
    if (staged.write(bytes) != bytes.size() || !staged.flush() || ::fsync(staged.handle()) != 0)
        return fail(QFileInfo(path).fileName() + u": "_s + staged.errorString());
    // rename(2) replaces whatever name is there, a link placed meanwhile
    // included, and never writes through it.
    if (std::rename(QFile::encodeName(staged.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(QFileInfo(path).fileName() + u": "_s + systemError());
    staged.setAutoRemove(false);
    return true;
}

} // namespace store
