#pragma once

#include "slicing/log_queue.h"

#include <QString>
#include <QStringList>

namespace slicer {

// What the worker shares with the window: lines out, a stop request in, and whether a child
// is running.
struct JobShared
{
    LogQueue log_queue;
    StopFlag stop_flag;
    ChildHandle proc;
};

// The seven values a job's worker receives.
struct JobParams
{
    QStringList cmd;
    QString outdir;
    QString prefix;
    QString ext;
    bool make_m3u8 = false;
    QString playlist_path;
    bool random_mode = false;
};

struct RunOptions
{
    // How long a stopped child may take to end after SIGTERM before it is killed.
    int grace_ms = 3000;
    // How often the worker looks at the stop flag while the child is silent.
    int poll_ms = 40;
};

// The worker's body: runs ffmpeg, streams its output into the log queue, renames in random
// mode and queues the final messages. Never throws; returns whether the job succeeded.
bool run_job(JobShared &shared, const JobParams &job, const RunOptions &options = {});

} // namespace slicer
