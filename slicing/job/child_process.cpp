#include "slicing/job/child_process.h"

#include <QProcess>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/prctl.h>
#endif
#endif

namespace slicer {

unsigned long windows_creationflags_no_window()
{
#if defined(Q_OS_WIN) && defined(CREATE_NO_WINDOW)
    return CREATE_NO_WINDOW;
#else
    return 0;
#endif
}

#ifdef Q_OS_WIN
namespace {

// One job object for the program's whole life, made on first use.
HANDLE kill_on_close_job()
{
    static const HANDLE job = [] {
        HANDLE h = CreateJobObjectW(nullptr, nullptr);
        if (h) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        return h;
    }();
    return job;
}

} // namespace
#endif

void prepare_tied_child(QProcess &p, int folder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(p);
    Q_UNUSED(folder);
#else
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
#endif
}

void tie_started_child(QProcess &p)
{
#ifdef Q_OS_WIN
    HANDLE job = kill_on_close_job();
    HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(p.processId()));
    if (job && child)
        AssignProcessToJobObject(job, child);
    if (child)
        CloseHandle(child);
#else
    Q_UNUSED(p);
#endif
}

} // namespace slicer
