/*
 * Maps each HostRole to a host name and, for the download host only, a port, and builds URLs from
 * them. The checks run a URL through parseWebUrl, which reads it as curl will when it connects,
 * then compare scheme, host and port against that table. Market hosts are those inside any of the
 * three cookie domains; simulated hosts add the maker's domain.
 */
#include "HostTable.h"

#include <curl/curl.h>

#include <optional>

namespace {

using namespace Qt::StringLiterals;

// The maker's hosts all live under one domain of ours.
constexpr char16_t kMakerDomain[] = u"brindlevoxtar.net";
// The only explicit port: explicitPort gives it to DownloadHost alone, and isOwnHostUrl accepts it
// for plain http only.
constexpr int kDownloadPort = 8880;

struct UrlParts {
    bool https = false;
    QString host;
    int port = 0; // the scheme's default when not written
};

// url as curl will read it when it connects. nullopt for anything that is
// not a plain http or https address of a named host.
std::optional<UrlParts> parseWebUrl(QStringView url)
{
    QByteArray bytes;
    bytes.reserve(url.size());
    for (const QChar c : url) {
        const char16_t u = c.unicode();
        // A control character, space, DEL or backslash anywhere makes the URL unparsable here, so
        // nothing else is checked.
        if (u <= 0x20 || u == 0x7F || u == u'\\')
            return std::nullopt;
        if (u < 0x80) {
            bytes += char(u);
            continue;
        }
        // Non-ASCII goes out percent-encoded (see HttpClient); read it so.
        static constexpr char hex[] = "0123456789ABCDEF";
        // Each UTF-16 unit goes out as its UTF-8 bytes, percent-encoded: U+00E9 becomes "%C3%A9".
        for (const char b : QString(c).toUtf8()) {
            bytes += '%';
            bytes += hex[(uchar(b) >> 4) & 0xF];
            bytes += hex[uchar(b) & 0xF];
        }
    }
    CURLU *u = curl_url();
    if (!u)
        return std::nullopt;
    std::optional<UrlParts> parts;
    char *scheme = nullptr;
    char *host = nullptr;
    char *user = nullptr;
    char *password = nullptr;
    char *port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, bytes.constData(), 0) == CURLUE_OK
        && curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK
        && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK
        && curl_url_get(u, CURLUPART_USER, &user, 0) == CURLUE_NO_USER
        && curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_NO_PASSWORD
        && curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        const bool https = qstricmp(scheme, "https") == 0;
        if (https || qstricmp(scheme, "http") == 0)
            parts = UrlParts{https, QString::fromLatin1(host), QByteArray(port).toInt()};
    }
    // The out-pointers start null, so freeing all of them is fine on every path; curl_free ignores
    // null.
    curl_free(scheme);
    curl_free(host);
    curl_free(user);
    curl_free(password);
    curl_free(port);
    curl_url_cleanup(u);
    return parts;
}

int defaultPort(bool https) { return https ? 443 : 80; }

} // namespace

namespace HostTable {

QString hostName(HostRole role)
{
    switch (role) {
    case HostRole::PortalHost: return QStringLiteral("www.taobao.com");
    case HostRole::LoginHost: return QStringLiteral("login.taobao.com");
    case HostRole::AccountHomeHost: return QStringLiteral("i.taobao.com");
    case HostRole::SellerCentreHost: return QStringLiteral("sell.taobao.com");
    case HostRole::TradeHost: return QStringLiteral("trade.taobao.com");
    case HostRole::RateHost: return QStringLiteral("rate.taobao.com");
    case HostRole::ItemHost: return QStringLiteral("item.taobao.com");
    case HostRole::SearchHost: return QStringLiteral("s.taobao.com");
    case HostRole::ShopSearchHost: return QStringLiteral("shopsearch.taobao.com");
    case HostRole::SecurityHost: return QStringLiteral("sec.taobao.com");
    case HostRole::UpdateServiceHost: return u"update."_s + QStringView(kMakerDomain);
    case HostRole::DownloadHost: return u"download."_s + QStringView(kMakerDomain);
    case HostRole::MakerSiteHost: return u"www."_s + QStringView(kMakerDomain);
    }
    // Reached only for a value outside the enum; the caller then gets an empty host.
    return {};
}

int explicitPort(HostRole role)
{
    return role == HostRole::DownloadHost ? kDownloadPort : 0;
}

QString url(Scheme scheme, HostRole role, QStringView pathAndQuery)
{
    QString result = scheme == Scheme::Https ? QStringLiteral("https://") : QStringLiteral("http://");
    result += hostName(role);
    if (const int port = explicitPort(role))
        result += u':' + QString::number(port);
    result += pathAndQuery;
    return result;
}

QString mainCookieDomain() { return QStringLiteral("taobao.com"); }
QString mallCookieDomain() { return QStringLiteral("tmall.com"); }
QString affiliateCookieDomain() { return QStringLiteral("alimama.com"); }

QStringList marketCookieDomains()
{
    return {mainCookieDomain(), mallCookieDomain(), affiliateCookieDomain()};
}

bool isInDomain(QStringView host, QStringView domain)
{
    // A leading dot is ignored. The match must end on a label boundary: "sell.x.com" is in "x.com"
    // because the character before the suffix is ".", while "myx.com" is not.
    if (domain.startsWith(u'.'))
        domain = domain.mid(1);
    if (domain.isEmpty() || host.size() < domain.size())
        return false;
    if (!host.endsWith(domain, Qt::CaseInsensitive))
        return false;
    return host.size() == domain.size() || host.at(host.size() - domain.size() - 1) == u'.';
}

bool isMarketHost(QStringView host)
{
    for (const QString &domain : marketCookieDomains()) {
        if (isInDomain(host, domain))
            return true;
    }
    return false;
}

QString makerDomain() { return QString::fromUtf16(kMakerDomain); }

bool isSimulatedHost(QStringView host)
{
    return isMarketHost(host) || isInDomain(host, QStringView(kMakerDomain));
}

bool isHttpsUrlOf(QStringView url, HostRole role)
{
    const std::optional<UrlParts> parts = parseWebUrl(url);
    if (!parts || !parts->https || parts->host.compare(hostName(role), Qt::CaseInsensitive) != 0)
        return false;
    const int port = explicitPort(role);
    // The port must be the role's own: 8880 for DownloadHost, else 443, whether written or not.
    return parts->port == (port ? port : defaultPort(true));
}

bool isHttpsMarketUrl(QStringView url)
{
    const std::optional<UrlParts> parts = parseWebUrl(url);
    // Only port 443 counts, and any market host passes, not just the hosts named in the table.
    return parts && parts->https && parts->port == defaultPort(true) && isMarketHost(parts->host);
}

bool isOwnHostUrl(QStringView url)
{
    const std::optional<UrlParts> parts = parseWebUrl(url);
    if (!parts || !isSimulatedHost(parts->host))
        return false;
    // The port is not tied to the host: any simulated host passes on its scheme's default port,
    // and on 8880 over http only.
    return parts->port == defaultPort(parts->https) || (!parts->https && parts->port == kDownloadPort);
}

} // namespace HostTable
