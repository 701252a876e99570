#pragma once

#include "slicing/job/job_runner.h"
#include "slicing/job/output_check.h"

#include <QList>
#include <QString>

#include <optional>

namespace slicer::cli {

class Console;

struct JobReport
{
    QString given; // the video as it was given, for a collector to match with its own list
    QString input;
    JobResult result;
    // The run was refused before anything started; `result.error` says why this video was, if
    // it was one of the reasons.
    bool refused = false;
};

// The --json document of a slicing run: {"jobs": [{"given", "input", "outdir", "ok", "stopped",
// "refused", "playlist", "segments": [{"name", "seconds"}], "warnings", "findings", "error"}],
// "error"}, on one line. "warnings" are the problems in words; "findings" each {"kind",
// "severity", "segments", "text", and its facts by name}, the check's and the source probe's.
// Paths are absolute, names final, seconds as the check read them (null where it did not). The
// outer "error" says why the run was refused (null when it was not).
QString jobs_document(const QList<JobReport> &jobs, const std::optional<QString> &error = {});

// The --json document of `check`: {"playlist", "segments", "warnings", "findings", "error"}, on
// one line; "error" says why nothing could be checked (null when something was).
QString check_document(const std::optional<QString> &playlist,
                       const CheckReport &report,
                       const std::optional<QString> &error = {});

// The document of a run whose arguments were refused, in the shape its command would have
// written: {"jobs": [], "error"}, or for `check` {"playlist": null, "segments": [],
// "warnings": [], "findings": [], "error"}.
QString usage_error_document(bool check, const QString &error);

// Writes a --json document to standard output and gives the run's exit code: one that does not
// reach its reader makes the run a failure, said on standard error (`code`, or 1 for 0), or a
// collector would take no news for good news.
int write_document(Console &console, const QString &document, int code);

// The --json document of `check` on a master playlist: {"master", "variants": [the document of
// each variant playlist, as above], "error": null}, on one line.
QString master_check_document(const QString &master,
                              const QList<std::pair<QString, CheckReport>> &variants);

} // namespace slicer::cli
