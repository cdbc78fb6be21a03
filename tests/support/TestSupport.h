#pragma once
// Small helpers shared by the tests.

#include <QString>
#include <QStringList>

#include <functional>

namespace testsupport {

// Folder of the fixtures under tests/fixtures.
QString fixturesDir();

// Source tree root (for schema.sql and the like).
QString sourceDir();

// A database file built from src/store/schema.sql by the build's own
// script and keyed like the delivered one, made once per test program;
// tests copy it. Empty (with a test failure) when it cannot be built.
QString keyedDatabaseTemplate();

// Runs the event loop until pred() holds or the time is up. Unlike
// QTest::qWaitFor it does not sleep between rounds, so a worker handing
// thousands of calls to this thread is not slowed down by the wait itself.
bool waitFor(const std::function<bool()> &pred, int timeoutMs);

// Collects the program's diagnostics (qDebug, qWarning and their
// categories, which go to stderr) while it lives, with every category of
// ours switched on. One at a time; messages from any thread.
class DiagnosticsCapture {
public:
    DiagnosticsCapture();
    ~DiagnosticsCapture();
    DiagnosticsCapture(const DiagnosticsCapture &) = delete;
    DiagnosticsCapture &operator=(const DiagnosticsCapture &) = delete;

    // "category: message", in the order written.
    QStringList messages() const;
};

} // namespace testsupport

#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
