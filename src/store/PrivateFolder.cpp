#include "store/PrivateFolder.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace store {

bool makePrivateFolder(const QString &path)
{
    if (path.isEmpty() || !QDir().mkpath(path))
        return false;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // lstat: a link at the folder's name is not followed and changed.
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if ((st.st_mode & 0077) == 0)
        return true;
    return ::chmod(name.constData(), st.st_mode & 0700) == 0;
}

} // namespace store
