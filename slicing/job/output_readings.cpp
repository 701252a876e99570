/*
 * Reads the segments a job wrote and reduces those readings for the output check. read_segments
 * opens each named segment once and reads the same handle twice: first its facts, then its
 * whole-file timeline. It indexes by name the segments that produced each reading. read_streams,
 * name_unnamed_video and tally_segments then work only from that stored result.
 */
#include "slicing/job/output_readings.h"

#include "slicing/stop_flag.h"

#include <algorithm>

namespace slicer {

namespace {

// A segment file, read through the handle it was opened by.
class FileSource : public ByteSource
{
public:
    // Holds a reference, not a copy: the ReadFile must outlive this source, as the Opened in
    // read_segments does for both reads.
    explicit FileSource(const ReadFile &file)
        : m_file(file)
    {
    }
    qint64 size() const override { return m_file.size(); }
    QByteArray read(qint64 offset, qint64 n) const override { return m_file.read_at(offset, n); }

private:
    const ReadFile &m_file;
};

} // namespace

// Only segments whose facts had a start and an end enter `timed`, so the dereference has a value;
// with a name listed twice, insert keeps the later index.
const SegmentFacts *SegmentReadings::timed_facts(const QString &name) const
{
    const auto it = timed.constFind(name);
    return it == timed.constEnd() ? nullptr : &*segments[*it].facts;
}

const SegmentTimeline *SegmentReadings::timeline_of(const QString &name) const
{
    const auto it = with_timeline.constFind(name);
    return it == with_timeline.constEnd() ? nullptr : &*segments[*it].timeline;
}

SegmentReadings read_segments(const Dir &dir, const QStringList &names, const StopFlag *stop)
{
    SegmentReadings read;
    // Records the stop in the result as well as returning it, so callers can tell a cut reading
    // from a finished one.
    const auto stopped = [&] {
        read.stopped = stop && stop->is_set();
        return read.stopped;
    };
    for (const QString &name : names) {
        if (stopped())
            return read;
        const qsizetype index = read.segments.size();
        SegmentReading &s = read.segments.emplace_back();
        s.name = name;
        // A FIFO or a link planted under a segment's name is reported, not waited on or read
        // through.
        const Opened opened = dir.open_read(name);
        s.fault = opened.fault;
        if (opened.fault != OpenFault::none)
            continue;
        s.facts = read_ts_segment(FileSource(opened.file), stop);
        // Facts read while a stop came in are partial, so they are dropped before returning.
        if (stopped()) {
            s.facts.reset();
            return read;
        }
        if (!s.facts)
            continue;
        if (s.facts->start && s.facts->end)
            read.timed.insert(name, index);
        s.timeline = read_ts_timeline(FileSource(opened.file), stop);
        if (s.timeline)
            read.with_timeline.insert(name, index);
        if (stopped())
            return read;
    }
    return read;
}

StreamReadings read_streams(const SegmentReadings &read)
{
    StreamReadings streams;
    bool video_known = false;
    bool audio_known = false;
    for (const SegmentReading &s : read.segments) {
        if (!s.facts)
            continue;
        const SegmentFacts &f = *s.facts;
        // Each segment with video overwrites the format until one carries a bit depth; if none
        // does, the last one's format stands.
        if (f.has_video && !video_known) {
            streams.video = f.video;
            video_known = f.video.bit_depth.has_value();
        }
        // Audio is taken from segments that name a codec until one of them also has audio in it.
        if (f.audio.codec != AudioCodec::none && !audio_known) {
            streams.audio = f.audio;
            audio_known = f.has_audio;
        }
        streams.any_audio = streams.any_audio || f.audio.codec != AudioCodec::none || f.has_audio;
        if (!s.timeline)
            continue;
        if (!f.has_video && streams.private_video == PrivateVideo::none)
            streams.private_video = s.timeline->private_video;
        streams.opus = streams.opus || s.timeline->opus;
    }
    return streams;
}

void name_unnamed_video(StreamReadings &streams, const QString &source_codec)
{
    // The probe of the source, or the stream's first bytes, say what it is.
    if (streams.video.codec != VideoCodec::none
        || (streams.private_video == PrivateVideo::none && source_codec != QLatin1String("av1")
            && source_codec != QLatin1String("vp9")))
        return;
    // Source "av1" gives AV1, and so does an empty source with a private stream read as AV1; every
    // other case reaching here, such as source "vp9", gives VP9.
    const bool av1 = source_codec == QLatin1String("av1")
                     || (source_codec.isEmpty() && streams.private_video == PrivateVideo::av1);
    streams.unnamed_video = av1 ? QStringLiteral("AV1") : QStringLiteral("VP9");
    // What the reader took for audio without a name is this video; the audio is beside it.
    if (streams.audio.codec == AudioCodec::unmarked)
        streams.audio = AudioFormat{streams.opus ? AudioCodec::opus : AudioCodec::none};
}

SegmentTally tally_segments(const SegmentReadings &read)
{
    SegmentTally tally;
    for (const SegmentReading &s : read.segments) {
        // Segments that failed to open count nowhere, not even in not_ts.
        if (s.fault != OpenFault::none)
            continue;
        if (!s.facts) {
            ++tally.not_ts;
            continue;
        }
        if (tally.checked++ == 0)
            tally.first_ts_name = s.name;
        // A segment without a readable duration adds 0 to the total.
        const double length = s.facts->duration().value_or(0);
        tally.total += length;
        tally.longest = std::max(tally.longest, length);
        if (s.starts_without_keyframe())
            ++tally.not_key;
        if (!s.facts->has_audio)
            tally.without_audio << s.name;
        if (s.dependent())
            tally.dependent << s.name;
        if (const double hole = s.timeline ? s.timeline->hole() : 0; hole > 0) {
            tally.holed << s.name;
            tally.longest_hole = std::max(tally.longest_hole, hole);
        }
    }
    return tally;
}

} // namespace slicer
