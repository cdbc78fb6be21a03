/*
 * Downloads one signed release on a worker thread and records it. execute rebuilds the reply from
 * the fields setRelease filled and asks the verifier for a refusal or the SHA-256 and size to
 * match. It then makes up to kAttempts downloadOnce calls on one shared HttpClient, and
 * finishRecording fetches the release notes and rewrites tvReg.ini. Status and progress go to the
 * UpdateWindow, and m_finished mutes the progress callbacks once the release is in place.
 * DownUpdateOK and VerifiedPath are set only after every step succeeded.
 */
#include "update/TDownloadFile.h"

#include "store/PrivateFile.h"
#include "update/UpdateWindow.h"
#include "web/HttpClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <stdexcept>

namespace {

using namespace Qt::StringLiterals;

const QString kFailurePrefix = u"发生异常："_s;
const QString kDoneText = u"下载更新完成！请关闭本旧软件，并运行最新版使用。"_s;
// Release notes are a short text; a larger reply is no release notes.
constexpr qint64 kMaxNewsBytes = 4 * 1024 * 1024;

// The reason travels as UTF-8 through std::string, and execute turns it back with
// QString::fromStdString, so the Chinese text survives.
struct StepFailed : std::runtime_error {
    explicit StepFailed(const QString &why) : std::runtime_error(why.toStdString()) {}
};

// Replaces `path` with `bytes` as a whole, private to the seller, never
// through a link at its name.
void writeWholeFile(const QString &path, const QByteArray &bytes)
{
    QString why;
    if (!store::replacePrivateFile(path, bytes, &why))
        throw StepFailed(u"无法写入文件 "_s + why);
}

} // namespace

TDownloadFile::TDownloadFile(UpdateWindow &window, ReleaseVerifier verifier)
    : m_window(window), m_verifier(std::move(verifier))
{
}

void TDownloadFile::setRelease(const UpdateReply &release, const QString &programDir)
{
    DownUrl = ReleaseCheck::downloadUrl(release.fileName);
    SavePath = QDir(programDir).filePath(release.fileName);
    NewVerStr = release.versionText;
    NewVerInt = release.versionNumber;
    NewVerFileName = release.fileName;
    NewVerSha256 = release.sha256;
    NewVerSize = release.size;
    NewVerSig = release.signature;
    NewsURL = ReleaseCheck::notesUrl();
}

QString TDownloadFile::megabytes(qint64 bytes)
{
    // Decimal megabytes: 1500000 bytes gives "1.50", and 536870912 (the 512 MiB cap) gives
    // "536.87".
    return QString::number(double(bytes) / 1000.0 / 1000.0, 'f', 2);
}

std::optional<QByteArray> TDownloadFile::withVersionSection(const QByteArray &ini, int versionNumber,
                                                            const QString &versionText, const QString &fileName,
                                                            QString *error)
{
    const auto fail = [&](const QString &why) -> std::optional<QByteArray> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // QSettings reads and writes files only: a scratch copy in a private
    // folder of its own, read back once QSettings has written it.
    QTemporaryDir scratch;
    // The scratch folder and the file in it are removed when scratch goes out of scope, which
    // happens after the file has been read back below.
    if (!scratch.isValid())
        return fail(u"无法创建临时目录: "_s + scratch.errorString());
    const QString path = scratch.filePath(QLatin1StringView(ReleaseCheck::kIniFileName));
    {
        // The inner scope closes the copy, so QSettings reads a complete file.
        QFile copy(path);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(ini) != ini.size())
            return fail(u"无法写入临时文件: "_s + copy.errorString());
    }
    {
        QSettings settings(path, QSettings::IniFormat);
        // An empty ini, as for a missing file, reads without error and comes back holding only the
        // [Version] section.
        if (settings.status() != QSettings::NoError)
            return fail(QLatin1StringView(ReleaseCheck::kIniFileName) + u" 格式错误，未改动"_s);
        settings.beginGroup(u"Version"_s);
        settings.setValue(u"int"_s, versionNumber);
        settings.setValue(u"str"_s, versionText);
        settings.setValue(u"fn"_s, fileName);
        settings.setValue(u"shownews"_s, 0);
        settings.endGroup();
        // sync does the writing, so the status is checked again afterwards. Closing the scope
        // destroys QSettings before the file is reopened.
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return fail(u"无法写入 "_s + QLatin1StringView(ReleaseCheck::kIniFileName));
    }
    QFile written(path);
    if (!written.open(QIODevice::ReadOnly))
        return fail(u"无法读取临时文件: "_s + written.errorString());
    return written.readAll();
}

