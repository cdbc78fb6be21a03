#pragma once
// The embedded browser's one persistent profile (kept under the program's
// folder, so a login survives a restart), its cookies mirrored into a jar the
// program can read, and the page type every browser view uses.

#include "session/CookieJar.h"
#include "session/SimulatorTrust.h"

#include <QObject>
#include <QTimer>
#include <QWebEnginePage>

class QWebEngineProfile;

// A browser page that refuses new windows, reports the start of each main
// frame navigation with the address of the page being left, and accepts the
// development simulator's certificates (and only those) when redirected.
class BrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    BrowserPage(QWebEngineProfile *profile, const SimulatorTrust &trust, QObject *parent = nullptr);

Q_SIGNALS:
    void navigationStarting(const QUrl &leaving);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    SimulatorTrust m_trust;
};

class BrowserSession : public QObject {
    Q_OBJECT
public:
    // storageDir: where the profile keeps cookies and cache. storageName
    // tells the profiles of one process apart (one per shop).
    explicit BrowserSession(const QString &storageDir, QObject *parent = nullptr,
                            const QString &storageName = QStringLiteral("Brindlevoxtar"));
    ~BrowserSession() override;

    QWebEngineProfile *profile() const { return m_profile; }
    BrowserPage *newPage(QObject *parent);

    // All cookies the browser holds for url, HttpOnly ones included, as
    // "name=value; ..."; empty when there are none.
    QString GetBrowserCookies(const QString &url) const;
    const CookieJar &cookies() const { return m_jar; }

    // Sends the browser to the simulator when the development setting is
    // present. Must run before the first browser object of the process.
    static void applySimulatorRouting();

private:
    QWebEngineProfile *m_profile = nullptr;
    CookieJar m_jar;
    SimulatorTrust m_trust;
    QString m_jarFile;
    QTimer *m_saveJar = nullptr;
    void saveJar();
};
