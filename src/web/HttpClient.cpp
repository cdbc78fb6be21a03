#include "HttpClient.h"

#include "Charset.h"
#include "HostTable.h"
#include "TBTools.h"

#include <QLoggingCategory>

#include "TrustStore.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
Q_LOGGING_CATEGORY(lcHttp, "bv.web.http")
}

const char HttpClient::kDefaultUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";
const char HttpClient::kDefaultAccept[] = "text/html, */*";

namespace {

using namespace Qt::StringLiterals;

constexpr long kMaxRedirects = 15;
constexpr char kFallbackCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";

void globalInitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header line must never carry a line break: a value taken from a page
// could otherwise inject header lines of its own.
QByteArray headerBytes(QStringView text)
{
    QByteArray b = text.toUtf8();
    b.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return b;
}

// curl drops "Name:" with an empty value (that is how one removes its own
// headers); "Name;" sends the header with no value.
QByteArray wireLine(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.mid(colon + 1).trimmed().isEmpty())
        return line.left(colon) + ';';
    return line;
}

// URLs are sent as ASCII: blanks, controls and non-ASCII characters are
// percent-encoded as UTF-8, everything else (existing escapes included)
// is left as it stands.
QByteArray urlBytes(const QString &url)
{
    QByteArray out;
    const QByteArray utf8 = url.toUtf8();
    out.reserve(utf8.size());
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        if (b <= 0x20 || b >= 0x7F) {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

bool isStatusLine(const QByteArray &line)
{
    return line.startsWith("HTTP/");
}

int statusOf(const QByteArray &statusLine)
{
    // "HTTP/1.1 404 Not Found"
    const QList<QByteArray> parts = statusLine.split(' ');
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

} // namespace

QString HttpReply::headerText() const
{
    QString text;
    for (const QByteArray &line : headerLines)
        text += QString::fromLatin1(line) + u"\r\n"_s;
    return text;
}

struct HttpClient::Impl {
    CURL *curl = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist *connectTo = nullptr;
    QByteArray caBundle;
    // curl's own CA file and folder, as built in.
    QByteArray defaultCaFile;
    QByteArray defaultCaPath;
    // The parsed certificates every connection trusts (see TrustStore);
    // nullptr: curl loads its CA file itself for each connection.
    X509_STORE *trust = nullptr;

    // The simulator's CA certificates (owned), while the redirection is on.
    std::vector<X509 *> simulatorCas;

    static CURLcode onSslContext(CURL *, void *sslContext, void *user)
    {
        auto *self = static_cast<Impl *>(user);
        auto *ctx = static_cast<SSL_CTX *>(sslContext);
        if (self->trust)
            SSL_CTX_set1_cert_store(ctx, self->trust);
        if (!self->simulatorCas.empty())
            SSL_CTX_set_cert_verify_callback(ctx, &Impl::verifyChain, self);
        return CURLE_OK;
    }

    // The usual verification, and then: a chain through the simulator's CA
    // is good only for a host the simulator stands in for. Every connection
    // goes to the simulator, but its CA must not vouch for anyone else.
    static int verifyChain(X509_STORE_CTX *ctx, void *user)
    {
        auto *self = static_cast<Impl *>(user);
        const int verified = X509_verify_cert(ctx);
        if (verified != 1)
            return verified;
        STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(ctx);
        bool throughSimulator = false;
        for (int i = 0; chain && i < sk_X509_num(chain) && !throughSimulator; ++i) {
            for (X509 *ca : self->simulatorCas)
                throughSimulator = throughSimulator || X509_cmp(sk_X509_value(chain, i), ca) == 0;
        }
        if (!throughSimulator)
            return verified;
        const auto *ssl = static_cast<const SSL *>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
        const char *host = ssl ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
        if (host && HostTable::isSimulatedHost(QString::fromLatin1(host)))
            return verified;
        X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_REJECTED);
        return 0;
    }

    void setSimulatorCas(const QByteArray &pem)
    {
        for (X509 *ca : simulatorCas)
            X509_free(ca);
        simulatorCas.clear();
        BIO *bio = pem.isEmpty() ? nullptr : BIO_new_mem_buf(pem.constData(), int(pem.size()));
        if (!bio)
            return;
        while (X509 *ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
            simulatorCas.push_back(ca);
        ERR_clear_error();
        BIO_free(bio);
    }

    // Trusts exactly the certificates of store, or, with nullptr, what curl
    // loads by itself from the CA file and folder it was built with.
    void useTrust(X509_STORE *store)
    {
        trust = store;
        if (store) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<char *>(nullptr));
            curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char *>(nullptr));
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &Impl::onSslContext);
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
        } else {
            curl_easy_setopt(curl, CURLOPT_CAINFO, defaultCaFile.isEmpty() ? nullptr : defaultCaFile.constData());
            curl_easy_setopt(curl, CURLOPT_CAPATH, defaultCaPath.isEmpty() ? nullptr : defaultCaPath.constData());
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, static_cast<void *>(nullptr));
        }
    }
    QList<QByteArray> parkedCookies; // the store while cookies are off

    // The cookie engine's store, emptied: what it held, to be put back
    // with restoreStore().
    QList<QByteArray> takeStore()
    {
        QList<QByteArray> lines;
        curl_slist *list = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
            for (curl_slist *p = list; p; p = p->next)
                lines.append(QByteArray(p->data));
        }
        curl_slist_free_all(list);
        curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
        return lines;
    }
    // The store exactly as taken: whatever came in meanwhile is dropped.
    void restoreStore(const QList<QByteArray> &lines)
    {
        curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
        for (const QByteArray &line : lines)
            curl_easy_setopt(curl, CURLOPT_COOKIELIST, line.constData());
    }

    // State of the running transfer.
    HttpClient *owner = nullptr;
    QList<QByteArray> headerLines;
    QByteArray body;
    qint64 expected = -1;
    qint64 received = 0; // body bytes of the current response
    qint64 maxBody = 0;
    bool bodyTooLarge = false;
    bool sinkFailed = false;
    bool began = false;
    // Read time-out watchdog. curl's low-speed check averages over several
    // seconds, so a burst followed by silence would take far longer than
    // the time-out to notice; instead we time the silence ourselves.
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastActivity;
    Clock::time_point started; // of the whole request, redirects included
    std::chrono::milliseconds readLimit{0};
    std::chrono::milliseconds totalLimit{0};
    bool totalTimedOut = false;
    // The low-speed window: when it began and the bytes moved until then.
    Clock::time_point windowStart;
    curl_off_t windowBytes = 0;
    bool tooSlow = false;
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    bool connected = false;
    bool readTimedOut = false;
    bool abandoned = false;

    void touch() { lastActivity = Clock::now(); }

    static size_t onHeader(char *data, size_t size, size_t n, void *user)
    {
        auto *self = static_cast<Impl *>(user);
        self->touch();
        const size_t len = size * n;
        QByteArray line(data, qsizetype(len));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (isStatusLine(line)) {
            // A new response (interim, redirect or final): what we hold
            // belongs to the last one only.
            self->headerLines.clear();
            self->body.clear();
            self->received = 0;
            self->expected = -1;
            self->began = false;
            self->headerLines.append(line);
        } else if (line.isEmpty()) {
            self->headersDone();
        } else if (!self->headerLines.isEmpty()) {
            self->headerLines.append(line);
            if (line.size() > 15 && qstrnicmp(line.constData(), "Content-Length:", 15) == 0) {
                bool ok = false;
                const qint64 v = line.mid(15).trimmed().toLongLong(&ok);
                self->expected = ok && v >= 0 ? v : -1;
            }
        }
        return len;
    }

    void headersDone()
    {
        if (headerLines.isEmpty())
            return;
        const int status = statusOf(headerLines.first());
        if (status >= 100 && status < 200)
            return;
        if (owner->followRedirects_ && status >= 300 && status < 400) {
            for (const QByteArray &h : headerLines) {
                if (qstrnicmp(h.constData(), "Location:", 9) == 0)
                    return; // curl goes on to the next hop
            }
        }
        if (expected > maxBody) {
            bodyTooLarge = true; // refused before a byte of the body is read
            return;
        }
        if (expected > 0 && !owner->bodySink)
            body.reserve(expected);
        began = true;
        if (owner->onTransferBegin)
            owner->onTransferBegin(expected);
    }

    static size_t onWrite(char *data, size_t size, size_t n, void *user)
    {
        auto *self = static_cast<Impl *>(user);
        self->touch();
        const size_t len = size * n;
        // curl's own size limit does not stop a body of unknown length, so
        // the cap is counted here.
        if (self->bodyTooLarge || self->received + qint64(len) > self->maxBody) {
            self->bodyTooLarge = true;
            return CURL_WRITEFUNC_ERROR;
        }
        if (self->began && self->owner->bodySink) {
            if (!self->owner->bodySink(data, qint64(len))) {
                self->sinkFailed = true;
                return CURL_WRITEFUNC_ERROR;
            }
        } else {
            self->body.append(data, qsizetype(len));
        }
        self->received += qint64(len);
        if (self->began && self->owner->onProgress)
            self->owner->onProgress(self->received, self->expected);
        return len;
    }

    static int onPrereq(void *user, char *primaryIp, char *, int primaryPort, int)
    {
        auto *self = static_cast<Impl *>(user);
        // Connecting is the connect time-out's business; the read
        // time-out starts once the connection stands.
        self->connected = true;
        self->touch();
        self->windowStart = self->lastActivity;
        self->windowBytes = 0;
        if (self->owner->onStatus)
            self->owner->onStatus(u"Connected to "_s + QString::fromLatin1(primaryIp) + u':'
                                  + QString::number(primaryPort) + u'.');
        return CURL_PREREQFUNC_OK;
    }

    static int onXferInfo(void *user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
    {
        auto *self = static_cast<Impl *>(user);
        if (self->owner->abandonRequested()) {
            self->abandoned = true;
            return 1;
        }
        if (down != self->lastDown || up != self->lastUp) {
            self->lastDown = down;
            self->lastUp = up;
            self->touch();
        }
        const Clock::time_point now = Clock::now();
        if (self->readLimit.count() > 0 && self->connected && now - self->lastActivity > self->readLimit) {
            self->readTimedOut = true;
            return 1; // abort the transfer
        }
        if (self->totalLimit.count() > 0 && now - self->started > self->totalLimit) {
            self->totalTimedOut = true;
            return 1;
        }
        const qint64 minSpeed = self->owner->lowSpeedLimit_;
        if (minSpeed > 0 && self->readLimit.count() > 0 && self->connected
            && now - self->windowStart >= self->readLimit) {
            const curl_off_t moved = (down + up) - self->windowBytes;
            if (qint64(moved) * 1000 < minSpeed * qint64(self->readLimit.count())) {
                self->tooSlow = true;
                return 1;
            }
            self->windowStart = now;
            self->windowBytes = down + up;
        }
        return 0;
    }
};

