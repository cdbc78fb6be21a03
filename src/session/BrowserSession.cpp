/*
 * Sets up one disk-backed browser profile and mirrors every cookie it adds or removes into a
 * CookieJar, which is written to a file beside the profile after a short quiet spell. The
 * constructor restores the jar from that file first, then asks the store to load its cookies so
 * the added-cookie signal fills in the rest. Pages made through newPage share the profile, and
 * their certificate errors are decided by the simulator trust. Routing to the simulator is a
 * separate static step done through Chromium flags, before any browser object exists.
 */
#include "session/BrowserSession.h"

#include "store/PrivateFolder.h"
#include "web/SimulatorRedirect.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QLoggingCategory>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

Q_LOGGING_CATEGORY(lcBrowser, "brindlevoxtar.browser")

BrowserPage::BrowserPage(QWebEngineProfile *profile, const SimulatorTrust &trust, QObject *parent)
    : QWebEnginePage(profile, parent), m_trust(trust)
{
    // The DER bytes of the whole chain and the host go to the trust, which alone decides; each
    // refusal is logged with the host.
    connect(this, &QWebEnginePage::certificateError, this, [this](const QWebEngineCertificateError &error) {
        QList<QByteArray> chain;
        for (const QSslCertificate &c : error.certificateChain())
            chain.append(c.toDer());
        // The signal hands over a const reference, so the decision is made on a copy.
        QWebEngineCertificateError decision = error;
        if (m_trust.accepts(chain, error.url().host())) {
            decision.acceptCertificate();
        } else {
            qCWarning(lcBrowser) << "certificate refused for" << error.url().host() << error.description();
            decision.rejectCertificate();
        }
    });
}

bool BrowserPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // The navigation is only requested here, so url() is still the page being left; subframe
    // navigations are not reported.
    if (isMainFrame)
        Q_EMIT navigationStarting(this->url());
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

QWebEnginePage *BrowserPage::createWindow(WebWindowType)
{
    return nullptr; // no new windows (Ctrl+N, target=_blank)
}

void BrowserSession::applySimulatorRouting()
{
    const std::optional<SimulatorRedirect> sim = SimulatorRedirect::fromEnvironment();
    // Without the environment setting, the browser resolves hosts as usual.
    if (!sim)
        return;
    // Every marketplace host to the simulator's TLS port; names, cookies and
    // certificates keep the real host names.
    const QString target = sim->host + QLatin1Char(':') + QString::number(sim->tlsPort);
    QStringList rules;
    for (const char *domain : {"taobao.com", "tmall.com", "alimama.com"}) {
        // Two rules for each domain, because the wildcard does not cover the bare domain:
        // "taobao.com" gives "MAP *.taobao.com host:port" and "MAP taobao.com host:port".
        rules << QStringLiteral("MAP *.") + QLatin1String(domain) + QLatin1Char(' ') + target;
        rules << QStringLiteral("MAP ") + QLatin1String(domain) + QLatin1Char(' ') + target;
    }
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Appended to any flags already set. The engine reads them only when it starts, which is why
    // this must come before the first browser object.
    flags += " --host-resolver-rules=\"" + rules.join(QStringLiteral(", ")).toUtf8() + "\"";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    qCInfo(lcBrowser) << "browser routed to the simulator at" << target;
}

BrowserSession::BrowserSession(const QString &storageDir, QObject *parent, const QString &storageName)
    : QObject(parent), m_trust(SimulatorTrust::fromEnvironment())
{
    // The profile keeps the login's cookies.
    store::makePrivateFolder(storageDir);
    m_profile = new QWebEngineProfile(storageName, this);
    m_profile->setPersistentStoragePath(storageDir);
    m_profile->setCachePath(storageDir + QStringLiteral("/Cache"));
    // Session cookies are kept too, so a login survives a restart.
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    m_profile->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, true);

    // The browser keeps its cookies on disk, but does not report the ones
    // it loads from there; the jar therefore keeps its own copy beside the
    // profile (private to the user, like the browser's own file).
    m_jarFile = storageDir + QStringLiteral("/BrindlevoxtarCookies");
    QFile saved(m_jarFile);
    // A missing or unreadable file leaves the jar empty.
    if (saved.open(QIODevice::ReadOnly))
        m_jar.restore(saved.readAll());
    // Single-shot and restarted on every cookie change, so a burst of changes leads to one write
    // 300 ms after the last one.
    m_saveJar = new QTimer(this);
    m_saveJar->setSingleShot(true);
    m_saveJar->setInterval(300);
    connect(m_saveJar, &QTimer::timeout, this, &BrowserSession::saveJar);

    QWebEngineCookieStore *store = m_profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie &cookie) {
        m_jar.insert(cookie);
        m_saveJar->start();
    });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie &cookie) {
        m_jar.remove(cookie);
        m_saveJar->start();
    });
    // The store emits cookieAdded for each cookie it loads, which also brings the jar up to date
    // with the profile.
    store->loadAllCookies();
}


void BrowserSession::saveJar()
{
    // QSaveFile replaces the old file only on commit, so a failed write keeps the previous jar; a
    // failed open skips this save silently.
    QSaveFile file(m_jarFile);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Readable and writable by the owner only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(m_jar.serialize());
    if (!file.commit())
        qCWarning(lcBrowser) << "cookies not saved:" << file.errorString();
}

BrowserSession::~BrowserSession()
{
    // A save still waiting on the timer is written at once, so the last changes are not lost.
    if (m_saveJar->isActive())
        saveJar();
    // Pages must go before their profile.
    const auto pages = findChildren<QWebEnginePage *>();
    // findChildren searches recursively, so pages parented anywhere below the session go here,
    // before QObject deletes the profile child.
    qDeleteAll(pages);
}

// The page keeps its own copy of the trust; the given parent owns it.
BrowserPage *BrowserSession::newPage(QObject *parent) { return new BrowserPage(m_profile, m_trust, parent); }

// Only the mirrored jar is read, so a cookie the store has not reported yet is missing.
QString BrowserSession::GetBrowserCookies(const QString &url) const { return m_jar.cookieStringFor(QUrl(url)); }
