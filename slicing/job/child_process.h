#pragma once

class QProcess;

namespace slicer {

class StagingFolder;

// Process-creation flags that keep a console window from flashing up on Windows; 0 elsewhere.
unsigned long windows_creationflags_no_window();

// Makes the child `p` is about to start one that cannot outlive this program, however the
// program ends. On Linux it asks the kernel to kill it when its parent goes: that signal follows
// the thread that starts the child, so `p` must be started, and waited for, on a thread that
// lives as long as the child does (the job's worker does both). macOS has no such call; it would
// take a pipe from the parent whose end the child watches, which is not done. On POSIX the child
// also gets a process group of its own, so that what a terminal sends its foreground group
// (Ctrl+C) reaches only this program, which ends the child as a stop does. `folder`, when not
// -1, is a descriptor of the folder the child is to work in, entered by the descriptor itself
// rather than by its path.
void prepare_tied_child(QProcess &p, int folder = -1);

// After `p` has started: on Windows it joins this program's one job object, which the system
// closes, ending every process in it, when the program ends. Nothing elsewhere.
void tie_started_child(QProcess &p);

// The platform's part of starting the job's ffmpeg, before the start: it is to work in the
// private folder `staging`, tied to this program, and on Windows show no console window.
void prepare_job_child(QProcess &p, const StagingFolder &staging);

// Ends a child that is still running: politely first, then for certain. On Windows
// terminate() only posts WM_CLOSE, which a console program never sees, so it is killed.
void end_child(QProcess &p, int grace_ms);

// The child's exit status: its exit code, or on POSIX minus the signal that ended it.
int exit_status(const QProcess &p);

} // namespace slicer
