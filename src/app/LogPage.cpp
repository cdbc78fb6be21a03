#include "app/LogPage.h"

#include "widgets/NamedControls.h"
#include "worker/LogLine.h"

#include <QPlainTextEdit>
#include <QStringList>
#include <QTextDocument>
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

void LogPage::appendLine(QPlainTextEdit *pane, const QString &line) { appendLines(pane, {line}); }

void LogPage::appendLines(QPlainTextEdit *pane, const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    // Which lines would be left after emptying at the limit, counting the
    // pane's blocks as appending them one by one would.
    QTextDocument *doc = pane->document();
    int blocks = doc->blockCount();
    bool empty = doc->isEmpty();
    bool clear = false;
    qsizetype from = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (blocks > kLogPaneLineLimit) {
            clear = true;
            from = i;
            blocks = 1;
            empty = true;
        }
        const int added = int(lines[i].count(QLatin1Char('\n'))) + 1;
        blocks = empty ? added : blocks + added;
        empty = false;
    }
    if (clear)
        pane->clear();
    // A listing logs a line for every row, and repainting the pane after
    // each of them was the UI thread's largest cost; the pane repaints at
    // most every 50 ms instead. The line itself is in the pane at once.
    if (pane->updatesEnabled()) {
        pane->setUpdatesEnabled(false);
        QTimer::singleShot(50, pane, [pane] { pane->setUpdatesEnabled(true); });
    }
    pane->appendPlainText(from == 0 && lines.size() == 1 ? lines[0] : lines.mid(from).join(QLatin1Char('\n')));
}
