#pragma once

#include "slicing/job/job_preparation.h"
#include "slicing/job/job_shared.h"
#include "slicing/job/output_check.h"

#include <QStringList>

#include <optional>

namespace slicer {

struct RunOptions
{
    // How long a stopped child may take to end after SIGTERM before it is killed.
    int grace_ms = 3000;
    // How often the worker looks at the stop flag while the child is silent.
    int poll_ms = 40;
    // How long the worker lets the child's output gather after reading it, while the child
    // runs: ffmpeg writes a line at a time, and waking for each would cost more than ffmpeg.
    int gather_ms = 20;
    // How long the frame-rate probe may take before it is given up.
    int probe_timeout_ms = 10000;
    // The front end's words for the findings' advice; the window's when none.
    AdviceWords advice = nullptr;
};

// How a job ended and what it left, for a caller that reports more than the log.
struct JobResult
{
    bool ok = false;
    // A stop ended it.
    bool stopped = false;
    // Where its segments are: the output folder, or where that was moved to during the job.
    QString outdir;
    // The segments it placed, under their final names (the random ones in random mode), in order;
    // after a failure or a stop, those it kept.
    QStringList segments;
    // The playlist's name in the output folder, when the job wrote one.
    std::optional<QString> playlist;
    // What the check found, after a job that succeeded.
    CheckReport check;
    // What the job lost or changed of its source, as the probe before it saw.
    QList<Finding> source_findings;
    // Why it did not succeed, as the log gives it after "失败：" or "异常："; empty otherwise.
    QString error;

    explicit operator bool() const { return ok; }
};

// The worker's body: holds the output folder, places what jobs that died there left, logs
// `preamble` (the command line), runs ffmpeg in a private folder inside the output folder,
// streams its output into the log queue, moves the files to their final names, renames in
// random mode, checks the result and queues the final messages. Never throws.
JobResult run_job(JobShared &shared,
                  const JobParams &job,
                  const RunOptions &options = {},
                  QStringList preamble = {});

} // namespace slicer
