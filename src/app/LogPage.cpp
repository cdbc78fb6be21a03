#include "app/LogPage.h"

#include "widgets/NamedControls.h"
#include "worker/LogLine.h"

#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

using namespace widgets;

LogPage::LogPage(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    mmoLog = memo("mmoLog", QStringLiteral("日志"), true);
    layout->addWidget(mmoLog);
}

void LogPage::InitMainControls() { mmoLog->clear(); }

void LogPage::appendLine(QPlainTextEdit *pane, const QString &line)
{
    if (pane->document()->blockCount() > kLogPaneLineLimit)
        pane->clear();
    // A listing logs a line for every row, and repainting the pane after
    // each of them was the UI thread's largest cost; the pane repaints at
    // most every 50 ms instead. The line itself is in the pane at once.
    if (pane->updatesEnabled()) {
        pane->setUpdatesEnabled(false);
        QTimer::singleShot(50, pane, [pane] { pane->setUpdatesEnabled(true); });
    }
    pane->appendPlainText(line);
}
