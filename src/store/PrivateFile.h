#pragma once
// Files that hold the seller's data are for the seller's eyes only (0600,
// whatever the umask) and are only ever written as plain files of their
// own: never through a link placed at their name, never into a pipe or a
// device.

#include <QByteArray>
#include <QString>

namespace store {

// Opens `path` for writing in place (created when missing, not emptied):
// refused (-1) when the name holds a link or anything but a plain file;
// an older file open to others is made private. The caller closes the
// descriptor.
int openPrivateFileInPlace(const QString &path);

// Why `path` must not be written: a link or anything but a plain file at
// its name. Empty when it may (also when nothing is there yet).
QString notPlainFileRefusal(const QString &path);

// Replaces `path` with `bytes` as a whole, private to the seller: a reader
// sees the old file or the new one, never half of one; a link at the name
// is refused, not followed. False with the reason in *error; then the old
// file is as it was.
bool replacePrivateFile(const QString &path, const QByteArray &bytes, QString *error);

} // namespace store
