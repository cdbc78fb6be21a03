// A page's login and blocked-page markers, found in one look at the page:
// every marker wherever it stands in a long page full of the characters the
// markers are made of, and nothing for a marker cut short.
#include "web/BlockedPage.h"
#include "web/HostTable.h"

#include <gtest/gtest.h>

#include <QString>

using namespace Qt::StringLiterals;

namespace {

struct Marker {
    QString text;
    bool login;
};

QList<Marker> markers()
{
    const QString security = HostTable::hostName(HostRole::SecurityHost);
    return {
        {uR"(<div id="J_Login" class="login">)"_s, true},
        {u"登录名："_s, true},
        {u"使用其他账户登录"_s, true},
        {uR"(<iframe id="J_loginIframe")"_s, true},
        {u"<DIV class=login id=J_Login>"_s, true},
        {u">亲，访问受限了</"_s, false},
        {u"亲，慢慢来，请先坐下来喝口水"_s, false},
        {u"为保障安全，请确认密码"_s, false},
        {u"请提交验证码后继续"_s, false},
        {u"<title>SecurityMatrix</title>"_s, false},
        {u"\"http%3A%2F%2F"_s + security + u"%2Fquery.htm%3F"_s, false},
        {u"<script>window.location.href="_s, false},
        {u"亲，这是个机器人猖狂的时代，请输入验证码证明咱是正常人"_s, false},
        {u" id=checkcodeImg "_s, false},
    };
}

// A list page's worth of markup and titles that use the markers' own
// characters (and pieces of the markers) without holding a whole one.
QString filler()
{
    QString text;
    for (int i = 0; i < 400; ++i)
        text += u"<tr class=\"goods-sid "_s + QString::number(i) + u"\" id=\"J_Item_"_s + QString::number(i) +
                u"\"><td title=\"亲，慢慢来 请确认 登录 使用 为保障 访问受限\">亲请登使为</td>"
                u"<td width=\"10%\"><input itemIds=\"1\"> SKU DIV J_Login id=J Security %3A</td>"
                u"<a class=\"copy-link\">复制</a></tr>\n"_s;
    return text;
}

} // namespace

TEST(PageMarkers, EachMarkerIsFoundAnywhereAndNothingElse)
{
    const QString around = filler();
    const PageMarkers none = ReadPageMarkers(around);
    EXPECT_FALSE(none.login);
    EXPECT_FALSE(none.blocked);

    for (const Marker &m : markers()) {
        const QString pages[] = {m.text + around, around + m.text, around.left(5001) + m.text + around.mid(5001),
                                 m.text};
        for (const QString &page : pages) {
            const PageMarkers found = ReadPageMarkers(page);
            EXPECT_EQ(found.login, m.login) << m.text.toStdString() << " at " << page.indexOf(m.text);
            EXPECT_TRUE(found.blocked) << m.text.toStdString() << " at " << page.indexOf(m.text);
            EXPECT_EQ(IsLoginPage(page), m.login) << m.text.toStdString();
        }
        // Cut short by one unit at either end, at the page's end and start.
        for (const QString &part : QStringList{m.text.chopped(1), m.text.mid(1)}) {
            for (const QString &page : QStringList{around + part, part + around}) {
                const PageMarkers found = ReadPageMarkers(page);
                EXPECT_FALSE(found.login) << part.toStdString();
                EXPECT_FALSE(found.blocked) << part.toStdString();
            }
        }
    }
}
