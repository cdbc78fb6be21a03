#pragma once
// A check box at the right end of a tab widget's strip of tabs. Where the
// tabs leave it too little room for its caption (a narrow window), it shows
// its box alone and its tooltip names it, so that every tab keeps its
// caption whole and the switch stays in sight and usable; the window may
// then be as narrow as the tabs and the box.

#include <QCheckBox>
#include <QPointer>
#include <QString>

class QTabWidget;

namespace widgets {

class TabCornerSwitch : public QCheckBox {
    Q_OBJECT
public:
    explicit TabCornerSwitch(const QString &caption, QWidget *parent = nullptr);

    // Puts the switch at the right end of the strip of `tabs`.
    void placeBeside(QTabWidget *tabs);
    // What the tooltip says of the switch (after its caption when that is
    // not shown).
    void setExplanation(const QString &text);

    QSize sizeHint() const override;
    // The box alone: the least the switch takes of the strip.
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QSize sizeFor(const QString &text) const;
    void fitRoom();
    void setBoxOnly(bool boxOnly);
    void showExplanation();

    QString m_caption;
    QString m_explanation;
    bool m_boxOnly = false;
    QPointer<QTabWidget> m_tabs;
};

} // namespace widgets
