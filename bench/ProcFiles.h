#pragma once
// Reading the figures the benchmarks print about processes from /proc:
// one field of a status file, and the processes below a given one.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <cstring>
#include <map>
#include <vector>

namespace procfiles {

// A "Name:   1234 kB" (or plain number) field of a /proc status file
// (status, smaps_rollup), as its number; 0 when it cannot be read.
inline double field(const QString &path, const char *name)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(int(std::strlen(name))).trimmed().split(' ').value(0).toDouble();
    return 0;
}

// root and every process below it, parents before their children, leaving
// out `skip` (when given) and everything below it.
inline std::vector<int> processTree(int root, int skip = -1)
{
    std::map<int, std::vector<int>> children;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const int pid = name.toInt(&isPid);
        if (!isPid)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        // "pid (comm) state ppid ...": comm may hold spaces, so read after ')'.
        const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1)
            children[rest[1].toInt()].push_back(pid);
    }
    std::vector<int> tree{root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (const int child : children[tree[i]])
            if (child != skip)
                tree.push_back(child);
    return tree;
}

} // namespace procfiles
