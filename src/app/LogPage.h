#pragma once
// The "日志" page: the general log pane. Every log pane of the window (this
// one, the item page's and the shelving page's) takes its lines through
// appendLine.

#include <QWidget>

class QPlainTextEdit;

class LogPage : public QWidget {
    Q_OBJECT
public:
    explicit LogPage(QWidget *parent = nullptr);

    // The start-up state of the page's controls.
    void InitMainControls();

    // Adds one line to a log pane; a pane past the line limit is emptied
    // first.
    static void appendLine(QPlainTextEdit *pane, const QString &line);
    // Adds lines as appendLine would one by one, in one edit of the pane:
    // the pane ends up holding the same lines.
    static void appendLines(QPlainTextEdit *pane, const QStringList &lines);

    QPlainTextEdit *mmoLog = nullptr;
};
