#pragma once
// Downloads a signed release into the program's folder, then the release
// notes, and records the new version in tvReg.ini for the new program to
// read. Nothing is fetched unless the release's signature is good; the file
// streams into a temporary file beside its place and is renamed into place,
// with its run bit, only when its size and SHA-256 match what was signed.
// One run, then the thread ends; DownUpdateOK says whether all went well.

#include "update/ReleaseCheck.h"
#include "worker/WorkerThread.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <optional>

class HttpClient;
class UpdateWindow;

class TDownloadFile : public WorkerThread {
    Q_OBJECT
public:
    TDownloadFile(UpdateWindow &window, ReleaseVerifier verifier);

    QString DownUrl;
    QString SavePath; // the program's folder + NewVerFileName
    QString NewVerStr;
    int NewVerInt = 0;
    QString NewVerFileName;
    QString NewVerSha256; // as the update service sent them
    QString NewVerSize;
    QString NewVerSig;
    QString NewsURL;

    // Sets the inputs above for the release an update check offered: its
    // download and notes addresses, the file in programDir under the
    // release's name, and the signed values as the service sent them.
    void setRelease(const UpdateReply &release, const QString &programDir);

    // Set when the release, its notes and the ini file are all in place.
    std::atomic<bool> DownUpdateOK{false};
    // The file this run checked against its signature and put in place;
    // empty unless DownUpdateOK. Read after the thread has ended.
    QString VerifiedPath;

    // Pauses, shortened by tests.
    int RetryDelayMs = 3000;
    int BlankDelayMs = 1000;
    // Silence after which an attempt fails; also the whole time the release
    // notes may take, and the window the release's lowest speed is
    // measured over.
    int ReadTimeoutMs = 65000;
    // The slowest transfer of the release waited for: a release that
    // trickles in below it fails; one that never ends stops at its size.
    static constexpr qint64 kMinBytesPerSecond = 4096;
    static constexpr int kAttempts = 3;

    // Bytes in MB of 1000 x 1000 with two decimals ("1.50").
    static QString megabytes(qint64 bytes);
    // The ini text with [Version] int, str, fn and shownews=0 set, written
    // by QSettings itself so that the new program, reading it with
    // QSettings, gets every value back as the same text; every other
    // section and key keeps its value. nullopt (with the reason in *error)
    // when the old text is no ini file QSettings can read.
    static std::optional<QByteArray> withVersionSection(const QByteArray &ini, int versionNumber,
                                                        const QString &versionText, const QString &fileName,
                                                        QString *error = nullptr);

protected:
    void execute() override;

private:
    // One attempt from nothing; empty on success, else why it failed.
    QString downloadOnce(HttpClient &http, const QByteArray &sha256Lower, qint64 size);
    void finishRecording(HttpClient &http);
    bool pause(int ms) const;

    UpdateWindow &m_window;
    ReleaseVerifier m_verifier;
    bool m_finished = false;
    QString m_totalText;
};
