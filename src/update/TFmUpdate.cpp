#include "update/TFmUpdate.h"

#include "update/TDownloadFile.h"
#include "web/HostTable.h"
#include "widgets/NamedControls.h"
#include "worker/UiHandOver.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <QCoreApplication>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

const QString TFmUpdate::kCurrentVersionText = QString::fromUtf16(ReleaseCheck::kRunningVersionText);

TFmUpdate::TFmUpdate(const QString &appDir, QWidget *parent) : QDialog(parent), m_appDir(appDir)
{
    setObjectName(u"FmUpdate"_s);
    setWindowTitle(u"软件更新"_s);
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QFont f(u"Tahoma"_s);
    setFont(f);

    lblCurVer1 = widgets::named(new QLabel(u"当前版本号为： "_s), "lblCurVer1", u"当前版本号为："_s);
    lblCurVer = widgets::label("lblCurVer");
    lblNewVer1 = widgets::named(new QLabel(u"软件最新版本号为： "_s), "lblNewVer1", u"软件最新版本号为："_s);
    lblNewVer = widgets::label("lblNewVer");
    btnOpenSite = widgets::button("btnOpenSite", u"从网站上下载最新版"_s);
    lblDownInfo = widgets::label("lblDownInfo");
    lblDownInfo->hide();
    pb = widgets::named(new QProgressBar, "pb", u"下载进度条"_s);
    pb->hide();
    btnShowNews = widgets::button("btnShowNews", u"查看版本说明"_s);
    btnCheckUpdate = widgets::button("btnCheckUpdate", u"下载更新"_s);
    btnCheckUpdate->hide();
    btnClose = widgets::button("btnClose", u"关闭"_s);
    stat = widgets::named(new QStatusBar, "stat", u"状态"_s);
    stat->setSizeGripEnabled(false);
    // The status text lives in a label so assistive technology reads it.
    statText = widgets::named(new QLabel, "statText", QString());
    stat->addWidget(statText, 1);
    tmr = new QTimer(this);
    tmr->setObjectName(u"tmr"_s);
    tmr->setSingleShot(true);
    tmr->setInterval(500);

    auto *grid = new QGridLayout;
    grid->addWidget(lblCurVer1, 0, 0);
    grid->addWidget(lblCurVer, 0, 1);
    grid->addWidget(btnOpenSite, 0, 2);
    grid->addWidget(lblNewVer1, 1, 0);
    grid->addWidget(lblNewVer, 1, 1);
    grid->addWidget(btnShowNews, 1, 2);
    grid->addWidget(lblDownInfo, 2, 0, 1, 3);
    grid->addWidget(pb, 3, 0, 1, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnCheckUpdate);
    buttons->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch();
    layout->addLayout(buttons);
    layout->addWidget(stat);
    layout->setContentsMargins(8, 8, 8, 0);
    resize(479, 155);

    connect(tmr, &QTimer::timeout, this, &TFmUpdate::tmrTimer);
    connect(btnCheckUpdate, &QPushButton::clicked, this, &TFmUpdate::btnCheckUpdateClick);
    connect(btnShowNews, &QPushButton::clicked, this, &TFmUpdate::btnShowNewsClick);
    connect(btnOpenSite, &QPushButton::clicked, this, &TFmUpdate::btnOpenSiteClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    startProgram = [](const QString &program, const QString &workingDir) {
        return QProcess::startDetached(program, {}, workingDir);
    };
}

TFmUpdate::~TFmUpdate()
{
    m_abandonCheck = true;
    if (m_check)
        m_check->wait();
    if (m_download) {
        m_download->requestStop();
        // The worker may be waiting for a status text to be shown here.
        while (!m_download->wait(20))
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

QString TFmUpdate::statusText() const { return statText->text(); }

void TFmUpdate::setStatus(const QString &text)
{
    statText->setText(text);
    statText->setAccessibleName(text);
}

void TFmUpdate::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());
    lblCurVer->setText(kCurrentVersionText);
    btnCheckUpdate->setText(u"下载更新"_s);
    tmr->start();
}

void TFmUpdate::tmrTimer()
{
    tmr->stop();
    // A running download keeps its values and its state on show: a check
    // now could only offer another release while this one is verified.
    if (m_download)
        return;
    btnCheckUpdate->hide();
    setStatus(u"正在检测更新，请稍候..."_s);
    if (m_checkAnswerDue)
        return; // the previous showing's check is still out; its answer counts
    // A check whose answer is already in may not have ended its thread yet:
    // it has only returning left.
    if (m_check)
        m_check->wait();
    // Off the window's thread, bounded by the query's time-outs; the window
    // shows the checking state meanwhile.
    m_abandonCheck = false;
    m_checkAnswerDue = true;
    QThread *check = QThread::create([this] {
        QString error;
        const std::optional<UpdateReply> reply = UpdateReply::query(&m_abandonCheck, UpdateReply::kQueryTimeoutMs, &error);
        if (!m_abandonCheck)
            QMetaObject::invokeMethod(this, [this, reply, error] { checkDone(reply, error); }, Qt::QueuedConnection);
    });
    m_check = check;
    connect(check, &QThread::finished, check, &QObject::deleteLater);
    connect(check, &QThread::finished, this, [this, check] {
        if (m_check == check)
            m_check = nullptr;
    });
    check->start();
}

void TFmUpdate::btnCheckUpdateClick()
{
    if (m_buttonChecksAgain)
        tmrTimer();
    else
        StartDownload();
}

void TFmUpdate::checkDone(const std::optional<UpdateReply> &reply, const QString &error)
{
    m_checkAnswerDue = false;
    if (m_download) {
        // Never replaces what a running download works with.
        Q_EMIT checkFinished();
        return;
    }
    m_offered.reset();
    m_buttonChecksAgain = false;
    btnCheckUpdate->setText(u"下载更新"_s);
    LastReply = reply.value_or(UpdateReply{});
    NewVerInt = LastReply.versionNumber;
    // The version text is shown only once its signature holds (or it says
    // there is nothing newer).
    lblNewVer->clear();
    lblNewVer->setAccessibleName(u"软件最新版本号"_s);

    if (!reply) {
        // Nothing is known about a newer version: no download is offered,
        // only the check again.
        setStatus(u"检测更新失败："_s + error + u"，请重新检测。"_s);
        m_buttonChecksAgain = true;
        btnCheckUpdate->setText(u"重新检测"_s);
        btnCheckUpdate->setEnabled(true);
        btnCheckUpdate->show();
        Q_EMIT checkFinished();
        return;
    }
    const auto showVersionText = [this] {
        lblNewVer->setText(LastReply.versionText);
        lblNewVer->setAccessibleName(u"软件最新版本号 "_s + LastReply.versionText);
    };
    if (LastReply.versionText.trimmed().toUpper() == u"VERSION.DLL"_s) {
        showVersionText();
        setStatus(u"检测完毕，当前软件已为最新版！"_s);
        Q_EMIT checkFinished();
        return;
    }
    // The name rule and the signature before anything else: a refused
    // name is never looked for in the program's folder nor offered.
    if (const QString why = ReleaseVerifier::fromEnvironment().trustRefusal(LastReply); !why.isEmpty()) {
        setStatus(u"发生异常："_s + why);
        Q_EMIT checkFinished();
        return;
    }
    showVersionText();
    if (const QString why = ReleaseCheck::downgradeRefusal(LastReply.versionNumber); !why.isEmpty()) {
        setStatus(u"检测完毕，"_s + why + u"。"_s);
        Q_EMIT checkFinished();
        return;
    }

    m_offered = LastReply;
    btnCheckUpdate->show();
    QPalette red = lblNewVer->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    lblNewVer->setPalette(red);
    if (QFileInfo::exists(QDir(m_appDir).filePath(LastReply.fileName))) {
        setStatus(u"软件已经有新版，并且已经下载到本地！"_s);
        btnCheckUpdate->setText(u"重新下载新版文件"_s);
    } else {
        setStatus(u"软件已经有新版，请下载更新！"_s);
        StartDownload();
    }
    Q_EMIT checkFinished();
}

void TFmUpdate::StartDownload()
{
    if (m_download || !m_offered)
        return; // one download at a time, and only of what the check offered
    const UpdateReply &release = *m_offered;
    DownUpdateOK = false;
    SetDownloading(true);
    auto *worker = new TDownloadFile(*this, ReleaseVerifier::fromEnvironment());
    worker->setRelease(release, m_appDir);
    worker->RetryDelayMs = downloadRetryDelayMs;
    m_download = worker;
    connect(worker, &QThread::finished, this, &TFmUpdate::DownloadDone);
    worker->start();
    setStatus(u"正在下载更新，请稍候..."_s);
}

void TFmUpdate::DownloadDone()
{
    TDownloadFile *worker = m_download;
    m_download = nullptr;
    // Exactly the file the worker checked against its signature, whatever
    // a later check said.
    QString verified;
    if (worker) {
        DownUpdateOK = worker->DownUpdateOK;
        verified = worker->VerifiedPath;
        worker->deleteLater();
    }
    SetDownloading(false);
    if (!DownUpdateOK || verified.isEmpty())
        return;
    QMessageBox box(QMessageBox::Information, windowTitle(),
                    u"下载更新完成，点击“确定”后软件自动重运行最新版使用！"_s, QMessageBox::Ok, this);
    box.setObjectName(u"updateDoneBox"_s);
    box.setAccessibleName(u"下载更新完成"_s);
    box.exec();
    if (!startProgram(verified, m_appDir)) {
        setStatus(u"发生异常：无法启动 "_s + QFileInfo(verified).fileName());
        return;
    }
    if (QWidget *main = parentWidget() ? parentWidget()->window() : nullptr)
        QMetaObject::invokeMethod(main, &QWidget::close, Qt::QueuedConnection);
    close();
}

void TFmUpdate::SetDownloading(bool on)
{
    if (on) {
        btnCheckUpdate->setEnabled(false);
        lblDownInfo->show();
        pb->show();
        pb->setValue(0);
    } else {
        btnCheckUpdate->setEnabled(true);
    }
}

void TFmUpdate::showUpdateStatus(const QString &text)
{
    handOverToUi(this, [this, text] { setStatus(text); });
}

void TFmUpdate::showDownloadProgress(const QString &text, qint64 position, qint64 maximum)
{
    // QProgressBar counts in int: a release can pass 2 GiB in bytes only
    // in theory (the cap is 512 MiB), so bytes fit.
    QMetaObject::invokeMethod(
        this,
        [this, text, position, maximum] {
            lblDownInfo->setText(text);
            lblDownInfo->setAccessibleName(text);
            pb->setMaximum(int(qMin<qint64>(maximum, INT_MAX)));
            pb->setValue(int(qMin<qint64>(position, INT_MAX)));
        },
        Qt::QueuedConnection);
}

void TFmUpdate::btnShowNewsClick()
{
    const QString notes = QDir(m_appDir).filePath(QLatin1StringView(ReleaseCheck::kNewsFileName));
    if (QFileInfo::exists(notes)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(notes));
    } else {
        QMessageBox box(QMessageBox::Information, windowTitle(), u"文件不存在!"_s, QMessageBox::Ok, this);
        box.setObjectName(u"noNewsBox"_s);
        box.setAccessibleName(u"文件不存在!"_s);
        box.exec();
    }
}

void TFmUpdate::btnOpenSiteClick()
{
    QDesktopServices::openUrl(QUrl(HostTable::url(Scheme::Http, HostRole::MakerSiteHost, u"/soft-6.html")));
}
