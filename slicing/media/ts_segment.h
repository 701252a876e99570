#pragma once

#include "slicing/media/audio_headers.h"
#include "slicing/media/codec_headers.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace slicer {

class StopFlag;

// Where a segment's bytes come from: a file on disk, or memory in the fuzzer.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual qint64 size() const = 0;
    // Up to `n` bytes from `offset`; fewer at the end or on an error.
    virtual QByteArray read(qint64 offset, qint64 n) const = 0;
};

class MemorySource : public ByteSource
{
public:
    explicit MemorySource(QByteArray data)
        : m_data(std::move(data))
    {
    }
    qint64 size() const override { return m_data.size(); }
    QByteArray read(qint64 offset, qint64 n) const override { return m_data.mid(offset, n); }

private:
    QByteArray m_data;
};

// What the check reads from one MPEG-TS segment: when its video starts and ends (to the frame),
// whether its first frame is a keyframe, and what its streams are. A segment without video is
// timed by its audio, to within one PES of several frames; the jobs here always carry video.
struct SegmentFacts
{
    bool has_video = false;
    std::optional<double> start; // seconds
    std::optional<double> end;   // seconds, the last frame's end
    double frame = 0;            // the shortest step between frames seen; 0 when unknown
    std::optional<bool> starts_with_keyframe;
    VideoFormat video;
    AudioFormat audio;      // codec none when the PMT lists no audio
    bool has_audio = false; // an audio PES starts in the bytes read

    std::optional<double> duration() const
    {
        if (!start || !end)
            return std::nullopt;
        return *end - *start;
    }
};

// Reads no more than this much of any segment, however it looks: the head holds the tables and
// the first access unit, the tail the last timestamps.
inline constexpr qint64 ts_head_bytes = 64 * 1024;
inline constexpr qint64 ts_tail_limit = 4 * 1024 * 1024;

// Reads the head and the tail of an MPEG-TS segment: the PAT and PMT, the first video access
// unit, the first audio frame's header and the timestamps near the end; further back from the
// end, within the tail limit, while an audio stream the PMT lists has not been seen. Nothing when
// it is not MPEG-TS, or when `stop` is set while it reads. Every length in the file is checked
// against its packet, and the time taken grows no faster than the bytes read.
std::optional<SegmentFacts> read_ts_segment(const ByteSource &source,
                                            const StopFlag *stop = nullptr);

} // namespace slicer
