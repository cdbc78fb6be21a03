#pragma once
// Shared by the GUI tests that use the real browser against the simulator:
// one simulator for the whole test program (the browser reads its switches
// once per process, so the routing is set before the first window), and a
// login through the simulator's own form, as a seller does it.

#include "app/LogPage.h"
#include "app/TFmMain.h"
#include "session/LoginPage.h"

#include <QPlainTextEdit>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include "SimulatorProcess.h"
#include "TestSupport.h"

namespace guitest {

inline testsupport::SimulatorProcess *&simulator()
{
    static testsupport::SimulatorProcess *sim = nullptr;
    return sim;
}

class SimulatorEnvironment : public ::testing::Environment {
public:
    explicit SimulatorEnvironment(testsupport::SimulatorProcess::Options options = {}) : m_options(options) {}
    void SetUp() override
    {
        simulator() = new testsupport::SimulatorProcess(m_options);
        ASSERT_TRUE(simulator()->start()) << qPrintable(simulator()->errorString());
        qputenv("BRINDLEVOXTAR_SIMULATOR", simulator()->redirectSetting().toUtf8());
        qputenv("BRINDLEVOXTAR_SIMULATOR_CA", simulator()->caFile().toUtf8());
    }
    void TearDown() override
    {
        delete simulator();
        simulator() = nullptr;
    }

private:
    testsupport::SimulatorProcess::Options m_options;
};

inline QVariant runScript(TFmMain &window, const QString &script)
{
    QVariant result;
    bool done = false;
    window.loginPage()->wb->page()->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    testsupport::waitFor([&] { return done; }, 10000);
    return result;
}

inline QString logText(TFmMain &window) { return window.logPage()->mmoLog->toPlainText(); }

// Waits for the login form the first show opened, fills it in and posts it,
// then waits for the account detection's log line (the `detections`th).
inline bool loginInBrowser(TFmMain &window, const QString &account, const QString &password = QStringLiteral("secret"),
                           int detections = 1)
{
    if (!testsupport::waitFor(
            [&] { return runScript(window, QStringLiteral("!!document.getElementById('TPL_username_1')")).toBool(); },
            30000))
        return false;
    runScript(window, QStringLiteral("document.getElementById('TPL_username_1').value='%1';"
                                     "document.getElementById('TPL_password_1').value='%2';"
                                     "document.getElementById('TPL_username_1').form.submit();")
                          .arg(account, password));
    return testsupport::waitFor(
        [&] { return logText(window).count(QStringLiteral("当前店铺账号为：")) >= detections; }, 30000);
}

} // namespace guitest
