#pragma once
// One worker's HTTP client over a single curl easy handle. The request
// state carries over from one request to the next on the same client, as
// the page readers expect: header fields, extra header lines and Referer
// stay until someone changes them. Not thread-safe: one client per thread.
//
// Failures are values: get() and post() never throw.

#include "SimulatorRedirect.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Header fields sent with every request while they are not empty.
struct HttpRequestFields {
    QString accept;
    QString acceptCharset;
    QString acceptEncoding; // empty: no compression asked for
    QString acceptLanguage;
    QString connection;
    QString contentType; // a POST always goes out as a form (see post())
    QString referer;
    QString userAgent;
    QString range;
};

struct HttpReply {
    // True when a complete reply with a status below 400 was received.
    bool ok = false;
    // Status code of the last response (after redirects); 0 if none came.
    int status = 0;
    // The last response's status line and header lines, without CR LF.
    QList<QByteArray> headerLines;
    QByteArray body;
    // Empty when ok; else the transport's error text, or the status line
    // ("HTTP/1.1 404 Not Found") for an error status.
    QString error;
    // True when the caller abandoned the transfer (see setAbandonFlag()).
    bool abandoned = false;

    // headerLines, each followed by CR LF.
    QString headerText() const;
};

class HttpClient {
public:
    static constexpr qint64 kDefaultMaxBodyBytes = 64 * 1024 * 1024;
    // What the fields start from and what resetHeaderFields() restores.
    static const char kDefaultUserAgent[];
    static const char kDefaultAccept[];

    // Applies the simulator redirection of the environment, if set.
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    HttpRequestFields &request() { return fields_; }
    const HttpRequestFields &request() const { return fields_; }
    // Extra header lines "Name: value", sent after the fields in order.
    QStringList &extraLines() { return extraLines_; }
    const QStringList &extraLines() const { return extraLines_; }

    // Back to the defaults: Accept, Accept-Charset, Accept-Encoding,
    // User-Agent, Connection, Content-Type and Range. Referer,
    // Accept-Language and the extra lines are left alone.
    void resetHeaderFields();

    void setFollowRedirects(bool on) { followRedirects_ = on; }
    bool followRedirects() const { return followRedirects_; }

    // Read time-out: once connected, the request fails when no byte moves
    // for this long (noticed within about a second; 0 = none). Not a cap on
    // the whole transfer. The connect time-out covers resolving, connecting
    // and the TLS handshake.
    void setReadTimeoutMs(int ms) { readTimeoutMs_ = ms; }
    int readTimeoutMs() const { return readTimeoutMs_; }
    void setConnectTimeoutMs(int ms) { connectTimeoutMs_ = ms; }
    // Total time-out: the request (every redirect hop together) fails once
    // it has taken this long, however steadily bytes arrive (noticed within
    // about a second; 0 = none). What ends a reply that trickles or never
    // ends, which the read time-out alone would wait on for ever.
    void setTotalTimeoutMs(int ms) { totalTimeoutMs_ = ms; }
    int totalTimeoutMs() const { return totalTimeoutMs_; }
    // Low-speed limit: the request fails when, once connected, fewer than
    // this many bytes a second moved over a whole read time-out (0 = none).
    // For a long download, where a total time-out would have to allow for
    // the largest file on the slowest line.
    void setLowSpeedLimit(qint64 bytesPerSecond) { lowSpeedLimit_ = bytesPerSecond; }
    qint64 lowSpeedLimit() const { return lowSpeedLimit_; }
    // Multiplies the read and total time-outs (1.0 = as set). For tests,
    // which cannot sit through the shipped minutes.
    void setTimeoutScale(double scale) { timeoutScale_ = scale; }
    double timeoutScale() const { return timeoutScale_; }
    int connectTimeoutMs() const { return connectTimeoutMs_; }

    // The client's own cookie store: keeps what replies set and sends it
    // back. When off, stored cookies are neither sent nor updated and only
    // an explicit "Cookie:" extra line goes out.
    void setCookiesEnabled(bool on);
    bool cookiesEnabled() const { return cookiesEnabled_; }

    // A reply body above this size is cut off and the request fails.
    void setMaxBodyBytes(qint64 bytes) { maxBodyBytes_ = bytes; }
    qint64 maxBodyBytes() const { return maxBodyBytes_; }

    // While *flag is true, a transfer stops at once and fails as abandoned
    // (a request started while it is true sends nothing): the way to give
    // up a request running on another thread. nullptr: none.
    void setAbandonFlag(const std::atomic<bool> *flag) { abandonFlag_ = flag; }

    // A second flag with the same effect, for the requests made while the
    // scope lives: a worker's stop flag, beside the flag of whoever runs
    // the request (the fetch-ahead thread's). Restores the one it replaced.
    class StopScope {
    public:
        StopScope(HttpClient &http, const std::atomic<bool> *stop) : http_(http), before_(http.stopFlag_)
        {
            http.stopFlag_ = stop;
        }
        ~StopScope() { http_.stopFlag_ = before_; }
        StopScope(const StopScope &) = delete;
        StopScope &operator=(const StopScope &) = delete;

    private:
        HttpClient &http_;
        const std::atomic<bool> *before_;
    };

    // Overrides the redirection taken from the environment (nullopt: none).
    void setSimulatorRedirect(const std::optional<SimulatorRedirect> &redirect);

    // Events, called on the calling thread during get()/post().
    std::function<void(const QString &status)> onStatus;
    // Body of the final response begins; expected size, -1 when unknown.
    std::function<void(qint64 expected)> onTransferBegin;
    // Body bytes so far and the expected total (-1 when unknown).
    std::function<void(qint64 received, qint64 total)> onProgress;

    // Where the body of the final response goes instead of HttpReply::body,
    // piece by piece on the calling thread (maxBodyBytes still caps it);
    // false fails the request. Also an error status's body comes here. Empty:
    // the body is kept in memory. Lets a large download stream to a file.
    std::function<bool(const char *data, qint64 size)> bodySink;

    HttpReply get(const QString &url);
    // Posts form bytes ("a=1&b=2") unchanged as
    // application/x-www-form-urlencoded.
    HttpReply post(const QString &url, const QByteArray &formBody);

    // The form body of a request text: its lines (split at CR LF, LF or
    // CR; a final line break adds no empty line) joined with "&", trimmed,
    // as GBK bytes. nullopt when the text is blank: the request is a GET.
    static std::optional<QByteArray> formBody(const QString &postStr);
    // POST of formBody(postStr), or a GET when it is blank.
    HttpReply send(const QString &url, const QString &postStr);

private:
    struct Impl;
    HttpReply perform(const QString &url, const QByteArray *postBody);

    std::unique_ptr<Impl> d;
    HttpRequestFields fields_;
    QStringList extraLines_;
    bool followRedirects_ = true;
    bool cookiesEnabled_ = true;
    int readTimeoutMs_ = 0;
    int connectTimeoutMs_ = 30000;
    int totalTimeoutMs_ = 0;
    qint64 lowSpeedLimit_ = 0;
    double timeoutScale_ = 1.0;
    qint64 maxBodyBytes_ = kDefaultMaxBodyBytes;
    const std::atomic<bool> *abandonFlag_ = nullptr;
    const std::atomic<bool> *stopFlag_ = nullptr;

    bool abandonRequested() const
    {
        return (abandonFlag_ && abandonFlag_->load()) || (stopFlag_ && stopFlag_->load());
    }
};
