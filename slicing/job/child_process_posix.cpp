// The POSIX side of child_process.h; Windows ties its children in child_process_win.cpp.
#include "slicing/job/child_process.h"

#include "slicing/job/staging.h"

#include <QProcess>

#include <csignal>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/prctl.h>
#endif

namespace slicer {

unsigned long windows_creationflags_no_window()
{
    return 0;
}

void prepare_tied_child(QProcess &p, int folder)
{
    const pid_t parent = ::getpid();
    // Only calls that are safe between fork and exec.
    p.setChildProcessModifier([folder, parent] {
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the signal was asked for.
        if (::getppid() != parent)
            ::_exit(127);
        // Room for a second or more of ffmpeg's output: the worker reads it in gulps, and a
        // child should never wait for it. Where the pipe cannot grow, it stays as it was.
        ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
#else
        Q_UNUSED(parent);
#endif
        // A terminal's Ctrl+C goes to its whole foreground process group. In a group of its
        // own the child hears of it only as this program's stop, and so ends as Stop ends it,
        // never first on its own.
        ::setpgid(0, 0);
        if (folder >= 0 && ::fchdir(folder) != 0) {
            static const char why[] = "cannot enter the job's private folder\n";
            [[maybe_unused]] const auto n = ::write(2, why, sizeof why - 1);
            ::_exit(127);
        }
    });
}

void tie_started_child(QProcess &p)
{
    // Nothing after the start: prepare_tied_child() did all that POSIX can.
    Q_UNUSED(p);
}

void prepare_job_child(QProcess &p, const StagingFolder &staging)
{
    // The child enters the folder we hold, not whatever stands at its name by then. This thread
    // waits for the child, so it lives as long as the child does.
    prepare_tied_child(p, staging.dir().descriptor());
}

void end_child(QProcess &p, int grace_ms)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(grace_ms))
        p.kill();
    p.waitForFinished(-1);
}

int exit_status(const QProcess &p)
{
    // For a child ended by a signal QProcess reports the signal number as the exit code.
    return p.exitStatus() == QProcess::CrashExit ? -p.exitCode() : p.exitCode();
}

} // namespace slicer