HttpClient::HttpClient()
    : d(std::make_unique<Impl>())
{
    globalInitOnce();
    fields_.accept = QString::fromLatin1(kDefaultAccept);
    fields_.userAgent = QString::fromLatin1(kDefaultUserAgent);

    d->owner = this;
    d->curl = curl_easy_init();
    if (!d->curl) {
        qCCritical(lcHttp) << "curl_easy_init failed";
        return;
    }
    CURL *c = d->curl;
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, d->errorBuffer);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, d.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, d.get());
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Impl::onPrereq);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, d.get());
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Impl::onXferInfo);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, d.get());
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, ""); // cookie engine on, empty store
    // A seller-centre page is 50 to 200 KB: read in pieces of up to 100 KB
    // (as the curl command line does) instead of 16 KB, a page takes one
    // or two reads and hand-overs instead of four to twelve.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 100L * 1024);
    // Peer and host name are verified (curl's defaults, stated on purpose).
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    const char *caFile = nullptr;
    const char *caPath = nullptr;
    curl_easy_getinfo(c, CURLINFO_CAINFO, &caFile);
    curl_easy_getinfo(c, CURLINFO_CAPATH, &caPath);
    d->defaultCaFile = caFile ? QByteArray(caFile) : QByteArray(kFallbackCaBundle);
    d->defaultCaPath = caPath ? QByteArray(caPath) : QByteArray();

    setSimulatorRedirect(SimulatorRedirect::fromEnvironment());
}

