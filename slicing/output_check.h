#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace slicer {

class StopFlag;

// What the check reads from one MPEG-TS segment: when its video starts and ends (to the frame),
// and whether its first frame is a keyframe. A segment without video is timed by its audio, to
// within one PES of several frames; the jobs here always carry video.
struct SegmentFacts
{
    bool has_video = false;
    std::optional<double> start; // seconds
    std::optional<double> end;   // seconds, the last frame's end
    std::optional<bool> starts_with_keyframe;

    std::optional<double> duration() const
    {
        if (!start || !end)
            return std::nullopt;
        return *end - *start;
    }
};

// Reads the head and the tail of an MPEG-TS file: the PAT and PMT, the first video access unit
// and the timestamps near the end. Nothing when the file is not MPEG-TS.
std::optional<SegmentFacts> read_ts_segment(const QString &path);

// What a finished job wrote, for the check.
struct CheckedJob
{
    QString outdir;
    QStringList segments; // this job's segment files, in order
    bool make_m3u8 = false;
    QString playlist_path;
    double target = 3.0; // the segment duration asked for
    bool strict = false;
    std::optional<double> input_duration;
};

// Looks at the segments a job has just written, as a player would meet them, and returns the log
// lines: one summary beginning "检查：" and one "警告：" line for each problem. A stop ends it
// at once with a line saying so.
QStringList check_output(const CheckedJob &job, const StopFlag *stop = nullptr);

} // namespace slicer
