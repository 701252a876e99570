// The POSIX side of child_process.h; Windows ties its children in child_process_win.cpp.
#include "slicing/job/child_process.h"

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

} // namespace slicer
