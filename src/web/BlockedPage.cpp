#include "web/BlockedPage.h"

#include "web/BrowserFallback.h"
#include "web/BrowserFetch.h"
#include "web/HostTable.h"
#include "web/TBTools.h"

#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
Q_LOGGING_CATEGORY(lcBlocked, "bv.web.blocked")
}

namespace {

using namespace Qt::StringLiterals;

// Markers of the marketplace's login form, in any of its shapes. Each is
// a plain, case-sensitive substring.
const QStringList &loginMarkers()
{
    static const QStringList markers{
        uR"(<div id="J_Login" class="login">)"_s,
        u"登录名："_s,
        u"使用其他账户登录"_s,
        uR"(<iframe id="J_loginIframe")"_s,
        u"<DIV class=login id=J_Login>"_s,
    };
    return markers;
}

// Markers of the other pages that are not the page asked for: throttling,
// security and verification steps.
const QStringList &otherBlockedMarkers()
{
    static const QStringList markers = [] {
        const QString security = HostTable::hostName(HostRole::SecurityHost);
        return QStringList{
            u">亲，访问受限了</"_s,
            u"亲，慢慢来，请先坐下来喝口水"_s,
            u"为保障安全，请确认密码"_s,
            u"请提交验证码后继续"_s,
            u"<title>SecurityMatrix</title>"_s,
            u"\"http%3A%2F%2F"_s + security + u"%2Fquery.htm%3F"_s,
            u"<script>window.location.href="_s,
            u"亲，这是个机器人猖狂的时代，请输入验证码证明咱是正常人"_s,
            u" id=checkcodeImg "_s,
        };
    }();
    return markers;
}

// Every marker is looked for in every page a worker reads: the fast exact
// search, not QStringView::contains (which took a third of a listing's
// time on these markers).
bool contains(QStringView page, QStringView marker)
{
    return tbtools::indexOfExact(page, marker) >= 0;
}

bool isAscii(char16_t unit) { return unit < 0x80; }

// The markers that hold a unit beyond ASCII, looked for together in one
// pass over the page's units beyond ASCII: the pages read are mostly ASCII
// markup, and a scan of the whole page per marker was most of the cost of
// looking at a page.
class WideMarkers
{
public:
    WideMarkers(const QStringList &login, const QStringList &other)
    {
        add(login, true);
        add(other, false);
    }

    // The markers found, as bits in the order they were added.
    quint32 foundIn(QStringView page) const
    {
        const auto *u = reinterpret_cast<const char16_t *>(page.utf16());
        const qsizetype n = page.size();
        const quint32 all = (quint32(1) << m_markers.size()) - 1;
        quint32 found = 0;
        const auto check = [&](qsizetype at) {
            const char16_t unit = u[at];
            if (!(m_anchorBits >> (unit & 63) & 1))
                return;
            for (size_t m = 0; m < m_markers.size(); ++m) {
                const Marker &marker = m_markers[m];
                const qsizetype start = at - marker.anchor;
                if (marker.text[marker.anchor] == unit && !(found >> m & 1) && start >= 0 &&
                    start + marker.text.size() <= n && QStringView(u + start, marker.text.size()) == marker.text)
                    found |= quint32(1) << m;
            }
        };
        qsizetype i = 0;
#if defined(__SSE2__)
        // Eight units at a time; a unit is beyond ASCII when one of its
        // bits above the lowest seven is set. Each unit has two bits in the
        // mask.
        const __m128i high = _mm_set1_epi16(short(0xFF80));
        const __m128i zero = _mm_setzero_si128();
        for (; i + 8 <= n && found != all; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i));
            unsigned wide = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero))) ^ 0xFFFFu;
            while (wide) {
                check(i + __builtin_ctz(wide) / 2);
                wide &= wide - 1;
                wide &= wide - 1;
            }
        }
#endif
        for (; i < n && found != all; ++i) {
            if (!isAscii(u[i]))
                check(i);
        }
        return found;
    }

    // Which of the found markers are login markers.
    quint32 loginBits() const { return m_loginBits; }

private:
    struct Marker {
        QString text;
        qsizetype anchor = 0; // its first unit beyond ASCII
    };

    void add(const QStringList &markers, bool login)
    {
        for (const QString &text : markers) {
            const auto wide = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return !isAscii(c.unicode()); });
            if (wide == text.cend())
                continue;
            const qsizetype anchor = wide - text.cbegin();
            if (login)
                m_loginBits |= quint32(1) << m_markers.size();
            m_anchorBits |= quint64(1) << (text[anchor].unicode() & 63);
            m_markers.push_back({text, anchor});
        }
    }

    std::vector<Marker> m_markers;
    quint32 m_loginBits = 0;
    // Bit k: some marker's anchor unit has k as its lowest six bits; a unit
    // beyond ASCII without its bit is passed over at once.
    quint64 m_anchorBits = 0;
};

QStringList asciiOnly(const QStringList &markers)
{
    QStringList out;
    for (const QString &text : markers) {
        if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return isAscii(c.unicode()); }))
            out << text;
    }
    return out;
}

// ASCII markers that share a rarer part are looked for by that part
// first: a page without it holds none of them. The login forms' markers
// all hold "J_Login" in one case or another, and the security markers the
// security host's name; a page is otherwise scanned once for each marker.
class KeyedMarkers
{
public:
    KeyedMarkers(const QStringList &markers, QString key, Qt::CaseSensitivity keyCase)
        : m_key(std::move(key)), m_keyCase(keyCase)
    {
        for (const QString &marker : markers)
            (marker.contains(m_key, m_keyCase) ? m_holdingKey : m_rest) << marker;
    }

