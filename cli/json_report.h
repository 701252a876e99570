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
// "playlist", "segments": [{"name", "seconds"}], "warnings", "error"}]}, on one line. Paths are
// absolute, names final, seconds as the check read them (null where it did not).
QString jobs_document(const QList<JobReport> &jobs);

// The --json document of `check`: {"playlist", "segments", "warnings"}, on one line.
QString check_document(const std::optional<QString> &playlist, const CheckReport &report);

// The --json document of `check` on a master playlist: {"master", "variants": [the document of
// each variant playlist, as above]}, on one line.
QString master_check_document(const QString &master,
                              const QList<std::pair<QString, CheckReport>> &variants);

} // namespace slicer::cli
