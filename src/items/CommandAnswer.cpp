#include "items/CommandAnswer.h"

#include "web/BlockedPage.h"
#include "web/HtmlText.h"
#include "web/RequestProfile.h"
#include "web/TBTools.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace items {

namespace {
// What the seller centre says of a form whose token it no longer takes.
constexpr QStringView kPageExpired = u"页面已过期";
} // namespace

QString commandFailure(const FetchResult &sent)
{
    if (!sent.ok())
        return sent.errMsg.isEmpty() ? QStringLiteral("浏览器没有读到页面") : sent.errMsg;
    if (HasBlockedMarker(sent.html))
        return QStringLiteral("返回的是登录或安全验证页面");
    const QString notice = GetTextBetween(sent.html, u"<div class=\"alert-msg\">", u"</div>").trimmed();
    if (notice.isEmpty())
        return QStringLiteral("返回的页面没有操作结果");
    if (!notice.contains(u"成功"))
        return notice;
    return {};
}

bool isTokenRefusal(QStringView notice) { return notice.contains(kPageExpired); }

bool isPriceEditTokenRefusal(QStringView answer)
{
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8(), &error);
    if (!doc.isObject()) {
        // A page the browser loaded: its text is the object, with the
        // characters a page escapes written as references.
        const qsizetype first = answer.indexOf(u'{');
        const qsizetype last = answer.lastIndexOf(u'}');
        if (first < 0 || last < first)
            return false;
        doc = QJsonDocument::fromJson(htmlText(answer.sliced(first, last - first + 1)).toUtf8(), &error);
        if (!doc.isObject())
            return false;
    }
    const QJsonObject reply = doc.object();
    if (reply.value(u"success").toBool(true))
        return false;
    return reply.value(u"errorCode").toString().contains(u"token", Qt::CaseInsensitive)
        || reply.value(u"errorMsg").toString().contains(kPageExpired);
}

} // namespace items
