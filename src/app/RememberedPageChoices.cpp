/*
 * Saves and restores the values of a fixed set of named controls per shop account, behind a
 * tab-corner switch. accountDetected runs after a login. It reads whether the account has the
 * switch on and, if so, writes the stored values back into the controls. Changes the seller makes
 * afterwards are gathered by object name and written together when the single-shot timer fires, at
 * the next account detection, or in the destructor. Store errors during a restore or a background
 * save are logged. When the seller's own click cannot be saved, a message is shown and the tick is
 * undone.
 */
#include "app/RememberedPageChoices.h"

#include "session/MarketSession.h"
#include "store/Database.h"
#include "widgets/ControlValue.h"
#include "widgets/NamedControls.h"

#include <QCheckBox>
#include <QLoggingCategory>
#include <QTimer>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcChoices, "brindlevoxtar.choices")

namespace {

const QString kSwitchCaption = u"记住上次的设置"_s;
const QString kBeforeLogin = u"登录后可用：按店铺账号记住各页的设置，下次登录后恢复"_s;
const QString kAfterLogin = u"勾选后，本账号的上/下架时间、价格区间、读取选项、勾选条件和改价方式在下次登录后恢复"_s;

QString errorText(const std::exception &e)
{
    // Database errors give their own message; any other exception's what() is read as local 8-bit
    // text.
    if (const auto *db = dynamic_cast<const store::DatabaseError *>(&e))
        return db->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace

RememberedPageChoices::RememberedPageChoices(store::Database &db, const MarketSession &session,
                                             QList<QWidget *> controls, LogLine log, Message showMessage,
                                             QObject *parent)
    : QObject(parent), m_store(db), m_session(session), m_controls(std::move(controls)), m_log(std::move(log)),
      m_showMessage(std::move(showMessage))
{
    m_switch = widgets::named(new widgets::TabCornerSwitch(kSwitchCaption), "chkRememberChoices", kSwitchCaption);
    // Stays disabled until a login shows the store can be used.
    m_switch->setEnabled(false);
    m_switch->setExplanation(kBeforeLogin);
    // clicked: the seller's own ticks only, not the state set at a login.
    connect(m_switch, &QCheckBox::clicked, this, &RememberedPageChoices::switchClicked);

    m_storeTimer = new QTimer(this);
    m_storeTimer->setSingleShot(true);
    m_storeTimer->setInterval(kStoreDelayMs);
    connect(m_storeTimer, &QTimer::timeout, this, &RememberedPageChoices::flush);

    for (QWidget *control : std::as_const(m_controls)) {
        // The object name is the control's key in the store, so it must be set and unique enough
        // to find the control again.
        Q_ASSERT(widgets::hasControlValue(control) && !control->objectName().isEmpty());
        widgets::onControlValueChanged(control, this, [this, control] { controlChanged(control); });
    }
}

RememberedPageChoices::~RememberedPageChoices()
{
    flush();
    // The switch is deleted here only if it was never given a parent; once placed in a widget, its
    // parent owns it.
    if (m_switch && !m_switch->parent())
        delete m_switch.data();
}

void RememberedPageChoices::failed(const QString &what, const std::exception &e)
{
    m_log(what + errorText(e));
}

void RememberedPageChoices::accountDetected()
{
    // Pending changes are saved under the previous account before m_account changes.
    flush();
    m_account = m_session.accountName();
    bool usable = false;
    bool on = false;
    if (!m_account.isEmpty()) {
        try {
            usable = m_store.available();
            on = usable && m_store.isOn(m_account);
            if (on)
                putBack(m_store.restore(m_account));
        } catch (const std::exception &e) {
            failed(u"读取记住的设置失败："_s, e);
        }
    }
    // setChecked does not emit clicked, so restoring the state does not run switchClicked.
    m_switch->setChecked(on);
    m_switch->setEnabled(usable);
    m_switch->setExplanation(m_account.isEmpty() ? kBeforeLogin : kAfterLogin);
}

void RememberedPageChoices::putBack(const store::RememberedChoices::Values &values)
{
    int restored = 0;
    // setControlValue fires the change signals; this flag makes controlChanged ignore them, so a
    // restore queues no saves.
    m_puttingBack = true;
    for (QWidget *control : std::as_const(m_controls)) {
        const auto it = values.constFind(control->objectName());
        // Controls with no stored value are left as they are.
        if (it == values.cend())
            continue;
        if (widgets::setControlValue(control, *it))
            ++restored;
        else
            qCWarning(lcChoices) << "a remembered value of" << control->objectName() << "does not fit it; left as it is";
    }
    m_puttingBack = false;
    if (restored > 0)
        m_log(u"已恢复上次的设置（"_s + QString::number(restored) + u"项）"_s);
}

store::RememberedChoices::Values RememberedPageChoices::currentValues() const
{
    store::RememberedChoices::Values values;
    for (const QWidget *control : m_controls)
        values.insert(control->objectName(), widgets::controlValue(control));
    return values;
}

void RememberedPageChoices::switchClicked(bool on)
{
    if (m_account.isEmpty())
        return;
    try {
        // Ticked, the choices as they are now are the ones to come back.
        if (on)
            m_store.save(m_account, currentValues());
        // Ticked, every current value is saved before the switch is turned on; unticked, only the
        // flag changes. Pending changes are dropped either way, being saved already or no longer
        // wanted.
        m_store.setOn(m_account, on);
        m_pending.clear();
    } catch (const std::exception &e) {
        m_switch->setChecked(!on);
        m_showMessage(u"保存\"记住上次的设置\"失败："_s + errorText(e));
    }
}

void RememberedPageChoices::controlChanged(QWidget *control)
{
    // Changes are ignored during a restore, before a login, and while the switch is off.
    if (m_puttingBack || m_account.isEmpty() || !m_switch->isChecked())
        return;
    m_pending.insert(control->objectName(), widgets::controlValue(control));
    // Restarting the timer delays the save until kStoreDelayMs after the last change, and the
    // latest value per control wins.
    m_storeTimer->start();
}

void RememberedPageChoices::flush()
{
    m_storeTimer->stop();
    if (m_pending.isEmpty())
        return;
    // The pending map is emptied before the save, so values whose save throws are not tried again.
    const store::RememberedChoices::Values values = std::exchange(m_pending, {});
    try {
        m_store.save(m_account, values);
    } catch (const std::exception &e) {
        failed(u"保存记住的设置失败："_s, e);
    }
}
