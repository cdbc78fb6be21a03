// The seller hears once of each logout of an account logged in during this
// run: a balloon, a line in the general log and a mark until the next login.
#include "web/BlockedPage.h"
#include "worker/LogoutNotice.h"

#include "RecordingWindow.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct Notice {
    RecordingWindow window;
    QList<bool> marks;
    LogoutNotice notice{window, [this](bool on) { marks.append(on); }};
};

} // namespace

TEST(LogoutNotice, OncePerLogoutAndTheMarkStaysUntilTheNextLogin)
{
    Notice n;
    n.notice.loggedOut(); // the check at start, before any login
    n.notice.loggedIn(QString()); // a detection that found no account
    n.notice.loggedOut();
    EXPECT_TRUE(n.window.balloons().isEmpty()) << "no login this run: nothing to lose";
    EXPECT_TRUE(n.window.logTexts().isEmpty());
    EXPECT_TRUE(n.marks.isEmpty());

    n.notice.loggedIn(u"店主"_s);
    for (int check = 0; check < 3; ++check) // every three minutes, and a worker or two
        n.notice.loggedOut();
    EXPECT_EQ(n.window.balloons(), QStringList{u"亲爱的 店主|账号已经掉线，请重新登录。"_s});
    EXPECT_EQ(n.window.logTexts(), QStringList{u"账号已经掉线，请重新登录。"_s});
    EXPECT_EQ(n.window.logs().front().logType, 0);
    EXPECT_EQ(n.marks, QList<bool>{true});
    EXPECT_TRUE(n.notice.marked());

    n.notice.loggedIn(QString());
    EXPECT_TRUE(n.notice.marked()) << "a detection without an account is no login";

    n.notice.loggedIn(u"店主"_s);
    EXPECT_FALSE(n.notice.marked());
    EXPECT_EQ(n.marks, (QList<bool>{true, false}));
    n.notice.loggedIn(u"店主"_s);
    EXPECT_EQ(n.marks.size(), 2) << "nothing to clear";

    n.notice.loggedOut();
    EXPECT_EQ(n.window.balloons().size(), 2) << "a new logout after a new login";
    EXPECT_EQ(n.marks, (QList<bool>{true, false, true}));
}

TEST(LogoutNotice, AmongSeveralShopsTheNoticeNamesTheShop)
{
    Notice n;
    n.notice.setShopName(u"乙店"_s);
    n.notice.loggedIn(u"店主"_s);
    n.notice.loggedOut();
    EXPECT_EQ(n.window.balloons(), QStringList{u"亲爱的 店主|店铺“乙店”：账号已经掉线，请重新登录。"_s});
    EXPECT_EQ(n.window.logTexts(), QStringList{u"店铺“乙店”：账号已经掉线，请重新登录。"_s});
}

TEST(LogoutNotice, OnlyTheLoginFormCountsAsALogout)
{
    struct Case {
        const char16_t *page;
        bool login;
        bool blocked;
    };
    const Case cases[] = {
        {uR"(<div id="J_Login" class="login"><form>)", true, true},
        {u"<label>登录名：</label>", true, true},
        {uR"(<iframe id="J_loginIframe" src="x">)", true, true},
        {u"<DIV class=login id=J_Login>", true, true},
        {u"请提交验证码后继续", false, true},      // a captcha: the session may be fine
        {u"<title>SecurityMatrix</title>", false, true},
        {u"亲，慢慢来，请先坐下来喝口水", false, true}, // throttled
        {uR"(<a href="https://i.taobao.com/my_taobao.htm">)", false, false},
        {u"", false, false},
    };
    for (const Case &c : cases) {
        const QString page = QString::fromUtf16(c.page);
        EXPECT_EQ(IsLoginPage(page), c.login) << page.toStdString();
        EXPECT_EQ(HasBlockedMarker(page), c.blocked) << page.toStdString();
    }
}
