#include "web/FormToken.h"

#include "web/BlockedPage.h"
#include "web/Charset.h"
#include "web/HostTable.h"
#include "web/HttpClient.h"
#include "web/TBTools.h"

#include <QLoggingCategory>
#include <QUrl>

namespace {
Q_LOGGING_CATEGORY(lcToken, "bv.web.token")
}

namespace {

using namespace Qt::StringLiterals;

// The list pages quote the field with double quotes, the management page
// with single quotes.
constexpr char16_t kListStart[] = u"name=\"_tb_token_\" value=\"";
constexpr char16_t kListEnd[] = u"\"";
constexpr char16_t kManageStart[] = u"name='_tb_token_' type='hidden' value='";
constexpr char16_t kManageEnd[] = u"'";

// The page as the client's charset handling reads it: the reply's declared
// charset when it is UTF-8, else the marketplace's GBK.
QString decodeReply(const HttpReply &reply)
{
    for (const QByteArray &line : reply.headerLines) {
        if (line.size() > 13 && qstrnicmp(line.constData(), "Content-Type:", 13) == 0) {
            const QByteArray type = line.mid(13).toLower();
            if (type.contains("charset=utf-8") || type.contains("charset=\"utf-8\""))
                return Charset::decodeUtf8(reply.body);
        }
    }
    return Charset::decodeGbk(reply.body);
}

} // namespace

FormToken::FormToken(TokenWindow &window) : m_window(window) {}

QString FormToken::fromManagementPage(QStringView page)
{
    return GetStrBetween(page, kManageStart, kManageEnd).trimmed();
}

QString FormToken::fromBrowserManagementPage(QStringView page)
{
    const QString asSent = fromManagementPage(page);
    if (!asSent.isEmpty())
        return asSent;
    // The browser hands back its own serialization of the page, which
    // writes every attribute in double quotes: the same field as sent.
    return GetStrBetween(page, u"name=\"_tb_token_\" type=\"hidden\" value=\"", u"\"").trimmed();
}

QString FormToken::fromListPage(QStringView page)
{
    return GetStrBetween(page, kListStart, kListEnd);
}

QString FormToken::managementPageUrl()
{
    return HostTable::url(Scheme::Https, HostRole::SellerCentreHost, u"/auction/merchandise/auction_list.htm");
}

void FormToken::takeFromListPage(QStringView page)
{
    if (m_value.isEmpty())
        m_value = fromListPage(page);
}

QString FormToken::maskedForLog(QStringView token)
{
    if (token.isEmpty())
        return {};
    return u"***("_s + QString::number(token.size()) + u"位)"_s;
}

void FormToken::refreshFrom(const QString &fresh, int logType, QStringView successPrefix, QStringView failurePrefix)
{
    const QString old = m_value;
    if (fresh.isEmpty()) {
        m_window.log(failurePrefix + maskedForLog(old), logType);
        return;
    }
    // Two tokens of one length look alike masked: the line says whether
    // the page gave another one.
    const QString change = old.isEmpty() ? QString() : fresh == old ? u"，未变"_s : u"，已更换"_s;
    m_window.log(successPrefix + maskedForLog(old) + u" , 现在：" + maskedForLog(fresh) + change, logType);
    m_value = fresh;
}

void FormToken::GetTokenByBrowser(BrowserFetch &fetch, int logType, const FetchSettings &settings)
{
    const FetchResult res = GetHTMLByBrowser(m_window, fetch, managementPageUrl(), settings);
    if (!res.ok()) {
        m_window.log(u"Webbrowser读取token失败:"_s + res.errMsg, logType);
        return;
    }
    refreshFrom(fromBrowserManagementPage(res.html), logType, u"Webbrowser获取token成功，原来：",
                u"Webbrowser获取token失败，继续用原来的：");
}

void FormToken::GetTokenByHTTP(HttpClient &http, int logType)
{
    HttpReply reply;
    try {
        reply = http.get(managementPageUrl());
    } catch (const std::exception &e) {
        reply.ok = false;
        reply.error = QString::fromLocal8Bit(e.what());
    }
    if (!reply.ok) {
        qCWarning(lcToken).noquote() << "token page not read:" << reply.error;
        // Nothing read: the old token stays, as for a page without one.
        refreshFrom(QString(), logType, u"获取token成功，原来：", u"获取token失败，继续用原来的：");
        return;
    }
    refreshFrom(fromManagementPage(decodeReply(reply)), logType, u"获取token成功，原来：", u"获取token失败，继续用原来的：");
}

QString FormToken::fillTemplate(const QString &urlTemplate) const
{
    // The token comes from a page: encoded, it stays one parameter value
    // whatever it holds ("&", "#", "=" would otherwise add pairs of their own).
    QString url = urlTemplate;
    return url.replace(QString::fromUtf16(kPlaceholder), QString::fromLatin1(QUrl::toPercentEncoding(m_value)));
}
