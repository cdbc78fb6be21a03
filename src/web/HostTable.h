#pragma once
// Every host the program talks to, named by its role. URLs are always built
// here from scheme + role + path, so a host name is written exactly once.

#include <QString>
#include <QStringList>
#include <QStringView>

enum class HostRole {
    PortalHost,        // marketplace home; the URL the session cookies are read for
    LoginHost,         // login page
    AccountHomeHost,   // "/my_taobao.htm", the login's target and logged-in marker
    SellerCentreHost,  // item management pages, actions, shop categories
    TradeHost,         // sold-trades list
    RateHost,          // rating pages and the rating post
    ItemHost,          // public item pages
    SearchHost,        // search pages, served as UTF-8
    ShopSearchHost,    // shop search pages, served as UTF-8
    SecurityHost,      // security-check pages (blocked pages)
    UpdateServiceHost, // maker's update service and release notes
    DownloadHost,      // maker's download server (own port)
    MakerSiteHost,     // maker's web site
};

enum class Scheme { Http, Https };

namespace HostTable {

QString hostName(HostRole role);

// The port a role is reached on when it is not the scheme's default; 0 when
// the default applies.
int explicitPort(HostRole role);

// scheme://host[:port] + pathAndQuery ("/auction/x.htm?a=1").
QString url(Scheme scheme, HostRole role, QStringView pathAndQuery);

// The marketplace's main, mall and affiliate-advertising cookie domains,
// in that order.
QString mainCookieDomain();
QString mallCookieDomain();
QString affiliateCookieDomain();
QStringList marketCookieDomains();

// Whether host is domain itself or a name under it ("sell.taobao.com" is
// under "taobao.com", "xtaobao.com" and "taobao.com.example" are not).
// Letter case does not count; a leading "." of domain is ignored.
bool isInDomain(QStringView host, QStringView domain);
// Whether host lies in one of the marketplace's cookie domains: the only
// hosts the session's cookies are meant for.
bool isMarketHost(QStringView host);

// The one domain of the maker's own hosts.
QString makerDomain();
// Whether host lies in the marketplace's cookie domains or the maker's
// domain: the hosts the development simulator stands in for, and the only
// ones its CA may vouch for.
bool isSimulatedHost(QStringView host);

// Addresses taken from a page or a reply (a rating link, a security step's
// return address, a redirect) are written by strangers: each is checked
// here before any connection is opened. All of them read the address as
// curl does, and refuse one with a user part, with blanks, control
// characters or a backslash (which a browser reads as "/", so it could
// name another host than the one checked), or with a port other than the
// one its host is reached on.

// Whether url is an https address whose host is exactly role's host.
bool isHttpsUrlOf(QStringView url, HostRole role);
// Whether url is an https address of a host in the marketplace's cookie
// domains: the only addresses the session's cookies may go to.
bool isHttpsMarketUrl(QStringView url);
// Whether url is an http or https address of a marketplace host or one of
// the maker's hosts: where a redirect may lead at all.
bool isOwnHostUrl(QStringView url);

} // namespace HostTable
