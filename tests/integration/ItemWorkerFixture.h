/*
 * Starts the simulator, points the program at it through environment variables, opens a private
 * copy of the database file, and logs the fixture's account in, passing its cookies to the
 * session. Call startWorker only after SetUp has run, since the worker is built on the window,
 * session, database and dump. runJob dereferences the worker, so it needs startWorker first.
 */
#pragma once
// The item worker against the simulator: a logged-in session, a copy of
// the delivered database file, the recording window, and helpers to hand
// over a job and wait for its end.

#include "items/TSellerThr.h"
#include "session/MarketSession.h"
#include "store/Database.h"
#include "store/UserSettings.h"
#include "worker/PageDump.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RecordingWindow.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

class ItemWorkerFixture : public ::testing::Test {
protected:
    explicit ItemWorkerFixture(std::string account) : m_account(std::move(account)) {}

    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
        qputenv("BRINDLEVOXTAR_SIMULATOR", sim.redirectSetting().toUtf8());
        qputenv("BRINDLEVOXTAR_SIMULATOR_CA", sim.caFile().toUtf8());
        ASSERT_TRUE(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("kwdba.dat"));
        // The copy goes into the fresh temporary folder, so writes never reach the file delivered
        // beside the test program.
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/kwdba.dat"), file));
        QString error;
        ASSERT_TRUE(db.open(file, QString::fromLatin1(store::kDatabasePassword), &error)) << qPrintable(error);
        cookies = sim.login(m_account)["cookie_header"].get<std::string>();
        session.setSessionCookies(QString::fromStdString(cookies));
        session.setAccountName(QString::fromStdString(m_account));
        dump = std::make_unique<PageDump>(dir.path() + QStringLiteral("/"));
    }

    void TearDown() override
    {
        // Null when the test never started a worker; then there is nothing to stop.
        if (worker) {
            worker->shutDown();
            EXPECT_TRUE(worker->wait(30000));
        }
    }

    TSellerThr &startWorker()
    {
        worker = std::make_unique<TSellerThr>(window, session, db, *dump);
        worker->SellerName = session.accountName();
        worker->start();
        return *worker;
    }

    // Hands a job over and waits for its "job done".
    bool runJob(int job, int timeoutMs = 60000)
    {
        // Taken before the hand-over, so only a later "done" counts: with 2 recorded, the wait
        // ends once the count reaches 3.
        const int before = window.sellerDoneCount();
        worker->handJob(job);
        return testsupport::waitFor([&] { return window.sellerDoneCount() > before; }, timeoutMs);
    }

    testsupport::SimulatorProcess sim;
    QTemporaryDir dir;
    store::Database db;
    MarketSession session;
    RecordingWindow window;
    std::string cookies;
    std::unique_ptr<PageDump> dump;
    std::unique_ptr<TSellerThr> worker;

private:
    std::string m_account;
};
