/*
 * Turns outside requests to end the program into the window's polite ending, and quits the
 * application once the window emits program_may_end. An EndSignals object owned by the window
 * raises `requested`, which calls end_politely. On Windows, a native event filter also answers the
 * session's end messages. The filter lives until the window is destroyed, when it is removed and
 * deleted.
 */
#include "app/program_end.h"

#include "app/main_window.h"
#include "program/end_signals.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>

#include "slicing/files/windows_api.h"
#endif

namespace {

#ifdef Q_OS_WIN
// Windows asks every program whether the session may end (WM_QUERYENDSESSION), then tells it
// that it ends (WM_ENDSESSION) and ends it as soon as that message has been handled.
class SessionEnd : public QAbstractNativeEventFilter
{
public:
    explicit SessionEnd(SimpleSlicerGUI &window)
        : m_window(window)
    {
    }
    bool nativeEventFilter(const QByteArray &, void *message, qintptr *result) override
    {
        const MSG *msg = static_cast<const MSG *>(message);
        // Answering TRUE lets the session end go ahead, while the running job is stopped politely
        // in the meantime.
        if (msg->message == WM_QUERYENDSESSION) {
            m_window.end_politely();
            if (result)
                *result = TRUE;
            return true;
        }
        // A nonzero wParam means the session really ends, so end_now waits for the job here before
        // the process is ended.
        if (msg->message == WM_ENDSESSION && msg->wParam) {
            m_window.end_now();
            if (result)
                *result = 0;
            return true;
        }
        return false;
    }

private:
    SimpleSlicerGUI &m_window;
};
#endif

} // namespace

void end_politely_when_asked(SimpleSlicerGUI &window)
{
    auto *asked = new slicer::EndSignals(&window);
    QObject::connect(
        asked, &slicer::EndSignals::requested, &window, [&window] { window.end_politely(); });
    QObject::connect(
        &window, &SimpleSlicerGUI::program_may_end, qApp, [] { QCoreApplication::quit(); });
#ifdef Q_OS_WIN
    auto *filter = new SessionEnd(window);
    QCoreApplication::instance()->installNativeEventFilter(filter);
    // The filter is removed before it is deleted, so Qt never calls a deleted filter.
    QObject::connect(&window, &QObject::destroyed, qApp, [filter] {
        QCoreApplication::instance()->removeNativeEventFilter(filter);
        delete filter;
    });
#endif
}
