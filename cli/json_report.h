#pragma once

#include "slicing/job_runner.h"
#include "slicing/output_check.h"

#include <QList>
#include <QString>

#include <optional>

namespace slicer::cli {

struct JobReport
{
    QString given; // the video as it was given, for a collector to match with its own list
    QString input;
    JobResult result;
};

// The --json document of a slicing run: {"jobs": [{"given", "input", "outdir", "ok", "stopped",
// "playlist", "segments": [{"name", "seconds"}], "warnings", "error"}]}, on one line. Paths are
// absolute, names final, seconds as the check read them (null where it did not).
QString jobs_document(const QList<JobReport> &jobs);

// The --json document of `check`: {"playlist", "segments", "warnings"}, on one line.
QString check_document(const std::optional<QString> &playlist, const CheckReport &report);

} // namespace slicer::cli
