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

const QString TFmUpdate::kCurrentVersionText = u"2.01"_s;

TFmUpdate::TFmUpdate(const QString &appDir, QWidget *parent) : QDialog(parent), m_appDir(appDir)
{
    setObjectName(u"FmUpdate"_s);
    setWindowTitle(u"软件更新"_s);
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QFont f(u"Tahoma"_s);
    setFont(f);

    lblCurVer1 = widgets::named(new QLabel(u"当前版本号为： "_s), "lblCurVer1", u"当前版本号为："_s);
    lblCurVer = widgets::named(new QLabel, "lblCurVer", u"当前版本号"_s);
    lblNewVer1 = widgets::named(new QLabel(u"软件最新版本号为： "_s), "lblNewVer1", u"软件最新版本号为："_s);
    lblNewVer = widgets::named(new QLabel, "lblNewVer", u"软件最新版本号"_s);
    btnOpenSite = widgets::button("btnOpenSite", u"从网站上下载最新版"_s);
    lblDownInfo = widgets::named(new QLabel, "lblDownInfo", u"下载进度"_s);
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
    connect(btnCheckUpdate, &QPushButton::clicked, this, &TFmUpdate::StartDownload);
    connect(btnShowNews, &QPushButton::clicked, this, &TFmUpdate::btnShowNewsClick);
    connect(btnOpenSite, &QPushButton::clicked, this, &TFmUpdate::btnOpenSiteClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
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
    btnCheckUpdate->hide();
    tmr->stop();
    setStatus(u"正在检测更新，请稍候..."_s);
    if (m_check)
        return; // the previous showing's check is still out; its answer counts
    // Off the window's thread, bounded by the query's time-outs; the window
    // shows the checking state meanwhile.
    m_abandonCheck = false;
    m_check = QThread::create([this] {
        const std::optional<UpdateReply> reply = UpdateReply::query(&m_abandonCheck);
        if (!m_abandonCheck)
            QMetaObject::invokeMethod(this, [this, reply] { checkDone(reply); }, Qt::QueuedConnection);
    });
    connect(m_check, &QThread::finished, m_check, &QObject::deleteLater);
    connect(m_check, &QThread::finished, this, [this] { m_check = nullptr; });
    m_check->start();
}

void TFmUpdate::checkDone(const std::optional<UpdateReply> &reply)
{
    if (reply) {
        LastReply = *reply;
        NewVerInt = reply->versionNumber;
    } else {
        // The file name of an earlier check stays; nothing else does.
        NewVerInt = 1;
        LastReply.versionNumber = 1;
        LastReply.versionText.clear();
    }
    lblNewVer->setText(LastReply.versionText);
    lblNewVer->setAccessibleName(u"软件最新版本号 "_s + LastReply.versionText);

    if (LastReply.versionText.trimmed().toUpper() == u"VERSION.DLL"_s) {
        setStatus(u"检测完毕，当前软件已为最新版！"_s);
    } else {
        btnCheckUpdate->show();
        QPalette red = lblNewVer->palette();
        red.setColor(QPalette::WindowText, Qt::red);
        lblNewVer->setPalette(red);
        if (!LastReply.fileName.isEmpty() && QFileInfo::exists(QDir(m_appDir).filePath(LastReply.fileName))) {
            setStatus(u"软件已经有新版，并且已经下载到本地！"_s);
            btnCheckUpdate->setText(u"重新下载新版文件"_s);
        } else {
            setStatus(u"软件已经有新版，请下载更新！"_s);
            if (NewVerInt > kCurrentVersion)
                StartDownload();
        }
    }
    Q_EMIT checkFinished();
}

void TFmUpdate::StartDownload()
{
    if (m_download)
        return; // one download at a time
    DownUpdateOK = false;
    SetDownloading(true);
    auto *worker = new TDownloadFile(*this, ReleaseVerifier::fromEnvironment());
    worker->DownUrl = ReleaseCheck::downloadUrl(LastReply.fileName);
    worker->SavePath = QDir(m_appDir).filePath(LastReply.fileName);
    worker->NewVerStr = LastReply.versionText;
    worker->NewVerInt = NewVerInt;
    worker->NewVerFileName = LastReply.fileName;
    worker->NewVerSha256 = LastReply.sha256;
    worker->NewVerSize = LastReply.size;
    worker->NewVerSig = LastReply.signature;
    worker->NewsURL = ReleaseCheck::notesUrl();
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
    if (worker) {
        DownUpdateOK = worker->DownUpdateOK;
        worker->deleteLater();
    }
    SetDownloading(false);
    if (!DownUpdateOK)
        return;
    QMessageBox box(QMessageBox::Information, windowTitle(),
                    u"下载更新完成，点击“确定”后软件自动重运行最新版使用！"_s, QMessageBox::Ok, this);
    box.setObjectName(u"updateDoneBox"_s);
    box.setAccessibleName(u"下载更新完成"_s);
    box.exec();
    const QString program = QDir(m_appDir).filePath(LastReply.fileName);
    if (!QProcess::startDetached(program, {}, m_appDir)) {
        setStatus(u"发生异常：无法启动 "_s + LastReply.fileName);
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
