#pragma once
// Turns SIGTERM, SIGINT and SIGHUP (a desktop session ending, Ctrl+C in a
// terminal, a closed terminal) into an orderly quit on the UI thread, so the
// program ends as when the window is closed: workers stopped, the browser
// profile written. Without it such a signal ends the process at once and the
// browser loses the login it had not written yet.

#include <QObject>

#include <functional>

class QSocketNotifier;

class QuitOnSignals : public QObject {
    Q_OBJECT
public:
    // onSignal runs on the thread that created this object, once per signal
    // received. One instance per process.
    explicit QuitOnSignals(std::function<void(int signal)> onSignal, QObject *parent = nullptr);
    ~QuitOnSignals() override;

private:
    void readSignal();

    std::function<void(int)> m_onSignal;
    QSocketNotifier *m_notifier = nullptr;
};
