#pragma once

#include <QByteArrayView>

namespace slicer {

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

// The first bytes of an audio PES payload, read as a frame header of `format.codec` (or, for a
// stream that names no format, of whatever header they hold) into `format`; false when they
// hold no header it knows.
bool read_audio_header(QByteArrayView frame, AudioFormat &format);

} // namespace slicer
