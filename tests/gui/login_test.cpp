// The login in the real browser against the simulator: the window opens the
// login page, the seller's form post leads to the account home, and the
// window captures the cookies and the account.

#include "app/BrowserFetch.h"
#include "app/TFmMain.h"
#include "items/ItemModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include "SimulatorProcess.h"
#include "TestSupport.h"

using testsupport::waitFor;

namespace {

testsupport::SimulatorProcess *sim = nullptr;

// The browser reads its switches once per process, so the simulator runs
// for the whole suite and the routing is set before the first window.
class LoginEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        sim = new testsupport::SimulatorProcess;
        ASSERT_TRUE(sim->start()) << qPrintable(sim->errorString());
        qputenv("BRINDLEVOXTAR_SIMULATOR", sim->redirectSetting().toUtf8());
        qputenv("BRINDLEVOXTAR_SIMULATOR_CA", sim->caFile().toUtf8());
    }
    void TearDown() override
    {
        delete sim;
        sim = nullptr;
    }
};
const auto *const env = ::testing::AddGlobalTestEnvironment(new LoginEnvironment);

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/kwdba.dat"),
                                dir.filePath(QStringLiteral("kwdba.dat"))));
        window = std::make_unique<TFmMain>(dir.path(), [this](const QString &t) { messages.append(t); });
        window->show();
    }

    QString logText() const { return window->findChild<QPlainTextEdit *>(QStringLiteral("mmoLog"))->toPlainText(); }

    bool loadFinished()
    {
        bool done = false;
        QObject::connect(window->wb, &QWebEngineView::loadFinished, window.get(), [&done] { done = true; });
        return waitFor([&] { return done; }, 30000);
    }

    QVariant runScript(const QString &script)
    {
        QVariant result;
        bool done = false;
        window->wb->page()->runJavaScript(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        waitFor([&] { return done; }, 10000);
        return result;
    }

    QTemporaryDir dir;
    std::unique_ptr<TFmMain> window;
    QStringList messages;
};

} // namespace

TEST_F(LoginTest, SellerLogsInAndTheWindowCapturesCookiesAndAccount)
{
    // The first show opens the login page.
    EXPECT_EQ(window->leURL->text(), TFmMain::loginUrl());
    ASSERT_TRUE(waitFor([&] { return window->wb->url().host() == QStringLiteral("login.taobao.com"); }, 30000));
    ASSERT_TRUE(waitFor([&] { return runScript(QStringLiteral("!!document.getElementById('TPL_username_1')")).toBool(); },
                        30000))
        << "login form shown";
    EXPECT_TRUE(window->pnlInfo->isVisible());

    // This account saved its own settings earlier.
    window->Session.setAccountName(QStringLiteral("sim_shop"));
    ASSERT_TRUE(window->LoadCommentSettings());
    window->mmoText->setPlainText(QStringLiteral("自己的评价"));
    window->SaveCommentSettings();
    window->Session.setAccountName(QString());
    window->mmoText->clear();

    runScript(QStringLiteral("document.getElementById('TPL_username_1').value='sim_shop';"
                             "document.getElementById('TPL_password_1').value='secret';"
                             "document.getElementById('TPL_username_1').form.submit();"));
    ASSERT_TRUE(waitFor([&] { return logText().contains(QStringLiteral("当前店铺账号为：")); }, 30000))
        << qPrintable(logText());
    EXPECT_TRUE(logText().contains(QStringLiteral("Login Success,当前店铺账号为：sim_shop")));
    EXPECT_EQ(window->Session.accountName(), QStringLiteral("sim_shop"));
    const QString cookies = window->Session.sessionCookies();
    EXPECT_TRUE(cookies.contains(QStringLiteral("cookie2="))) << "HttpOnly cookies are read: " << qPrintable(cookies);
    EXPECT_TRUE(cookies.contains(QStringLiteral("tracknick=sim_shop")));
    EXPECT_FALSE(window->pnlInfo->isVisible());
    EXPECT_EQ(window->mmoText->toPlainText(), QStringLiteral("自己的评价"));
    EXPECT_EQ(window->leURL->text().left(30), TFmMain::loginUrl().left(30)) << "address bar shows the page left";

    // The worker's browser page request goes through the logged-in session.
    BrowserFetch fetch;
    fetch.begin(QStringLiteral("https://sell.taobao.com/auction/merchandise/auction_list.htm?type=11&page=1"));
    window->browserFetch(&fetch);
    ASSERT_TRUE(waitFor([&] { return !fetch.isPause(); }, 30000));
    EXPECT_TRUE(fetch.codeHtml().contains(QStringLiteral("lastPage:"))) << qPrintable(fetch.codeHtml().left(300));

    // A second visit of the account home runs the detection again and
    // reuses the captured cookies.
    const int before = int(logText().count(QStringLiteral("Login Success")));
    window->wb->load(QUrl(QStringLiteral("https://i.taobao.com/my_taobao.htm")));
    ASSERT_TRUE(waitFor([&] { return logText().count(QStringLiteral("Login Success")) == before + 1; }, 30000));
    EXPECT_EQ(window->Session.sessionCookies(), cookies);
}

TEST_F(LoginTest, FailedAndEndlessBrowserLoadsAnswerWithAnEmptyPage)
{
    BrowserFetch refused;
    refused.begin(QStringLiteral("http://127.0.0.1:1/"));
    window->browserFetch(&refused);
    ASSERT_TRUE(waitFor([&] { return !refused.isPause(); }, 30000));
    EXPECT_TRUE(refused.codeHtml().isEmpty());

    sim->misbehave({{"kind", "slow"}, {"path", "/slow"}, {"delay_ms", 20000}, {"count", 1}});
    window->setBrowserFetchTimeout(1500);
    BrowserFetch slow;
    slow.begin(QStringLiteral("https://sell.taobao.com/slow"));
    window->browserFetch(&slow);
    ASSERT_TRUE(waitFor([&] { return !slow.isPause(); }, 15000));
    EXPECT_TRUE(slow.codeHtml().isEmpty());

    // The next request is served normally.
    BrowserFetch next;
    next.begin(QStringLiteral("https://login.taobao.com/member/login.jhtml"));
    window->setBrowserFetchTimeout(60000);
    window->browserFetch(&next);
    ASSERT_TRUE(waitFor([&] { return !next.isPause(); }, 30000));
    EXPECT_TRUE(next.codeHtml().contains(QStringLiteral("TPL_username"))) << qPrintable(next.codeHtml().left(200));
}
