#pragma once
// The switch "记住上次的设置" and what it does: at an account's login its
// choices on the pages are put back when its switch is on, and while it is
// on every change of one of those choices is stored for it. With the switch
// off (as for every account that never ticked it) nothing is stored or put
// back, and the choices start from their defaults at every program start.
//
// Changes are stored a moment after the latest one (typing a price band is
// one write, not one per key) and at once by flush(), which the window runs
// when it closes; a login of another account flushes the previous one's.

#include "store/RememberedChoices.h"
#include "widgets/TabCornerSwitch.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTimer;
class QWidget;
class MarketSession;

class RememberedPageChoices : public QObject {
    Q_OBJECT
public:
    using LogLine = std::function<void(const QString &)>;
    using Message = std::function<void(const QString &)>;

    // controls: the remembered controls, each known by its objectName.
    // The switch is made here; the window places it.
    RememberedPageChoices(store::Database &db, const MarketSession &session, QList<QWidget *> controls, LogLine log,
                          Message showMessage, QObject *parent = nullptr);
    ~RememberedPageChoices() override;

    widgets::TabCornerSwitch *switchBox() const { return m_switch; }

    // After the login detection: the session holds the account's name.
    void accountDetected();
    // Stores the changes not stored yet.
    void flush();

    static constexpr int kStoreDelayMs = 400;

private:
    void switchClicked(bool on);
    void controlChanged(QWidget *control);
    void putBack(const store::RememberedChoices::Values &values);
    store::RememberedChoices::Values currentValues() const;
    void failed(const QString &what, const std::exception &e);

    store::RememberedChoices m_store;
    const MarketSession &m_session;
    QList<QWidget *> m_controls;
    LogLine m_log;
    Message m_showMessage;
    QPointer<widgets::TabCornerSwitch> m_switch;
    QTimer *m_storeTimer = nullptr;
    QString m_account; // the account the switch and the pending changes are for
    store::RememberedChoices::Values m_pending;
    bool m_puttingBack = false;
};
