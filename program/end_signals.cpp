#include "program/end_signals.h"

#include <atomic>
#include <csignal>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <QWinEventNotifier>

#include <windows.h>
#else
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace slicer {

namespace {

std::atomic<int> requests{0};

#ifdef Q_OS_WIN
HANDLE asked = nullptr; // set by the handler, watched by the notifier
HANDLE done = nullptr;  // set by ended()
std::atomic<int> last_signal{SIGINT};

BOOL WINAPI on_console_event(DWORD type)
{
    if (requests.fetch_add(1) > 0)
        ExitProcess(type == CTRL_C_EVENT ? 130 : 143);
    last_signal = type == CTRL_C_EVENT ? SIGINT : SIGTERM;
    SetEvent(asked);
    // After these the system ends the program as soon as the handler returns.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(done, 10000);
    return TRUE;
}
#else
int pipe_ends[2] = {-1, -1};

void on_signal(int sig)
{
    if (requests.fetch_add(1) > 0) {
        // Asked twice: end now, as the signal itself would have.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const auto n = ::write(pipe_ends[1], &byte, 1);
}
#endif

} // namespace

struct EndSignals::Private
{
#ifdef Q_OS_WIN
    std::unique_ptr<QWinEventNotifier> notifier;
#else
    std::unique_ptr<QSocketNotifier> notifier;
#endif
};

EndSignals::EndSignals(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
#ifdef Q_OS_WIN
    asked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    d->notifier = std::make_unique<QWinEventNotifier>(asked);
    connect(d->notifier.get(), &QWinEventNotifier::activated, this, [this] {
        emit requested(last_signal.load());
    });
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    if (::pipe(pipe_ends) != 0)
        return;
    for (int fd : pipe_ends) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    d->notifier = std::make_unique<QSocketNotifier>(pipe_ends[0], QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(pipe_ends[0], &byte, 1) == 1)
            emit requested(byte);
    });
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
#endif
}

EndSignals::~EndSignals()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(on_console_event, FALSE);
#else
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        std::signal(sig, SIG_DFL);
#endif
}

void EndSignals::ended()
{
#ifdef Q_OS_WIN
    if (done)
        SetEvent(done);
#endif
}

} // namespace slicer
