#include "items/CommandAnswer.h"

#include "web/BlockedPage.h"
#include "web/HtmlText.h"
#include "web/RequestProfile.h"
#include "web/TBTools.h"

namespace items {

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

bool isTokenRefusal(QStringView answer)
{
    // The list page's notice and the price edit's error text both say the
    // page has expired; the price edit also names the error.
    return answer.contains(u"页面已过期") || answer.contains(u"\"errorCode\":\"TOKEN_INVALID\"");
}

} // namespace items
