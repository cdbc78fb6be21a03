#include "HostTable.h"

namespace {

using namespace Qt::StringLiterals;

// The maker's hosts all live under one domain of ours.
constexpr char16_t kMakerDomain[] = u"brindlevoxtar.net";
constexpr int kDownloadPort = 8880;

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

} // namespace HostTable