HttpClient::~HttpClient()
{
    if (d->curl)
        curl_easy_cleanup(d->curl);
    curl_slist_free_all(d->connectTo);
    d->setSimulatorCas(QByteArray());
}

void HttpClient::resetHeaderFields()
{
    fields_.accept = QString::fromLatin1(kDefaultAccept);
    fields_.acceptCharset.clear();
    fields_.acceptEncoding.clear();
    fields_.userAgent = QString::fromLatin1(kDefaultUserAgent);
    fields_.connection.clear();
    fields_.contentType.clear();
    fields_.range.clear();
}

void HttpClient::setCookiesEnabled(bool on)
{
    if (on == cookiesEnabled_ || !d->curl)
        return;
    cookiesEnabled_ = on;
    if (!on) {
        // Park the store and switch the engine off, so replies neither see
        // nor change it until cookies are on again.
        d->parkedCookies = d->takeStore();
        curl_easy_setopt(d->curl, CURLOPT_COOKIEFILE, static_cast<char *>(nullptr));
    } else {
        curl_easy_setopt(d->curl, CURLOPT_COOKIEFILE, "");
        for (const QByteArray &line : std::as_const(d->parkedCookies))
            curl_easy_setopt(d->curl, CURLOPT_COOKIELIST, line.constData());
        d->parkedCookies.clear();
    }
}

