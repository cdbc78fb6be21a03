/*
 * Checks the host table, which maps each HostRole to a host name, an optional port and the market
 * cookie domains, and the URL checks built on it that decide whether an address taken from a page
 * may be followed. It also checks how a simulator spec "host:tlsPort:plainPort" is parsed into
 * curl connect-to entries, how that spec is read from two environment variables, and how a trust
 * bundle is built from a system bundle plus the simulator CA. EnvGuard saves both variables and
 * restores them afterwards, so later tests see them as they were.
 */
#include "web/HostTable.h"
#include "web/SimulatorRedirect.h"

#include "TlsTestCerts.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QFile>

#include <set>

namespace {

using namespace Qt::StringLiterals;

// Only the roles listed here are checked by the loops below; a role left out escapes the
// uniqueness, lower-case and domain checks.
const HostRole kAllRoles[] = {
    HostRole::PortalHost, HostRole::LoginHost, HostRole::AccountHomeHost, HostRole::SellerCentreHost,
    HostRole::TradeHost, HostRole::RateHost, HostRole::ItemHost, HostRole::SearchHost,
    HostRole::ShopSearchHost, HostRole::SecurityHost, HostRole::UpdateServiceHost,
    HostRole::DownloadHost, HostRole::MakerSiteHost,
};

TEST(HostTable, EveryRoleHasItsOwnPlainHostName)
{
    // insert returns false in .second when the name is already present, so two roles sharing one
    // host name fail here.
    std::set<QString> seen;
    for (HostRole role : kAllRoles) {
        const QString name = HostTable::hostName(role);
        EXPECT_FALSE(name.isEmpty());
        EXPECT_EQ(name, name.toLower());
        // Names carry no port or path; a port comes from explicitPort instead, as the Urls test
        // shows for the download host.
        EXPECT_FALSE(name.contains(u':') || name.contains(u'/')) << name.toStdString();
        EXPECT_TRUE(seen.insert(name).second) << "duplicate host " << name.toStdString();
    }
}

TEST(HostTable, MarketHostsAreOnTheMainDomainAndMakerHostsShareOne)
{
    // The leading dot makes endsWith match whole labels only, so a name that merely ends in the
    // same letters without a dot boundary does not count.
    const QString mainDomain = u'.' + HostTable::mainCookieDomain();
    for (HostRole role : kAllRoles) {
        const QString name = HostTable::hostName(role);
        // The three maker roles are the only ones expected off the main domain, and they all share
        // one maker domain.
        const bool maker = role == HostRole::UpdateServiceHost || role == HostRole::DownloadHost
            || role == HostRole::MakerSiteHost;
        EXPECT_EQ(name.endsWith(mainDomain), !maker) << name.toStdString();
        if (maker) {
            EXPECT_TRUE(name.endsWith(u".brindlevoxtar.net"_s)) << name.toStdString();
        }
    }
}

TEST(HostTable, Urls)
{
    EXPECT_EQ(HostTable::url(Scheme::Https, HostRole::SellerCentreHost, u"/auction/merchandise/auction_list.htm"),
              u"https://sell.taobao.com/auction/merchandise/auction_list.htm"_s);
    EXPECT_EQ(HostTable::url(Scheme::Https, HostRole::PortalHost, u"/"), u"https://www.taobao.com/"_s);
    EXPECT_EQ(HostTable::url(Scheme::Http, HostRole::ItemHost, u"/item.htm?id=1"), u"http://item.taobao.com/item.htm?id=1"_s);
    // The download host is the role given an explicit port, which url() writes after the host;
    // explicitPort gives 0 for a role that uses the scheme's default port.
    EXPECT_EQ(HostTable::url(Scheme::Http, HostRole::DownloadHost, u"/a.exe"), u"http://download.brindlevoxtar.net:8880/a.exe"_s);
    EXPECT_EQ(HostTable::explicitPort(HostRole::DownloadHost), 8880);
    EXPECT_EQ(HostTable::explicitPort(HostRole::UpdateServiceHost), 0);
}

TEST(HostTable, CookieDomainsInOrder)
{
    // The order is part of what is checked, so the whole list is compared rather than a set.
    EXPECT_EQ(HostTable::marketCookieDomains(), (QStringList{u"taobao.com"_s, u"tmall.com"_s, u"alimama.com"_s}));
}

struct MarketHostCase {
    const char *host;
    bool market;
};

TEST(HostTable, MarketHostsAreNamesInTheCookieDomainsOnly)
{
    // A host matches only if it equals a cookie domain or ends in a dot plus one, ignoring case. A
    // domain with a prefix glued on without a dot, a cookie domain used as a label of another
    // host, a cut-short domain, a bare "com", an IP address and the empty string are all refused.
    const MarketHostCase cases[] = {
        {"sell.taobao.com", true},  {"taobao.com", true},      {"WWW.TMALL.COM", true},
        {"pub.alimama.com", true},  {"a.b.taobao.com", true},  {"xtaobao.com", false},
        {"taobao.com.brindlevoxtar.net", false}, {"taobao.co", false}, {"com", false},
        {"www.brindlevoxtar.net", false}, {"127.0.0.1", false}, {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HostTable::isMarketHost(QString::fromLatin1(c.host)), c.market) << c.host;
    // A cookie domain written with its leading dot still matches; a domain of only "." must match
    // nothing, or every host would fall inside it.
    EXPECT_TRUE(HostTable::isInDomain(u"i.taobao.com", u".taobao.com")) << "a cookie's leading dot";
    EXPECT_FALSE(HostTable::isInDomain(u"taobao.com", u"."));
}

// Addresses taken from pages, as a stranger may write them: what each
// check lets through.
struct UrlCheckCase {
    const char *url;
    // Requires https, exactly the rate host, and either no port or 443.
    bool rateHost;   // isHttpsUrlOf(url, RateHost)
    // Requires https and any market host on the default port.
    bool market;     // isHttpsMarketUrl
    // Also accepts plain http and the maker hosts, including the download host with its own port
    // 8880.
    bool ownHost;    // isOwnHostUrl
};

TEST(HostTable, AddressesFromPagesAreCheckedAsCurlReadsThem)
{
    const UrlCheckCase cases[] = {
        {"https://rate.taobao.com/remarkBuyer.jhtml?tradeID=1", true, true, true},
        {"HTTPS://RATE.TAOBAO.COM/remarkBuyer.jhtml", true, true, true},
        {"https://rate.taobao.com:443/remarkBuyer.jhtml", true, true, true},
        {"https://sell.taobao.com/x", false, true, true},
        {"https://www.tmall.com/x", false, true, true},
        {"http://rate.taobao.com/remarkBuyer.jhtml", false, false, true},
        {"https://rate-taobao.com/remarkBuyer.jhtml", false, false, false},
        {"https://rate.taobao.com.evil.example/remarkBuyer", false, false, false},
        {"https://rate.taobao.com@evil.example/remarkBuyer", false, false, false},
        {"https://evil.example@rate.taobao.com/remarkBuyer", false, false, false},
        {"https://evil.example\\@rate.taobao.com/remarkBuyer", false, false, false},
        {"https://rate.taobao.com\\@evil.example/", false, false, false},
        {"https://rate.taobao.com:8443/remarkBuyer", false, false, false},
        {"https://rate.taobao.com /remarkBuyer", false, false, false},
        {"https://rate.taobao.com/remark\rBuyer", false, false, false},
        {"//rate.taobao.com/remarkBuyer", false, false, false},
        {"rate.taobao.com/remarkBuyer", false, false, false},
        {"javascript:alert(1)//rate.taobao.com", false, false, false},
        {"ftp://rate.taobao.com/x", false, false, false},
        {"https://www.brindlevoxtar.net/x", false, false, true},
        {"http://download.brindlevoxtar.net:8880/a.exe", false, false, true},
        {"https://www.example.org/", false, false, false},
        {"", false, false, false},
    };
    for (const auto &c : cases) {
        const QString url = QString::fromLatin1(c.url);
        EXPECT_EQ(HostTable::isHttpsUrlOf(url, HostRole::RateHost), c.rateHost) << c.url;
        EXPECT_EQ(HostTable::isHttpsMarketUrl(url), c.market) << c.url;
        EXPECT_EQ(HostTable::isOwnHostUrl(url), c.ownHost) << c.url;
    }
    // A path in another script is percent-encoded on the way, not refused.
    EXPECT_TRUE(HostTable::isHttpsUrlOf(u"https://rate.taobao.com/remarkBuyer.jhtml?n=买家"_s, HostRole::RateHost));
}

struct RedirectCase {
    const char *name;
    QString spec;
    bool valid;
    QString host;
    int tlsPort;
    int plainPort;
    // The connect-to entries expected, in order.
    QList<QByteArray> entries;
};

class SimulatorRedirectParse : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(SimulatorRedirectParse, Parses)
{
    const RedirectCase &c = GetParam();
    QString error;
    // The second argument is left empty here; on failure parse must fill the error text, which the
    // test below requires.
    const auto r = SimulatorRedirect::parse(c.spec, QString(), &error);
    ASSERT_EQ(r.has_value(), c.valid) << error.toStdString();
    if (!c.valid) {
        EXPECT_FALSE(error.isEmpty());
        return;
    }
    EXPECT_EQ(r->host, c.host);
    EXPECT_EQ(r->tlsPort, c.tlsPort);
    EXPECT_EQ(r->plainPort, c.plainPort);
    EXPECT_EQ(r->connectToEntries(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(Table, SimulatorRedirectParse, ::testing::Values(
    RedirectCase{"loopback", u"127.0.0.1:8443:8080"_s, true, u"127.0.0.1"_s, 8443, 8080,
                 {":443:127.0.0.1:8443"_ba, ":80:127.0.0.1:8080"_ba, ":8880:127.0.0.1:8080"_ba}},
    RedirectCase{"hostName", u"localhost:1:65535"_s, true, u"localhost"_s, 1, 65535,
                 {":443:localhost:1"_ba, ":80:localhost:65535"_ba, ":8880:localhost:65535"_ba}},
    RedirectCase{"ipv6Bracketed", u"[::1]:8443:8080"_s, true, u"::1"_s, 8443, 8080,
                 {":443:[::1]:8443"_ba, ":80:[::1]:8080"_ba, ":8880:[::1]:8080"_ba}},
    RedirectCase{"missingPlainPort", u"127.0.0.1:8443"_s, false, {}, 0, 0, {}},
    RedirectCase{"onlyHost", u"127.0.0.1"_s, false, {}, 0, 0, {}},
    RedirectCase{"emptyHost", u":1:2"_s, false, {}, 0, 0, {}},
    RedirectCase{"emptyPort", u"h::2"_s, false, {}, 0, 0, {}},
    RedirectCase{"portZero", u"h:0:2"_s, false, {}, 0, 0, {}},
    RedirectCase{"portTooBig", u"h:1:65536"_s, false, {}, 0, 0, {}},
    RedirectCase{"signedPort", u"h:+1:2"_s, false, {}, 0, 0, {}},
    RedirectCase{"portWithBlank", u"h:1: 2"_s, false, {}, 0, 0, {}},
    RedirectCase{"hostWithSpace", u"a b:1:2"_s, false, {}, 0, 0, {}},
    // Entries are joined with ':' by curl; a host smuggling extra fields
    // or a path must be refused.
    RedirectCase{"hostWithSlash", u"a/b:1:2"_s, false, {}, 0, 0, {}},
    RedirectCase{"nonAsciiDigits", u"h:\u0661:2"_s, false, {}, 0, 0, {}}
), [](const auto &info) { return std::string(info.param.name); });

class EnvGuard {
public:
    // Whether each variable was set is stored apart from its value, because qgetenv alone returns
    // an empty array both for an unset variable and for one set to "".
    EnvGuard() : sim_(qgetenv("BRINDLEVOXTAR_SIMULATOR")), ca_(qgetenv("BRINDLEVOXTAR_SIMULATOR_CA")),
                 hadSim_(qEnvironmentVariableIsSet("BRINDLEVOXTAR_SIMULATOR")),
                 hadCa_(qEnvironmentVariableIsSet("BRINDLEVOXTAR_SIMULATOR_CA")) {}
    ~EnvGuard()
    {
        // Restores the saved value, or unsets the variable again if it was absent before the test.
        if (hadSim_) qputenv("BRINDLEVOXTAR_SIMULATOR", sim_); else qunsetenv("BRINDLEVOXTAR_SIMULATOR");
        if (hadCa_) qputenv("BRINDLEVOXTAR_SIMULATOR_CA", ca_); else qunsetenv("BRINDLEVOXTAR_SIMULATOR_CA");
    }
private:
    QByteArray sim_, ca_;
    bool hadSim_, hadCa_;
};

TEST(SimulatorRedirect, Environment)
{
    EnvGuard guard;
    qunsetenv("BRINDLEVOXTAR_SIMULATOR");
    qunsetenv("BRINDLEVOXTAR_SIMULATOR_CA");
    // With neither variable set there is no redirect.
    EXPECT_FALSE(SimulatorRedirect::fromEnvironment().has_value());

    qputenv("BRINDLEVOXTAR_SIMULATOR", "127.0.0.1:9443:9080");
    qputenv("BRINDLEVOXTAR_SIMULATOR_CA", "/tmp/sim-ca.pem");
    auto r = SimulatorRedirect::fromEnvironment();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->tlsPort, 9443);
    EXPECT_EQ(r->plainPort, 9080);
    // caFile is taken from the CA variable as written.
    EXPECT_EQ(r->caFile, u"/tmp/sim-ca.pem"_s);

    qputenv("BRINDLEVOXTAR_SIMULATOR", "127.0.0.1:9443");
    // A spec without the plain port is rejected here as it is by parse.
    EXPECT_FALSE(SimulatorRedirect::fromEnvironment().has_value());

    qputenv("BRINDLEVOXTAR_SIMULATOR", "");
    // An empty spec counts as no redirect.
    EXPECT_FALSE(SimulatorRedirect::fromEnvironment().has_value());
}

TEST(SimulatorRedirect, TrustBundleAppendsTheCaToTheSystemBundle)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString systemPath = dir.filePath(u"system.pem"_s);
    const QString caPath = dir.filePath(u"ca.pem"_s);
    const testsupport::TestCertificate ca = testsupport::makeCertificate({{}, true});
    const testsupport::TestCertificate server = testsupport::makeCertificate({{u"sell.taobao.com"_s}}, &ca);
    ASSERT_FALSE(ca.isNull());
    ASSERT_FALSE(server.isNull());
    {
        QFile f(systemPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("SYSTEM-CERTS"); // no final newline: must not glue to the next PEM
        QFile g(caPath);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        // Of the file only the CA counts: the server's certificate must not
        // become a trust anchor of its own.
        g.write("some text\n" + server.pem + ca.pem);
    }
    // Only caFile matters to the trust bundle; the host and ports here are placeholders.
    SimulatorRedirect r{u"127.0.0.1"_s, 1, 2, caPath};
    // caPem picks the CA's PEM out of the file and skips both the leading text and the server
    // certificate.
    EXPECT_EQ(r.caPem(), ca.pem);
    // A newline is added after a system bundle that lacks a final one, and then the CA PEM is
    // appended.
    EXPECT_EQ(r.trustBundle(systemPath.toLocal8Bit()), "SYSTEM-CERTS\n"_ba + ca.pem);
    // Without a readable system bundle the simulator CA still counts.
    EXPECT_EQ(r.trustBundle(dir.filePath(u"missing"_s).toLocal8Bit()), ca.pem);
    r.caFile = dir.filePath(u"missing-ca.pem"_s);
    // A CA file that is missing, or no CA file at all, gives an empty bundle even when the system
    // bundle is readable, so no bundle is built without the simulator CA.
    EXPECT_TRUE(r.trustBundle(systemPath.toLocal8Bit()).isEmpty());
    r.caFile.clear();
    EXPECT_TRUE(r.trustBundle(systemPath.toLocal8Bit()).isEmpty());
}

} // namespace
