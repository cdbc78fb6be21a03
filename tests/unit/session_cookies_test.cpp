/*
 * Checks three session pieces against expected text. accountNameFromCookies picks an account name
 * out of a raw cookie string. CookieJar builds the Cookie header a browser would send to a URL,
 * and keeps it across a save and restore. A default SimulatorTrust accepts no certificate.
 */
#include "session/AccountName.h"
#include "session/CookieJar.h"
#include "session/SimulatorTrust.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include "TestSupport.h"

// Each row pairs a raw cookie string with the name expected. The rows show that tracknick is tried
// first, then _nk_, then lgc, and that a name counts only with a non-empty value closed by ";".
// For example, "a=1; _nk_=shopB; lgc=shopC;" skips the absent tracknick and yields shopB.
TEST(AccountName, FirstOfTrackNickNkLgcWithAClosingSemicolon)
{
    const struct {
        const char *cookies;
        const char *account;
    } cases[] = {
        {"a=1; tracknick=shopA; _nk_=shopB;", "shopA"},
        {"a=1; _nk_=shopB; lgc=shopC;", "shopB"},
        {"a=1; lgc=shopC", ""},                     // last cookie without ";" gives nothing
        {"a=1; tracknick=shopA", ""},
        {"a=1; tracknick=shopA; lgc=shopC", "shopA"}, // only the cookie asked for needs its ";"
        {"TRACKNICK=shopA; x=1", "shopA"},           // names are found in any case
        {"tracknick=; _nk_=shopB; x", "shopB"},      // empty value: next name
        {"tracknick=\\u5e97\\u94fa%20x; a=1", "\\u5e97\\u94fa%20x"}, // copied without decoding
        {"", ""},
        {"a=1; b=2;", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(accountNameFromCookies(QString::fromUtf8(c.cookies)), QString::fromUtf8(c.account)) << c.cookies;
}

namespace {
// Builds a cookie with the given domain, path and flags. The path defaults to "/" so that most
// rows match every path on their host.
QNetworkCookie cookie(const char *name, const char *value, const char *domain, const char *path = "/",
                      bool secure = false, bool httpOnly = false)
{
    QNetworkCookie c(name, value);
    c.setDomain(QString::fromLatin1(domain));
    c.setPath(QString::fromLatin1(path));
    c.setSecure(secure);
    c.setHttpOnly(httpOnly);
    return c;
}
} // namespace

TEST(CookieJar, AnswersWhatTheBrowserWouldSendToAUrl)
{
    CookieJar jar;
    EXPECT_TRUE(jar.cookieStringFor(QUrl(QStringLiteral("https://www.taobao.com/"))).isEmpty());

    jar.insert(cookie("t", "1", ".taobao.com"));
    jar.insert(cookie("cookie2", "abc", ".taobao.com", "/", true, true)); // HttpOnly and secure
    jar.insert(cookie("host", "h", "i.taobao.com"));
    jar.insert(cookie("deep", "d", ".taobao.com", "/auction"));
    jar.insert(cookie("mall", "m", ".tmall.com"));
    jar.insert(cookie("odd", "a=b,c\"d", ".taobao.com"));
    QNetworkCookie expired = cookie("old", "x", ".taobao.com");
    expired.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(-1));
    jar.insert(expired);

    // The expected strings list a longer matching path first, then the other cookies in insertion
    // order. On /auction/list.htm, deep=d leads the other cookies. The expired cookie "old"
    // appears in no row, and a value holding "=", "," and a quote is sent unchanged.
    const struct {
        const char *url;
        const char *expected;
    } cases[] = {
        {"https://www.taobao.com/", "t=1; cookie2=abc; odd=a=b,c\"d"},
        {"http://www.taobao.com/", "t=1; odd=a=b,c\"d"},          // secure only over https
        {"https://taobao.com/", "t=1; cookie2=abc; odd=a=b,c\"d"}, // the parent domain itself
        {"https://i.taobao.com/x", "t=1; cookie2=abc; host=h; odd=a=b,c\"d"},
        {"https://sell.taobao.com/auction/list.htm", "deep=d; t=1; cookie2=abc; odd=a=b,c\"d"},
        {"https://sell.taobao.com/auctionx", "t=1; cookie2=abc; odd=a=b,c\"d"}, // path prefix is by segment
        {"https://nottaobao.com/", ""},
        {"https://www.tmall.com/", "mall=m"},
        {"not a url", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(jar.cookieStringFor(QUrl(QString::fromLatin1(c.url))), QString::fromUtf8(c.expected)) << c.url;

    // Same name, domain and path replace; removal takes it out.
    jar.insert(cookie("t", "2", ".taobao.com"));
    // The empty value still removes cookie2, so removal matches on name, domain and path only.
    jar.remove(cookie("cookie2", "", ".taobao.com"));
    EXPECT_EQ(jar.cookieStringFor(QUrl(QStringLiteral("https://www.taobao.com/"))),
              QStringLiteral("t=2; odd=a=b,c\"d"));
}

TEST(SimulatorTrust, TrustsNothingWithoutACa)
{
    const SimulatorTrust none;
    EXPECT_FALSE(none.isActive());
    // With no CA loaded, even a host that the simulator's CA could vouch for is refused.
    EXPECT_FALSE(none.accepts({QByteArray("not a certificate")}, QStringLiteral("login.taobao.com")));
    // A PEM frame whose body is not a valid certificate leaves the trust as refusing as having no
    // CA.
    const SimulatorTrust junk(QByteArray("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
    EXPECT_FALSE(junk.accepts({QByteArray("x")}, QStringLiteral("login.taobao.com")));
}

TEST(CookieJar, SurvivesARestartThroughItsSavedForm)
{
    CookieJar jar;
    jar.insert(cookie("cookie2", "abc", ".taobao.com", "/", true, true));
    jar.insert(cookie("tracknick", "\\u5e97", ".taobao.com"));
    QNetworkCookie expired = cookie("old", "x", ".taobao.com");
    expired.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(-1));
    jar.insert(expired);

    CookieJar restarted;
    // The appended line with no "=" and the blank line must not stop restore, since the saved
    // cookies still come back. The http query without cookie2 shows that its secure flag was kept.
    restarted.restore(jar.serialize() + "garbage line without equals\n\n");
    EXPECT_EQ(restarted.cookieStringFor(QUrl(QStringLiteral("https://www.taobao.com/"))),
              QStringLiteral("cookie2=abc; tracknick=\\u5e97"));
    EXPECT_EQ(restarted.cookieStringFor(QUrl(QStringLiteral("http://www.taobao.com/"))),
              QStringLiteral("tracknick=\\u5e97")) << "the secure flag survives";
}