bool TDownloadFile::pause(int ms) const
{
    // Sleeps in 50 ms steps and checks for a stop request between them, so 120 ms runs as 50, 50
    // and 20. The result is false whenever a stop was requested, and ms of zero or less returns at
    // once.
    for (int waited = 0; waited < ms && !stopRequested().load(); waited += 50)
        QThread::msleep(ulong(qMin(50, ms - waited)));
    return !stopRequested().load();
}

QString TDownloadFile::downloadOnce(HttpClient &http, const QByteArray &sha256Lower, qint64 size)
{
    const QFileInfo target(SavePath);
    // In the program's folder, so the final rename never crosses a file
    // system; removed by the destructor unless it became the release.
    QTemporaryFile part(QDir(target.absolutePath()).filePath(u".update-XXXXXX.part"_s));
    if (!part.open())
        return u"无法创建临时文件: "_s + part.errorString();

    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 written = 0;
    // The body is bounded by the signed size, never more than 512 MiB. There is no total time
    // limit, only the lowest speed measured over ReadTimeoutMs.
    http.setMaxBodyBytes(qMin(size, ReleaseCheck::kMaxReleaseBytes));
    http.setTotalTimeoutMs(0);
    http.setLowSpeedLimit(kMinBytesPerSecond);
    // Every chunk is hashed and counted as it arrives. The sink returns false when the part file
    // took fewer bytes than were given.
    http.bodySink = [&](const char *data, qint64 len) {
        hash.addData(QByteArrayView(data, len));
        written += len;
        return part.write(data, len) == len;
    };
    const HttpReply reply = http.get(DownUrl);
    // The sink captures part, hash and written by reference, and all three end with this call. It
    // must be cleared before the notes download reuses the client.
    http.bodySink = nullptr;
    if (!reply.ok)
        return reply.error.isEmpty() ? u"下载失败"_s : reply.error;
    if (!part.flush())
        return u"无法写入临时文件: "_s + part.errorString();
    // The size is checked before the digest, so a body of the wrong length reports both byte
    // counts rather than a digest mismatch.
    if (written != size)
        return u"更新文件大小不符: 收到 "_s + QString::number(written) + u" 字节, 应为 "_s + QString::number(size);
    // toHex yields lower-case hex, the same form as sha256Lower.
    if (hash.result().toHex() != sha256Lower)
        return u"更新文件的SHA-256摘要与签名不符"_s;

    // The run bit goes on before the rename: the name never shows a file
    // that cannot start, nor one that was not checked. The seller's own, as
    // the installed program is.
    const QFileDevice::Permissions exec = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!part.setPermissions(exec))
        return u"无法设置运行权限: "_s + part.errorString();
    part.close();
    // rename(2) replaces an existing file (also the running program) in one step.
    if (std::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(SavePath).constData()) != 0)
        return u"无法保存更新文件 "_s + target.fileName();
    // After the rename the temporary name no longer exists, so the destructor is kept from
    // removing by that name.
    part.setAutoRemove(false);
    return {};
}

void TDownloadFile::finishRecording(HttpClient &http)
{
    const QDir appDir = QFileInfo(SavePath).absoluteDir();
    // The notes are bounded to 4 MiB, need no lowest speed, and may take ReadTimeoutMs in all.
    http.setMaxBodyBytes(kMaxNewsBytes);
    http.setLowSpeedLimit(0);
    http.setTotalTimeoutMs(ReadTimeoutMs);
    const HttpReply news = http.get(NewsURL);
    if (!news.ok)
        throw StepFailed(news.error);
    // The notes are written before the ini. If the ini step then fails, the new notes stay but
    // DownUpdateOK remains false.
    writeWholeFile(appDir.filePath(QLatin1StringView(ReleaseCheck::kNewsFileName)), news.body);

    const QString iniPath = appDir.filePath(QLatin1StringView(ReleaseCheck::kIniFileName));
    // Not even read through a link: it would not be written either.
    if (const QString why = store::notPlainFileRefusal(iniPath); !why.isEmpty())
        throw StepFailed(u"无法写入文件 "_s + why);
    QByteArray ini;
    // Without an existing ini the empty text goes on, and the written file holds just [Version].
    if (QFile::exists(iniPath)) {
        QFile in(iniPath);
        if (!in.open(QIODevice::ReadOnly))
            throw StepFailed(u"无法读取 tvReg.ini: "_s + in.errorString());
        ini = in.readAll();
    }
    QString why;
    const std::optional<QByteArray> updated = withVersionSection(ini, NewVerInt, NewVerStr, NewVerFileName, &why);
    if (!updated)
        throw StepFailed(why);
    writeWholeFile(iniPath, *updated);
}

