#pragma once

#include <QObject>

#include <memory>

namespace slicer {

// Turns the ways a program is asked to end politely into one Qt signal on the thread that made
// this object: SIGTERM (what a logout sends), SIGINT (Ctrl+C in the terminal that started it) and
// SIGHUP (that terminal closed) on POSIX; Ctrl+C, Ctrl+Break and a closed console on Windows.
// The first such request is delivered to `requested`; a second one, while the program is still
// ending, ends it at once. One object per program.
class EndSignals : public QObject
{
    Q_OBJECT

public:
    explicit EndSignals(QObject *parent = nullptr);
    ~EndSignals() override;

    // Windows: a closed console gives the program only as long as its handler runs, so the
    // handler waits for this before it returns. Call it once everything is put away.
    void ended();

signals:
    // `signal_number` is the POSIX number of the request (SIGINT or SIGTERM for the console
    // events on Windows).
    void requested(int signal_number);

private:
    // The platform's parts, in end_signals_posix.cpp and end_signals_win.cpp: start listening
    // (the notifier that wakes this object's thread, or nothing when it cannot), and stop.
    std::unique_ptr<QObject> listen();
    void stop_listening();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace slicer
