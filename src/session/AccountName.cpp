/*
 * Tries each marker in turn and returns the first non-empty value that ends at a following ";".
 */
#include "session/AccountName.h"

#include "web/TBTools.h"

QString accountNameFromCookies(const QString &sessionCookies)
{
    for (const char *marker : {"tracknick=", "_nk_=", "lgc="}) {
        const QString name = GetStrBetween(sessionCookies, QString::fromLatin1(marker), QStringLiteral(";"));
        if (!name.isEmpty())
            return name;
    }
    return {};
}
