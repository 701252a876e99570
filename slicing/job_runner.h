#pragma once

#include "slicing/job_preparation.h"
#include "slicing/job_shared.h"

#include <QStringList>

namespace slicer {

struct RunOptions
{
    // How long a stopped child may take to end after SIGTERM before it is killed.
    int grace_ms = 3000;
    // How often the worker looks at the stop flag while the child is silent.
    int poll_ms = 40;
    // How long the frame-rate probe may take before it is given up.
    int probe_timeout_ms = 10000;
};

// The worker's body: holds the output folder, places what jobs that died there left, logs
// `preamble` (the command line), runs ffmpeg in a private folder inside the output folder,
// streams its output into the log queue, moves the files to their final names, renames in
// random mode, checks the result and queues the final messages. Never throws; returns whether
// the job succeeded.
bool run_job(JobShared &shared,
             const JobParams &job,
             const RunOptions &options = {},
             QStringList preamble = {});

} // namespace slicer