void HttpClient::setSimulatorRedirect(const std::optional<SimulatorRedirect> &redirect)
{
    if (!d->curl)
        return;
    curl_easy_setopt(d->curl, CURLOPT_CONNECT_TO, static_cast<curl_slist *>(nullptr));
    curl_slist_free_all(d->connectTo);
    d->connectTo = nullptr;
    d->caBundle.clear();
    curl_easy_setopt(d->curl, CURLOPT_CAINFO_BLOB, static_cast<curl_blob *>(nullptr));
    d->setSimulatorCas(QByteArray());
    // The system's certificates, parsed once for the whole process.
    d->useTrust(TrustStore::forFile(d->defaultCaFile));
    if (!redirect)
        return;

    for (const QByteArray &entry : redirect->connectToEntries())
        d->connectTo = curl_slist_append(d->connectTo, entry.constData());
    curl_easy_setopt(d->curl, CURLOPT_CONNECT_TO, d->connectTo);

    const QByteArray caPem = redirect->caPem();
    if (!caPem.isEmpty()) {
        // CURLOPT_CAINFO would replace the system's CAs; one bundle with
        // both keeps the real hosts verifiable too.
        const QByteArray bundle = SimulatorRedirect::trustBundle(d->defaultCaFile, caPem);
        if (X509_STORE *store = TrustStore::forBundle(bundle)) {
            d->useTrust(store);
        } else {
            d->useTrust(nullptr);
            d->caBundle = bundle;
            curl_blob blob{d->caBundle.data(), size_t(d->caBundle.size()), CURL_BLOB_COPY};
            curl_easy_setopt(d->curl, CURLOPT_CAINFO_BLOB, &blob);
        }
        d->setSimulatorCas(caPem);
        curl_easy_setopt(d->curl, CURLOPT_SSL_CTX_FUNCTION, &Impl::onSslContext);
        curl_easy_setopt(d->curl, CURLOPT_SSL_CTX_DATA, d.get());
    }
}

HttpReply HttpClient::get(const QString &url)
{
    return perform(url, nullptr);
}

HttpReply HttpClient::post(const QString &url, const QByteArray &formBody)
{
    return perform(url, &formBody);
}

