// The Windows side of child_process.h: a job object ties the children, where POSIX asks the
// kernel in child_process_posix.cpp.
#include "slicing/files/windows_api.h"
#include "slicing/job/child_process.h"

#include "slicing/job/staging.h"

#include <QProcess>

namespace slicer {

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

unsigned long windows_creationflags_no_window()
{
#ifdef CREATE_NO_WINDOW
    return CREATE_NO_WINDOW;
#else
    return 0;
#endif
}

void prepare_tied_child(QProcess &p, int folder)
{
    // Nothing to do before the start: the job object takes the child once it runs.
    Q_UNUSED(p);
    Q_UNUSED(folder);
}

void tie_started_child(QProcess &p)
{
    HANDLE job = kill_on_close_job();
    HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(p.processId()));
    if (job && child)
        AssignProcessToJobObject(job, child);
    if (child)
        CloseHandle(child);
}

void prepare_job_child(QProcess &p, const StagingFolder &staging)
{
    // Pinned for the job's life, so its path stays true.
    p.setWorkingDirectory(staging.path());
    p.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= windows_creationflags_no_window();
    });
    prepare_tied_child(p);
}

void end_child(QProcess &p, int grace_ms)
{
    if (p.state() == QProcess::NotRunning)
        return;
    // terminate() would only post WM_CLOSE, which a console program never sees.
    Q_UNUSED(grace_ms);
    p.kill();
    p.waitForFinished(-1);
}

int exit_status(const QProcess &p)
{
    return p.exitCode();
}

} // namespace slicer
