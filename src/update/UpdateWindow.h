#pragma once
// What the download worker needs of the update window. The window hands
// each call to its own thread; tests record the calls.

#include <QString>

class UpdateWindow {
public:
    virtual ~UpdateWindow() = default;
    // A text for the status bar, replacing the previous one; shown before
    // the worker goes on.
    virtual void showUpdateStatus(const QString &text) = 0;
    // The progress label's text and the bar's position and maximum.
    virtual void showDownloadProgress(const QString &text, qint64 position, qint64 maximum) = 0;
};
