/*
 * Uses a nonblocking socket pair held in a global. The signal handler writes the signal number as
 * one byte, and a QSocketNotifier on the other end calls readSignal in the event loop, which runs
 * the callback once per byte. The destructor restores the default actions before it closes the
 * sockets.
 */
#include "app/QuitOnSignals.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler may only write a byte; the notifier reads it in the event loop.
int g_pipe[2] = {-1, -1};

extern "C" void writeSignal(int signal)
{
    // write may change errno under the code the signal interrupted, so the old value is put back.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // The result is ignored: a full socket loses the signal rather than blocking inside the
    // handler.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitOnSignals::QuitOnSignals(std::function<void(int)> onSignal, QObject *parent)
    : QObject(parent), m_onSignal(std::move(onSignal))
{
    // On failure no handler is installed, and the signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        qWarning("signals cannot end the program in order: %s", strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignals::readSignal);
    struct sigaction action = {};
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    // Slow system calls interrupted by a signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals()
{
    // Defaults are restored first, so no handler writes to a descriptor being closed.
    for (int signal : kSignals)
        ::signal(signal, SIG_DFL);
    delete m_notifier;
    for (int &fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void QuitOnSignals::readSignal()
{
    unsigned char byte = 0;
    // Reads until the empty nonblocking socket fails, so several signals arriving in one wake are
    // all handled.
    while (::read(g_pipe[0], &byte, 1) == 1)
        m_onSignal(byte);
}
