#pragma once
// The "上/下架管理" page: the daily times to put items on and off shelf, how
// many stay on sale, the buttons that do it at once, the shelving log, and
// the schedule timer that checks the times.

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimeEdit;
class QTimer;

class UpDownPage : public QWidget {
    Q_OBJECT
public:
    explicit UpDownPage(QWidget *parent = nullptr);

    // The start-up state of the page's controls.
    void InitMainControls();

    // Controls, named as their objectName.
    QTimeEdit *dtpUpItem = nullptr;
    QTimeEdit *dtpDownItem = nullptr;
    QPushButton *btnUpItem = nullptr;
    QPushButton *btnDownItem = nullptr;
    QLineEdit *leStayOnlineCount = nullptr;
    QPlainTextEdit *mmoUpDownLog = nullptr;
    // Once a second; the window starts it when it has started up.
    QTimer *tmrUpDownItem = nullptr;
};
