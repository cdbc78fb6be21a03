#include "worker/LogLine.h"

QString formatLogLine(const QTime &time, const QString &value)
{
    return time.toString(QStringLiteral("hh:mm:ss")) + QLatin1Char(' ') + value;
}

LogTarget logTargetFor(int logType)
{
    if (logType >= 1 && logType <= 99)
        return LogTarget::ItemPane;
    if (logType == 100)
        return LogTarget::RatingStatus;
    return LogTarget::GeneralOnly;
}
