#pragma once

#include "slicing/files/safe_files.h"
#include "slicing/job/findings.h"
#include "slicing/media/ts_segment.h"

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
    // The source's video codec as ffprobe named it ("av1", "vp9", ...); empty when unknown.
    QString source_video_codec;
};

// One segment as the check read it.
struct CheckedSegment
{
    QString name;
    std::optional<double> seconds; // nothing when it could not be read as MPEG-TS
};

// What the check found: the summary line beginning "检查：", the findings, the log lines in the
// window's words (the summary, then one line for each finding), what it read of each segment,
// in the job's order, and the streams the output holds as the first segments that showed them
// say.
struct CheckReport
{
    QString summary;
    QList<Finding> findings;
    QStringList lines;
    QList<CheckedSegment> segments;
    VideoFormat video;
    AudioFormat audio;
    bool stopped = false;

    // The summary and the findings as log lines, with the advice in the front end's words.
    QStringList worded_lines(AdviceWords words = nullptr) const;
    // The problems' texts with their advice, without "警告：".
    QStringList warnings(AdviceWords words = nullptr) const;
};

// Looks at the segments a job has just written into `dir`, as a player in a browser would meet
// them: their lengths and keyframes, what the playlist says, whether the video and audio are of
// a kind browsers play, whether the timeline runs on from segment to segment in the playlist's
// order, whether every segment has the audio, and names some players and servers trip on. A stop
// ends it at once with a line saying so.
CheckReport check_job_output(const Dir &dir, const CheckedJob &job, const StopFlag *stop = nullptr);

// The report's log lines.
QStringList check_output(const Dir &dir, const CheckedJob &job, const StopFlag *stop = nullptr);

} // namespace slicer

Q_DECLARE_TYPEINFO(slicer::CheckedSegment, Q_RELOCATABLE_TYPE);
