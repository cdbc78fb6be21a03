#include "shop/Shop.h"

#include "store/Database.h"
#include "store/PrivateFolder.h"
#include "store/UserSettings.h"
#include "worker/WorkerThread.h"

#include <QThread>

#include <algorithm>

namespace shop {

namespace {

QString withSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

} // namespace

Shop::Shop(const QString &name, const QString &folder, QObject *parent)
    : QObject(parent), m_name(name), m_folder(withSlash(folder)), m_logDir(m_folder + QStringLiteral("Log/")),
      m_dump(m_logDir), m_db(std::make_unique<store::Database>()),
      m_users(std::make_unique<store::UserSettingsStore>(*m_db))
{
    store::makePrivateFolder(m_logDir); // a failure only means later dumps are missing
}

Shop::~Shop() = default;

QString Shop::openDatabase() { return store::openProgramDatabase(*m_db, m_folder); }

void Shop::startWorker(Kind kind, WorkerThread *worker)
{
    m_workers[int(kind)] = worker;
    m_started.removeAll(nullptr);
    m_started.append(worker);
    // finished is emitted on the worker's thread after its last call into
    // the window; the queued connection reports the end here.
    connect(
        worker, &QThread::finished, this,
        [this, kind, worker] {
            // A newer worker of the same kind may already hold the
            // reference (shelving workers overlap); each end clears it all
            // the same.
            m_workers[int(kind)] = nullptr;
            Q_EMIT workerEnded(kind, worker);
        },
        Qt::QueuedConnection);
    worker->start();
}

WorkerThread *Shop::workerOf(Kind kind) const { return m_workers[int(kind)]; }

bool Shop::hasRunningWorkers() const
{
    return std::any_of(std::begin(m_workers), std::end(m_workers),
                       [](const QPointer<WorkerThread> &w) { return w && w->isRunning(); });
}

void Shop::requestStopAll()
{
    for (const QPointer<WorkerThread> &worker : std::as_const(m_started))
        if (worker)
            worker->requestStop();
}

bool Shop::anyStartedRunning() const
{
    return std::any_of(m_started.cbegin(), m_started.cend(),
                       [](const QPointer<WorkerThread> &w) { return w && w->isRunning(); });
}

void Shop::deleteEndedWorkers()
{
    for (const QPointer<WorkerThread> &worker : std::as_const(m_started))
        if (worker && worker->isFinished())
            delete worker.data();
}

} // namespace shop