void TDownloadFile::execute()
{
    // These are reset first, so a repeated run never reports an earlier success.
    DownUpdateOK = false;
    VerifiedPath.clear();
    m_finished = false;
    // With no address or path, the run waits BlankDelayMs and ends without any status or result.
    if (DownUrl.trimmed().isEmpty() || SavePath.trimmed().isEmpty()) {
        pause(BlankDelayMs);
        return;
    }

    UpdateReply release;
    release.versionNumber = NewVerInt;
    release.versionText = NewVerStr;
    release.fileName = NewVerFileName;
    release.sha256 = NewVerSha256;
    release.size = NewVerSize;
    release.signature = NewVerSig;
    QByteArray sha256Lower;
    qint64 size = 0;
    QString why = m_verifier.refusal(release, &sha256Lower, &size);
    // The name actually written must be the name the signature covers. A SavePath built for
    // another name is refused even when the signature holds.
    if (why.isEmpty() && QFileInfo(SavePath).fileName() != NewVerFileName)
        why = u"保存路径与更新文件名不符"_s;
    if (!why.isEmpty()) {
        m_window.showUpdateStatus(kFailurePrefix + why);
        return;
    }

    HttpClient http;
    // Redirects are not followed, so the body comes only from the address built from the signed
    // name.
    http.setFollowRedirects(false);
    http.setReadTimeoutMs(ReadTimeoutMs);
    http.request().userAgent = u"Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0; NP06)"_s;
    http.request().acceptEncoding.clear();
    // The worker's stop flag lets requestStop cut a transfer short.
    http.setAbandonFlag(&stopRequested());
    http.onStatus = [this](const QString &status) {
        m_window.showUpdateStatus(u"正在下载更新,请稍候...("_s + status + u')');
    };
    http.onTransferBegin = [this](qint64 expected) {
        if (m_finished)
            return;
        // An unknown length (a negative expected size) is shown as 0 MB with a bar maximum of 0.
        const qint64 total = qMax<qint64>(expected, 0);
        m_totalText = megabytes(total);
        m_window.showDownloadProgress(u"共 "_s + m_totalText + u" MB. 准备开始下载..."_s, 0, total);
    };
    http.onProgress = [this](qint64 received, qint64 total) {
        if (m_finished)
            return;
        m_window.showDownloadProgress(u"已下载 "_s + megabytes(received) + u'/' + m_totalText + u" MB..."_s,
                                      received, qMax<qint64>(total, 0));
    };

    QString lastError;
    // Makes up to three attempts, each starting from nothing, with RetryDelayMs between them and
    // no pause after the last. A stop during a pause ends the loop, and that attempt's error is
    // shown.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        lastError = downloadOnce(http, sha256Lower, size);
        if (lastError.isEmpty()) {
            m_finished = true;
            break;
        }
        if (attempt < kAttempts && !pause(RetryDelayMs))
            break;
    }
    if (!m_finished) {
        m_window.showUpdateStatus(kFailurePrefix + lastError);
        return;
    }

    try {
        finishRecording(http);
    } catch (const StepFailed &e) {
        m_window.showUpdateStatus(kFailurePrefix + QString::fromStdString(e.what()));
        return;
    }
    // An absolute path, ready to be started once the thread has ended.
    VerifiedPath = QFileInfo(SavePath).absoluteFilePath();
    DownUpdateOK = true;
    m_window.showUpdateStatus(kDoneText);
}
