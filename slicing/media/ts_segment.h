#pragma once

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

enum class VideoCodec { none, mpeg1, mpeg2, mpeg4, h264, hevc, vvc, other };

// What a segment's video is, from the PMT's stream type and the stream's own parameters (the
// H.264 or HEVC sequence parameter set, the MPEG-2 sequence extension). A field stays empty
// when the bytes read did not hold it.
struct VideoFormat
{
    VideoCodec codec = VideoCodec::none;
    std::optional<int> profile; // profile_idc (H.264, HEVC)
    int constraints = 0;        // H.264's constraint_set flags, as the SPS holds them
    std::optional<int> bit_depth;
    std::optional<int> chroma_format; // 0 4:0:0, 1 4:2:0, 2 4:2:2, 3 4:4:4

    bool operator==(const VideoFormat &) const = default;
};

enum class AudioCodec {
    none,
    aac,
    aac_latm,
    mpeg_audio, // MPEG-1/2 audio whose frame header was not read: the layer is unknown
    mp1,
    mp2,
    mp3,
    ac3,
    eac3,
    dts,
    truehd,
    opus,
    flac,
    pcm,
    // A private stream that names no format; ffmpeg writes PCM this way.
    unmarked,
    other
};

// What a segment's audio is, from the stream type, its descriptors and the first frame's header.
struct AudioFormat
{
    AudioCodec codec = AudioCodec::none;
    int aac_object = 0;   // the ADTS header's audio object type: 1 Main, 2 LC, 3 SSR, 4 LTP
    int mpeg_version = 0; // MPEG audio: 1, 2, or 25 for 2.5
    int bitrate = 0;      // MPEG audio, kbit/s; 0 when free or unknown
    bool mono = false;    // MPEG audio's single-channel mode

    bool operator==(const AudioFormat &) const = default;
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

// A video NAL unit (H.264 or HEVC, its header first, start code and all emulation-prevention
// bytes as they are in the stream) read as a sequence parameter set into `format`; false when it
// is none or does not hold what it should. Reads only inside `nal`.
bool read_h264_sps(QByteArrayView nal, VideoFormat &format);
bool read_hevc_sps(QByteArrayView nal, VideoFormat &format);

// The first bytes of an audio PES payload, read as a frame header of `format.codec` (or, for a
// stream that names no format, of whatever header they hold) into `format`; false when they
// hold no header it knows.
bool read_audio_header(QByteArrayView frame, AudioFormat &format);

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
