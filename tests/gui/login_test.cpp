// The login in the real browser against the simulator: the window opens the
// login page, the seller's form post leads to the account home, and the
// window captures the cookies and the account.

#include "app/TFmMain.h"
#include "items/ItemModel.h"
#include "rating/CommentPage.h"
#include "session/LoginPage.h"
#include "web/BrowserFetch.h"

#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include "BrowserLogin.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

using testsupport::waitFor;

namespace {

const auto *const env = ::testing::AddGlobalTestEnvironment(new guitest::SimulatorEnvironment);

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

    QString logText() const { return guitest::logText(*window); }
    QVariant runScript(const QString &script) { return guitest::runScript(*window, script); }

    QTemporaryDir dir;
    std::unique_ptr<TFmMain> window;
    QStringList messages;
};

} // namespace

TEST_F(LoginTest, SellerLogsInAndTheWindowCapturesCookiesAndAccount)
{
    // The first show opens the login page.
    EXPECT_EQ(window->loginPage()->leURL->text(), LoginPage::loginUrl());
    ASSERT_TRUE(waitFor([&] { return window->loginPage()->wb->url().host() == QStringLiteral("login.taobao.com"); }, 30000));
    ASSERT_TRUE(waitFor([&] { return runScript(QStringLiteral("!!document.getElementById('TPL_username_1')")).toBool(); },
                        30000))
        << "login form shown";
    EXPECT_TRUE(window->loginPage()->pnlInfo->isVisible());

    // This account saved its own settings earlier.
    window->Session.setAccountName(QStringLiteral("sim_shop"));
    ASSERT_TRUE(window->commentPage()->LoadCommentSettings());
    window->commentPage()->mmoText->setPlainText(QStringLiteral("自己的评价"));
    window->commentPage()->SaveCommentSettings();
    window->Session.setAccountName(QString());
    window->commentPage()->mmoText->clear();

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
    EXPECT_FALSE(window->loginPage()->pnlInfo->isVisible());
    EXPECT_EQ(window->commentPage()->mmoText->toPlainText(), QStringLiteral("自己的评价"));
    // The address bar shows the page the login led to, from its start.
    const QUrl shown(window->loginPage()->leURL->text());
    EXPECT_EQ(shown.host(), QStringLiteral("i.taobao.com")) << qPrintable(shown.toString());
    EXPECT_EQ(shown.path(), QStringLiteral("/my_taobao.htm"));
    EXPECT_EQ(window->loginPage()->leURL->cursorPosition(), 0);

    // The worker's browser page request goes through the logged-in session.
    BrowserFetch fetch;
    fetch.begin(QStringLiteral("https://sell.taobao.com/auction/merchandise/auction_list.htm?type=11&page=1"));
    window->browserFetch(&fetch);
    ASSERT_TRUE(waitFor([&] { return !fetch.isPause(); }, 30000));
    EXPECT_TRUE(fetch.codeHtml().contains(QStringLiteral("lastPage:"))) << qPrintable(fetch.codeHtml().left(300));

    // A second visit of the account home runs the detection again and
    // reuses the captured cookies.
    const int before = int(logText().count(QStringLiteral("Login Success")));
    window->loginPage()->wb->load(QUrl(QStringLiteral("https://i.taobao.com/my_taobao.htm")));
    ASSERT_TRUE(waitFor([&] { return logText().count(QStringLiteral("Login Success")) == before + 1; }, 30000));
    EXPECT_EQ(window->Session.sessionCookies(), cookies);

    // Logging in with another shop: the new login's cookies and name, not
    // the first shop's, are what the workers go on with.
    window->loginPage()->wb->load(QUrl(LoginPage::loginUrl()));
    ASSERT_TRUE(guitest::loginInBrowser(*window, QStringLiteral("other_shop")));
    ASSERT_TRUE(waitFor([&] { return logText().contains(QStringLiteral("当前店铺账号为：other_shop")); }, 30000))
        << qPrintable(logText());
    EXPECT_EQ(window->Session.accountName(), QStringLiteral("other_shop"));
    const QString otherCookies = window->Session.sessionCookies();
    EXPECT_TRUE(otherCookies.contains(QStringLiteral("tracknick=other_shop"))) << qPrintable(otherCookies);
    EXPECT_FALSE(otherCookies.contains(QStringLiteral("sim_shop")));
}

TEST_F(LoginTest, FailedAndEndlessBrowserLoadsAnswerWithAnEmptyPage)
{
    BrowserFetch refused;
    refused.begin(QStringLiteral("http://127.0.0.1:1/"));
    window->browserFetch(&refused);
    ASSERT_TRUE(waitFor([&] { return !refused.isPause(); }, 30000));
    EXPECT_TRUE(refused.codeHtml().isEmpty());

    guitest::simulator()->misbehave({{"kind", "slow"}, {"path", "/slow"}, {"delay_ms", 20000}, {"count", 1}});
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
