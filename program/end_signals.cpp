// What both platforms share; end_signals_posix.cpp and end_signals_win.cpp turn each system's
// requests to end into the one signal.
#include "program/end_signals.h"

namespace slicer {

struct EndSignals::Private
{
    // Wakes this object's thread when a request came in.
    std::unique_ptr<QObject> notifier;
};

EndSignals::EndSignals(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->notifier = listen();
}

EndSignals::~EndSignals()
{
    stop_listening();
}

} // namespace slicer
