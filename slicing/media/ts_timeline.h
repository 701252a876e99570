#pragma once

#include "slicing/media/ts_segment.h"

#include <algorithm>
#include <optional>

namespace slicer {

class StopFlag;

// What a private stream (stream type 0x06 without a registration) carries, as its first bytes
// show: ffmpeg writes AV1 and VP9 into MPEG-TS this way, with nothing that names them.
enum class PrivateVideo { none, av1, vp9 };

// A stream's timestamps through a whole segment, as a player meets them.
struct StreamTimeline
{
    int pid = -1;
    int count = 0;         // timestamps seen
    double first_step = 0; // between its first two frames (or PES) in time order; 0 unknown
    double last_step = 0;  // between its last two
    double first = 0;      // its first and last timestamps, seconds
    double last = 0;
    // The largest step that is far beyond the steps around it: a hole, and where it begins.
    double hole = 0;
    double hole_from = 0;
};

struct SegmentTimeline
{
    // The longest hole inside the segment. Audio is cut a little apart from the video, so audio
    // from across a hole between two segments may end the first of them: an audio hole counts
    // only where the segment's video runs on across it.
    double hole() const
    {
        // Audio leads or trails the video by a few frames at a cut.
        constexpr double slack = 0.25;
        const bool audio_inside = video.count < 2
                                  || (audio.hole_from >= video.first - slack
                                      && audio.hole_from + audio.hole <= video.last + slack);
        return std::max(video.hole, audio_inside ? audio.hole : 0.0);
    }

    StreamTimeline video;
    StreamTimeline audio; // the first audio stream that has timestamps
    // The first video access unit holds what a decoder needs to begin there: an IDR picture
    // with its SPS and PPS (HEVC: an IRAP picture with its VPS, SPS and PPS). Nothing when the
    // codec is neither or no picture was seen.
    std::optional<bool> independent;
    // An unnamed private stream that holds video, and its PID.
    PrivateVideo private_video = PrivateVideo::none;
    int private_pid = -1;
    // Opus, named by its registration, beside such a stream.
    bool opus = false;
};

// Reads every packet of an MPEG-TS segment in chunks; nothing when it is not MPEG-TS or `stop`
// is set while it reads. A step counts as a hole when it is longer than a quarter second and
// more than four times the longest step either side of it, so a stream whose frame rate
// changes is no hole. The time taken grows with the bytes and no faster.
std::optional<SegmentTimeline> read_ts_timeline(const ByteSource &source,
                                                const StopFlag *stop = nullptr);

} // namespace slicer