std::optional<QByteArray> HttpClient::formBody(const QString &postStr)
{
    if (postStr.trimmed().isEmpty())
        return std::nullopt;
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < postStr.size(); ++i) {
        const QChar c = postStr.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines << postStr.mid(start, i - start);
        if (c == u'\r' && i + 1 < postStr.size() && postStr.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < postStr.size())
        lines << postStr.mid(start);
    return Charset::encodeGbk(lines.join(u'&').trimmed());
}

HttpReply HttpClient::send(const QString &url, const QString &postStr)
{
    const std::optional<QByteArray> body = formBody(postStr);
    return body ? post(url, *body) : get(url);
}

namespace {

// The one gate for the session's cookies, on the first request and on
// every redirect alike: the cookie line, the cookie engine's store and any
// "Cookie:" line a caller set go only to an https host in the
// marketplace's cookie domains. A request elsewhere, or over plain http,
// still goes out, without them: the page may well be public, and the
// cookies must not leave the marketplace or travel in clear text.
bool cookiesMayGoTo(const QByteArray &url)
{
    return HostTable::isHttpsMarketUrl(QString::fromLatin1(url));
}

// Where a redirect may lead: on to the same host, or to a host of the
// marketplace or of ours. The address is the reply's, so anything else is
// a stranger's host the program never meant to talk to.
bool redirectMayGoTo(const QByteArray &from, const char *to)
{
    if (HostTable::isOwnHostUrl(QString::fromLatin1(to)))
        return true;
    const auto origin = [](const char *url) {
        QByteArray out;
        CURLU *u = curl_url();
        char *host = nullptr;
        char *port = nullptr;
        if (u && curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK
            && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK
            && curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
            out = QByteArray(host).toLower() + ':' + port;
        curl_free(host);
        curl_free(port);
        curl_url_cleanup(u);
        return out;
    };
    const QByteArray here = origin(from.constData());
    return !here.isEmpty() && here == origin(to);
}

bool isWebUrl(const char *url)
{
    return qstrnicmp(url, "https://", 8) == 0 || qstrnicmp(url, "http://", 7) == 0;
}

// The name of a header line, as a server reads it: before the colon (or
// the semicolon of an empty "Name;" line), blanks around it ignored.
QByteArray headerName(const QByteArray &line)
{
    qsizetype end = line.indexOf(':');
    const qsizetype semicolon = line.indexOf(';');
    if (end < 0 || (semicolon >= 0 && semicolon < end))
        end = semicolon;
    return (end < 0 ? line : line.left(end)).trimmed();
}

bool isCookieLine(const QByteArray &line)
{
    return headerName(line).compare("Cookie", Qt::CaseInsensitive) == 0;
}

} // namespace

HttpReply HttpClient::perform(const QString &url, const QByteArray *postBody)
{
    HttpReply reply;
    CURL *c = d->curl;
    if (!c) {
        reply.error = u"HTTP client could not be created"_s;
        return reply;
    }

    // Header lines: the fields in a fixed order, then the extra lines. Each
    // hop gets its own list: the cookie and Referer lines go only where
    // the cookie gate lets them.
    enum class LineKind { Plain, Cookie, Referer };
    QList<std::pair<QByteArray, LineKind>> lines;
    auto add = [&](const QByteArray &line, LineKind kind = LineKind::Plain) { lines.append({line, kind}); };
    auto addField = [&](const char *name, const QString &value, LineKind kind = LineKind::Plain) {
        if (!value.isEmpty())
            add(wireLine(QByteArray(name) + ": " + headerBytes(value)), kind);
    };
    if (fields_.accept.isEmpty())
        add("Accept:"); // no "*/*" of curl's own
    addField("Accept", fields_.accept);
    addField("Accept-Charset", fields_.acceptCharset);
    addField("Accept-Encoding", fields_.acceptEncoding);
    addField("Accept-Language", fields_.acceptLanguage);
    addField("Connection", fields_.connection);
    if (postBody)
        add("Content-Type: application/x-www-form-urlencoded");
    else
        addField("Content-Type", fields_.contentType);
    addField("Referer", fields_.referer, LineKind::Referer);
    addField("User-Agent", fields_.userAgent);
    addField("Range", fields_.range);
    add("Expect:"); // no 100-continue round trip before a POST body

    // With the cookie engine on, the explicit Cookie lines (in their order)
    // and the stored cookies go out as one Cookie header: a second Cookie
    // line of its own would make curl drop the others.
    QByteArray explicitCookie;
    bool mergeCookie = false;
    for (const QString &line : std::as_const(extraLines_)) {
        const QByteArray bytes = headerBytes(line);
        if (bytes.trimmed().isEmpty())
            continue;
        if (!isCookieLine(bytes)) {
            add(wireLine(bytes));
            continue;
        }
        const qsizetype colon = bytes.indexOf(':');
        const QByteArray value = colon < 0 ? QByteArray() : bytes.mid(colon + 1).trimmed();
        if (cookiesEnabled_) {
            if (!value.isEmpty())
                explicitCookie += (explicitCookie.isEmpty() ? "" : "; ") + value;
            mergeCookie = true;
        } else {
            // Written the one way, so that no spelling of the name slips
            // past the gate or reaches a server as another header.
            add(wireLine("Cookie: " + value), LineKind::Cookie);
        }
    }
    curl_slist *hopHeaders = nullptr;
    auto setHopHeaders = [&](bool withCookies, bool withReferer) {
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
        curl_slist_free_all(hopHeaders);
        hopHeaders = nullptr;
        for (const auto &[line, kind] : std::as_const(lines)) {
            if ((kind == LineKind::Cookie && !withCookies) || (kind == LineKind::Referer && !withReferer))
                continue;
            hopHeaders = curl_slist_append(hopHeaders, line.constData());
        }
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, hopHeaders);
        curl_easy_setopt(c, CURLOPT_COOKIE, withCookies && mergeCookie ? explicitCookie.constData() : nullptr);
    };

    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L); // followed below, hop by hop
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(0, connectTimeoutMs_)));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBodyBytes_));
    d->maxBody = maxBodyBytes_;
    d->errorBuffer[0] = '\0';
    const auto scaled = [this](int ms) {
        // A scaled time-out never becomes 0, which would mean none.
        return std::chrono::milliseconds(ms <= 0 ? 0 : qMax<qint64>(1, qint64(ms * timeoutScale_)));
    };
    d->readLimit = scaled(readTimeoutMs_);
    d->totalLimit = scaled(totalTimeoutMs_);
    d->started = Impl::Clock::now();
    d->totalTimedOut = false;
    d->tooSlow = false;

    // Each hop is a request of its own, so that the cookie gate decides for
    // every one, the first included. The connection redirection
    // (CURLOPT_CONNECT_TO) stays on the handle and applies to every hop.
    QByteArray hopUrl = urlBytes(url);
    const QByteArray *hopBody = postBody;
    bool withReferer = true; // the caller's own first address gets its Referer
    CURLcode code = CURLE_OK;
    QString redirectError;
    for (int hop = 0;; ++hop) {
        const bool withCookies = cookiesMayGoTo(hopUrl);
        curl_easy_setopt(c, CURLOPT_URL, hopUrl.constData());
        setHopHeaders(withCookies, withReferer);
        if (hopBody) {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(hopBody->size()));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, hopBody->constData());
        } else {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        }

        d->headerLines.clear();
        d->body.clear();
        d->received = 0;
        d->expected = -1;
        d->bodyTooLarge = false;
        d->sinkFailed = false;
        d->began = false;
        d->connected = false;
        d->readTimedOut = false;
        d->abandoned = false;
        d->lastDown = d->lastUp = 0;
        d->touch();
        d->windowStart = d->lastActivity;
        d->windowBytes = 0;

        if (abandonRequested()) { // given up before anything was sent
            d->abandoned = true;
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (onStatus) {
            const QString host = QString::fromUtf8(hopUrl).section(u'/', 2, 2);
            onStatus(u"Resolving hostname "_s + host + u'.');
        }

        // The engine's own store stays behind too: it is set aside for the
        // hop, and what the hop sets is dropped with it.
        const bool parkStore = cookiesEnabled_ && !withCookies;
        const QList<QByteArray> store = parkStore ? d->takeStore() : QList<QByteArray>();
        code = curl_easy_perform(c);
        if (parkStore)
            d->restoreStore(store);
        if (code != CURLE_OK || !followRedirects_ || d->headerLines.isEmpty())
            break;
        const int status = statusOf(d->headerLines.first());
        const char *location = nullptr;
        if (status < 300 || status >= 400 || status == 304
            || curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location)
            break;
        if (hop >= kMaxRedirects) {
            redirectError = u"Maximum ("_s + QString::number(kMaxRedirects) + u") redirects followed"_s;
            break;
        }
        if (!isWebUrl(location)) {
            redirectError = u"Redirect to an address that is not http or https"_s;
            break;
        }
        if (!redirectMayGoTo(hopUrl, location)) {
            redirectError = u"Redirect to a host outside the marketplace"_s;
            break;
        }
        // As browsers (and curl) do: a See Other, and a POST moved by 301 or
        // 302, go on as a GET; 307 and 308 repeat the request as it was.
        if (status == 301 || status == 302 || status == 303)
            hopBody = nullptr;
        const QByteArray next(location);
        // A form repeated where the cookies may not go would carry the
        // form token (_tb_token_) there in their place. Sending it on
        // without its body would be another request than the one asked
        // for, so the request ends as failed instead.
        if (hopBody && !cookiesMayGoTo(next)) {
            redirectError = u"Redirect would repeat the form outside the marketplace's https hosts"_s;
            break;
        }
        // The Referer may carry the form token too (an action address):
        // it goes only where the cookies may.
        withReferer = cookiesMayGoTo(next);
        hopUrl = next;
    }

    curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    curl_easy_setopt(c, CURLOPT_COOKIE, static_cast<char *>(nullptr));
    curl_slist_free_all(hopHeaders);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, static_cast<char *>(nullptr));

    reply.headerLines = std::move(d->headerLines);
    reply.body = std::move(d->body);
    d->headerLines = {};
    d->body = QByteArray();
    if (!reply.headerLines.isEmpty())
        reply.status = statusOf(reply.headerLines.first());

    if (d->bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        reply.error = u"Reply body larger than "_s + QString::number(maxBodyBytes_)
            + u" bytes; transfer aborted"_s;
    } else if (d->sinkFailed) {
        reply.error = u"Writing the reply body failed"_s;
    } else if (d->abandoned) {
        reply.abandoned = true;
        reply.error = u"Request abandoned"_s;
    } else if (d->readTimedOut) {
        reply.error = u"Read timed out: no data for "_s + QString::number(d->readLimit.count()) + u" ms"_s;
    } else if (d->tooSlow) {
        reply.error = u"Transfer too slow: below "_s + QString::number(lowSpeedLimit_) + u" bytes/s for "_s
            + QString::number(d->readLimit.count()) + u" ms"_s;
    } else if (d->totalTimedOut) {
        reply.error = u"Request timed out: no complete reply within "_s + QString::number(d->totalLimit.count())
            + u" ms"_s;
    } else if (code != CURLE_OK) {
        reply.error = d->errorBuffer[0] ? QString::fromUtf8(d->errorBuffer).trimmed()
                                        : QString::fromUtf8(curl_easy_strerror(code));
    } else if (!redirectError.isEmpty()) {
        reply.error = redirectError;
    } else if (reply.status >= 400) {
        reply.error = QString::fromLatin1(reply.headerLines.first()).trimmed();
    } else if (reply.status == 0) {
        reply.error = u"No HTTP reply received"_s;
    } else {
        reply.ok = true;
    }
    if (!reply.ok)
        qCDebug(lcHttp).noquote() << "request failed:" << URLForDiagnostics(url) << reply.error;
    return reply;
}
