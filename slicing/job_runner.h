#pragma once

#include "slicing/job_preparation.h"
#include "slicing/log_queue.h"
#include "slicing/progress.h"

#include <QString>
#include <QStringList>

#include <mutex>

namespace slicer {

// The job's progress as its worker reads it from ffmpeg's output, for the UI thread to look at.
class SharedProgress
{
public:
    void feed(const QStringList &lines)
    {
        std::lock_guard lock(m_mutex);
        for (const QString &line : lines)
            m_tracker.feed(line);
    }
    ProgressState get() const
    {
        std::lock_guard lock(m_mutex);
        return m_tracker.state();
    }
    void reset()
    {
        std::lock_guard lock(m_mutex);
        m_tracker.reset();
    }

private:
    mutable std::mutex m_mutex;
    ProgressTracker m_tracker;
};

// What the worker shares with the window: lines out, a stop request in, whether a child is
// running, and how far it has got.
struct JobShared
{
    LogQueue log_queue;
    StopFlag stop_flag;
    ChildHandle proc;
    SharedProgress progress;
};

struct RunOptions
{
    // How long a stopped child may take to end after SIGTERM before it is killed.
    int grace_ms = 3000;
    // How often the worker looks at the stop flag while the child is silent.
    int poll_ms = 40;
    // How long the frame-rate probe may take before it is given up.
    int probe_timeout_ms = 10000;
};

// The worker's body: runs ffmpeg in a private folder inside the output folder, streams its
// output into the log queue, moves the files to their final names, renames in random mode and
// queues the final messages. Never throws; returns whether the job succeeded.
bool run_job(JobShared &shared, const JobParams &job, const RunOptions &options = {});

} // namespace slicer
