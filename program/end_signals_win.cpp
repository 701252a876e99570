// The Windows side of end_signals.h: the console's handler runs on a thread of its own, and sets
// an event that the event loop watches.
#include "program/end_signals.h"
#include "slicing/files/windows_api.h"

#include <QWinEventNotifier>

#include <atomic>
#include <csignal>

namespace slicer {

namespace {

std::atomic<int> requests{0};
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

} // namespace

std::unique_ptr<QObject> EndSignals::listen()
{
    asked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto notifier = std::make_unique<QWinEventNotifier>(asked);
    connect(notifier.get(), &QWinEventNotifier::activated, this, [this] {
        emit requested(last_signal.load());
    });
    SetConsoleCtrlHandler(on_console_event, TRUE);
    return notifier;
}

void EndSignals::stop_listening()
{
    SetConsoleCtrlHandler(on_console_event, FALSE);
}

void EndSignals::ended()
{
    if (done)
        SetEvent(done);
}

} // namespace slicer
