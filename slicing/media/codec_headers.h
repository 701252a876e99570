#pragma once

#include <QByteArrayView>

#include <optional>

namespace slicer {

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

// A video NAL unit (H.264 or HEVC, its header first, start code and all emulation-prevention
// bytes as they are in the stream) read as a sequence parameter set into `format`; false when it
// is none or does not hold what it should. Reads only inside `nal`.
bool read_h264_sps(QByteArrayView nal, VideoFormat &format);
bool read_hevc_sps(QByteArrayView nal, VideoFormat &format);

// Where the next start code 00 00 01 at or after `from` begins, or data's end.
qsizetype next_start_code(QByteArrayView data, qsizetype from);

// The video's parameters from its first access unit (an elementary stream's bytes, start codes
// and all) into `format`, whose codec says how to read them.
void read_video_format(QByteArrayView unit, VideoFormat &format);

// Whether the access unit that begins `data` starts a picture a decoder can begin with: an IDR
// or other IRAP picture, or (H.264) one with a recovery point. Nothing until a picture is seen,
// and for any codec but H.264 and HEVC.
std::optional<bool> access_unit_is_key(QByteArrayView data, VideoCodec codec);

// Whether the video access unit that `data` begins with (an elementary stream's bytes, start
// codes and all) can be decoded on its own; `hevc` for H.265, else H.264.
std::optional<bool> access_unit_is_independent(QByteArrayView data, bool hevc);

} // namespace slicer
