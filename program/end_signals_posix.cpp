// The POSIX side of end_signals.h: a signal handler may do next to nothing, so it writes the
// signal's number into a pipe whose other end the event loop watches.
#include "program/end_signals.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace slicer {

namespace {

std::atomic<int> requests{0};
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

} // namespace

std::unique_ptr<QObject> EndSignals::listen()
{
    if (::pipe(pipe_ends) != 0)
        return nullptr;
    for (int fd : pipe_ends) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    auto notifier = std::make_unique<QSocketNotifier>(pipe_ends[0], QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, [this] {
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
    return notifier;
}

void EndSignals::stop_listening()
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        std::signal(sig, SIG_DFL);
}

void EndSignals::ended() {}

} // namespace slicer
