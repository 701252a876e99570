#pragma once

#include "slicing/job_runner.h"
#include "slicing/output_check.h"

#include <QList>
#include <QString>

#include <optional>

namespace slicer::cli {

struct JobReport
{
    QString input;
    JobResult result;
};

// The --json document of a slicing run: {"jobs": [{"input", "outdir", "ok", "stopped",
// "playlist", "segments": [{"name", "seconds"}], "warnings", "findings", "error"}]}, on one line.
// "warnings" are the problems in words; "findings" each {"kind", "severity", "segments", "text",
// and its facts by name}, the check's and the source probe's. Paths are
// absolute, names final, seconds as the check read them (null where it did not).
QString jobs_document(const QList<JobReport> &jobs);

// The --json document of `check`: {"playlist", "segments", "warnings", "findings"}, on one line.
QString check_document(const std::optional<QString> &playlist, const CheckReport &report);

} // namespace slicer::cli