    bool keyIn(QStringView page) const
    {
        return (m_keyCase == Qt::CaseSensitive ? tbtools::indexOfExact(page, m_key)
                                               : tbtools::indexOfAsciiCi(page, m_key)) >= 0;
    }

    // Whether any marker is in the page; keyFound: keyIn(page), if known.
    bool anyIn(QStringView page, std::optional<bool> keyFound = std::nullopt) const
    {
        const auto inPage = [page](const QString &m) { return contains(page, m); };
        if (std::any_of(m_rest.cbegin(), m_rest.cend(), inPage))
            return true;
        if (m_holdingKey.isEmpty() || !keyFound.value_or(keyIn(page)))
            return false;
        return std::any_of(m_holdingKey.cbegin(), m_holdingKey.cend(), inPage);
    }

private:
    QString m_key;
    Qt::CaseSensitivity m_keyCase;
    QStringList m_holdingKey;
    QStringList m_rest;
};

// The security query page counts only together with its submit button.
// Its link holds the security host's name: securityHostFound says whether
// the page holds that name.
bool isSecurityQueryPage(QStringView page, bool securityHostFound)
{
    static const QString link = u"//"_s + HostTable::hostName(HostRole::SecurityHost) + u"/query.htm"_s;
    return securityHostFound && contains(page, link) && contains(page, uR"( class="submit" )"_s);
}

// A return address is a value taken from a page and is loaded in the
// logged-in browser: only an https address of the marketplace is followed,
// never a script link or another host.
bool isReturnAddress(const QString &url)
{
    return HostTable::isHttpsMarketUrl(url);
}

} // namespace

bool CheckBlockedPage(QStringView page)
{
    return page.size() < BlockedPage::kMinPageLength || HasBlockedMarker(page);
}

PageMarkers ReadPageMarkers(QStringView page)
{
    static const WideMarkers wide(loginMarkers(), otherBlockedMarkers());
    static const KeyedMarkers asciiLogin(asciiOnly(loginMarkers()), u"J_Login"_s, Qt::CaseInsensitive);
    static const KeyedMarkers asciiOther(asciiOnly(otherBlockedMarkers()), HostTable::hostName(HostRole::SecurityHost),
                                         Qt::CaseSensitive);
    PageMarkers markers;
    const quint32 found = wide.foundIn(page);
    markers.login = (found & wide.loginBits()) != 0 || asciiLogin.anyIn(page);
    if (markers.login || found != 0) {
        markers.blocked = true;
        return markers;
    }
    const bool securityHost = asciiOther.keyIn(page);
    markers.blocked = asciiOther.anyIn(page, securityHost) || isSecurityQueryPage(page, securityHost);
    return markers;
}

bool HasBlockedMarker(QStringView page)
{
    return ReadPageMarkers(page).blocked;
}

bool IsLoginPage(QStringView page)
{
    for (const QString &marker : loginMarkers()) {
        if (contains(page, marker))
            return true;
    }
    return false;
}

FetchResult GetHTMLByBrowser(BrowserFallback &window, BrowserFetch &fetch, const QString &url,
                             const FetchSettings &settings)
{
    FetchResult out;
    // The browser carries the seller's session: it loads marketplace pages
    // over https and nothing else, whoever built the address.
    if (!HostTable::isHttpsMarketUrl(url)) {
        qCWarning(lcBlocked).noquote() << "browser load outside the marketplace refused:" << URLForDiagnostics(url);
        return out;
    }
    fetch.begin(url);
    window.sendBrowserFetch(&fetch);
    settings.pause(BlockedPage::kBrowserSettlePauseMs);

    if (!fetch.waitForAnswer(settings.browserWait)) {
        // The last answer's page belongs to an earlier request: never hand
        // it out as this one's.
        qCWarning(lcBlocked).noquote() << "no browser answer for" << URLForDiagnostics(url) << "within"
                                       << settings.browserWait.count() << "ms";
        return out;
    }
    settings.pause(BlockedPage::kBrowserSettlePauseMs);
    out.html = fetch.codeHtml();
    out.result = out.html.isEmpty() ? 1 : 0;
    return out;
}

namespace BlockedPage {

bool isBrowserErrorPage(QStringView page)
{
    static const std::array<QString, 3> errorMarks = {
        u"<TITLE>Internet Explorer 无法显示该网页</TITLE>"_s,
        uR"(src="res://ieframe.dll")"_s,
        u"<TITLE>导航已取消</TITLE>"_s,
    };
    for (const QString &mark : errorMarks) {
        if (page.contains(mark))
            return true;
    }
    return false;
}

FetchResult loadThroughBrowser(BrowserFallback &window, BrowserFetch &fetch, const QString &url,
                               const FetchSettings &settings)
{
    FetchResult res = GetHTMLByBrowser(window, fetch, url, settings);
    if (isBrowserErrorPage(res.html)) {
        settings.pause(kBrowserErrorRetryPauseMs);
        res = GetHTMLByBrowser(window, fetch, url, settings);
    }
    if (res.html.size() < kReturnUrlSearchLength) {
        const QString returnUrl = GetStrBetween(res.html, uR"(smReturn:")"_s, u"\""_s).trimmed();
        if (isReturnAddress(returnUrl)) {
            settings.pause(kReturnUrlPauseMs);
            res = GetHTMLByBrowser(window, fetch, returnUrl, settings);
        } else if (!returnUrl.isEmpty()) {
            qCWarning(lcBlocked).noquote() << "return address outside the marketplace not loaded:"
                                           << URLForDiagnostics(returnUrl);
        }
    }
    res.errMsg.clear();
    return res;
}

} // namespace BlockedPage
