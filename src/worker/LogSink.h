#pragma once
// Where a worker's lines for the seller go: the general log (and the pane
// its log type names), the shelving log, and the tray balloon. The main
// window implements it by handing each call to the UI thread and waiting
// until the line is shown; tests record the calls.

#include <QString>

class LogSink {
public:
    virtual ~LogSink() = default;

    // Log lines (time-stamped by the window). LogType: 0 general log only,
    // 1..99 also the item pane, 100 also the rating status bar.
    virtual void log(const QString &value, int logType) = 0;
    virtual void upDownLog(const QString &value) = 0;
    virtual void showTrayBalloon(const QString &title, const QString &hint, int showTimeMs) = 0;

    // The marketplace answered with its login page, or the online check
    // found the account logged out. Posted: the worker goes on. The window
    // tells the seller once per logout of an account logged in this run.
    virtual void postLoggedOut() = 0;
};
