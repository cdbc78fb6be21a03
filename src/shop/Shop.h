#pragma once
// One seller's shop: the folder its files lie in (the database file, the Log
// folder of page dumps, the browser profile that keeps its login), its
// marketplace session, and the workers running for it. A page or worker
// gets every one of these from the shop it works for, and the session is the
// only holder of the shop's cookies, so nothing of one shop can reach
// another's requests, tables or files.

#include "session/MarketSession.h"
#include "worker/PageDump.h"
#include "worker/WorkerHost.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class WorkerThread;
namespace store {
class Database;
class UserSettingsStore;
}

namespace shop {

class Shop : public QObject, public WorkerHost {
    Q_OBJECT
public:
    // folder: where the shop's files lie; its Log folder is made (private
    // to the user) when missing. The database file is opened later
    // (openDatabase), so a window can be built before it.
    Shop(const QString &name, const QString &folder, QObject *parent = nullptr);
    ~Shop() override;

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    // Each ends with "/".
    const QString &folder() const { return m_folder; }
    const QString &logDir() const { return m_logDir; }
    QString browserProfileDir() const { return m_folder + QStringLiteral("BrowserProfile"); }

    MarketSession &session() { return m_session; }
    const MarketSession &session() const { return m_session; }
    const PageDump &dump() const { return m_dump; }
    store::Database &database() { return *m_db; }
    store::UserSettingsStore &users() { return *m_users; }

    // Opens the database file in the shop's folder; empty on success, else
    // the message to show (the connection then stays closed).
    QString openDatabase();

    // The workers: one reference per kind, cleared when the worker ends.
    void startWorker(Kind kind, WorkerThread *worker) override;
    WorkerThread *workerOf(Kind kind) const override;
    bool hasRunningWorkers() const;
    // Asks every worker started and not yet deleted to stop.
    void requestStopAll();
    // Whether one of them still runs.
    bool anyStartedRunning() const;
    // Deletes those that have ended (at the program's end; one still
    // running is left alone rather than destroyed under its own feet).
    void deleteEndedWorkers();

Q_SIGNALS:
    // A worker ended; the shop has cleared its reference. Delivered on the
    // shop's thread after the worker's last call into the window.
    void workerEnded(WorkerHost::Kind kind, WorkerThread *worker);

private:
    QString m_name;
    QString m_folder;
    QString m_logDir;
    MarketSession m_session;
    PageDump m_dump;
    std::unique_ptr<store::Database> m_db;
    std::unique_ptr<store::UserSettingsStore> m_users;
    QPointer<WorkerThread> m_workers[4];
    // Every worker started and not yet deleted (shelving workers overlap,
    // so m_workers does not hold them all).
    QList<QPointer<WorkerThread>> m_started;
};

} // namespace shop
