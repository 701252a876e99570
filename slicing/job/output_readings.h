#pragma once

#include "slicing/files/safe_files.h"
#include "slicing/media/ts_segment.h"
#include "slicing/media/ts_timeline.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace slicer {

class StopFlag;

// What the check read of one segment of a job's output.
struct SegmentReading
{
    QString name;
    // Missing, or something other than a regular file: then nothing else was read.
    OpenFault fault = OpenFault::none;
    // Nothing when it is not MPEG-TS.
    std::optional<SegmentFacts> facts;
    // What only a read of the whole segment shows: whether it can be decoded alone, holes
    // inside it, the frame spacing at its ends, video the PMT does not name.
    std::optional<SegmentTimeline> timeline;

    bool is_ts() const { return facts.has_value(); }
    bool starts_without_keyframe() const
    {
        return facts && facts->has_video && facts->starts_with_keyframe == false;
    }
    // Begins with a keyframe a decoder still cannot begin at.
    bool dependent() const
    {
        return timeline && facts->has_video && facts->starts_with_keyframe != false
               && timeline->independent == false;
    }
};

// The segments as the check read them, in the job's order.
struct SegmentReadings
{
    QList<SegmentReading> segments;
    // By name, where the last of them to have a start and an end stands, and the last whose
    // timeline was read: the playlist names segments, and those are what it runs through.
    QHash<QString, qsizetype> timed;
    QHash<QString, qsizetype> with_timeline;
    // A stop ended the reading: the last segment holds nothing of what its read found.
    bool stopped = false;

    const SegmentFacts *timed_facts(const QString &name) const;
    const SegmentTimeline *timeline_of(const QString &name) const;
};

// Reads each segment in `dir`, opened without following a link and never blocking, through the
// handle it was opened by.
SegmentReadings read_segments(const Dir &dir, const QStringList &names, const StopFlag *stop);

// The streams the output holds, as the first segments that show them say.
struct StreamReadings
{
    VideoFormat video;
    AudioFormat audio;
    // Some segment lists or holds audio.
    bool any_audio = false;
    // What an unnamed private stream beside no named video holds, and Opus named beside it.
    PrivateVideo private_video = PrivateVideo::none;
    bool opus = false;
    // "AV1" or "VP9": video ffmpeg wrote into MPEG-TS as a private stream that names nothing.
    QString unnamed_video;
};

// `source_video_codec`: the source's video codec as ffprobe named it, or empty.
StreamReadings read_streams(const SegmentReadings &read);
void name_unnamed_video(StreamReadings &streams, const QString &source_video_codec);

// Counts and lists over the segments read as MPEG-TS.
struct SegmentTally
{
    int checked = 0;
    int not_ts = 0;
    int not_key = 0;
    double total = 0;
    double longest = 0;
    QString first_ts_name;
    QStringList without_audio;
    QStringList dependent;
    QStringList holed;
    double longest_hole = 0;
};

SegmentTally tally_segments(const SegmentReadings &read);

} // namespace slicer
