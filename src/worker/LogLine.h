#pragma once
#include <QString>
#include <QTime>

// A log pane line: "hh:mm:ss", one space, the message on one line: a line
// break in it shows as "↵", other control characters and bidirectional
// overrides as U+FFFD; the value of every "_tb_token_" and of every
// "Set-Cookie:" header line in it as a mask.
QString formatLogLine(const QTime &time, const QString &value);

// Panes are emptied before a line is added once they hold more than this.
inline constexpr int kLogPaneLineLimit = 4000;

// Where a Log call goes besides the general log.
enum class LogTarget { GeneralOnly, ItemPane, RatingStatus };
LogTarget logTargetFor(int logType);
