#pragma once

#include "slicing/safe_files.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace slicer {

class StopFlag;

// What a finished job wrote, for the check.
struct CheckedJob
{
    QStringList segments; // this job's segment files, in order
    bool make_m3u8 = false;
    QString playlist;    // the playlist's name in the folder
    double target = 3.0; // the segment duration asked for
    bool strict = false;
    std::optional<double> input_duration;
};

// Looks at the segments a job has just written into `dir`, as a player would meet them, and
// returns the log lines: one summary beginning "检查：" and one "警告：" line for each problem.
// A stop ends it at once with a line saying so.
QStringList check_output(const Dir &dir, const CheckedJob &job, const StopFlag *stop = nullptr);

} // namespace slicer
