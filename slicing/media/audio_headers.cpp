// The readers of an audio frame's header, from the first bytes of an audio PES payload: they
// tell the MPEG audio layer and bitrate, the AAC object type, AC-3 from E-AC-3, and what an
// unmarked private stream holds.
#include "slicing/media/audio_headers.h"

namespace slicer {

namespace {

// kbit/s by bitrate index, for MPEG-1 layers I, II, III and MPEG-2/2.5 layers I and II/III.
constexpr int mpeg_audio_rates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

bool read_mpeg_audio_header(QByteArrayView f, AudioFormat &a)
{
    if (f.size() < 4 || uchar(f[0]) != 0xFF || (uchar(f[1]) & 0xE0) != 0xE0)
        return false;
    const int version = (uchar(f[1]) >> 3) & 3; // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    const int layer = 4 - ((uchar(f[1]) >> 1) & 3);
    const int index = uchar(f[2]) >> 4;
    if (version == 1 || layer == 4 || index == 15 || ((uchar(f[2]) >> 2) & 3) == 3)
        return false;
    a.mpeg_version = version == 3 ? 1 : version == 2 ? 2 : 25;
    a.codec = layer == 1 ? AudioCodec::mp1 : layer == 2 ? AudioCodec::mp2 : AudioCodec::mp3;
    a.bitrate = mpeg_audio_rates[version == 3 ? layer - 1 : (layer == 1 ? 3 : 4)][index];
    a.mono = (uchar(f[3]) >> 6) == 3;
    return true;
}

bool read_ac3_header(QByteArrayView f, AudioFormat &a)
{
    if (f.size() < 6 || uchar(f[0]) != 0x0B || uchar(f[1]) != 0x77)
        return false;
    // AC-3 and E-AC-3 keep bsid in the same five bits; above 10 it is E-AC-3's syntax.
    const int bsid = uchar(f[5]) >> 3;
    a.codec = bsid > 10 ? AudioCodec::eac3 : AudioCodec::ac3;
    return true;
}

} // namespace

bool read_audio_header(QByteArrayView frame, AudioFormat &format)
{
    switch (format.codec) {
    case AudioCodec::aac:
        // ADTS: a 12-bit sync word, layer 0, then the profile (the object type less one).
        if (frame.size() < 7 || uchar(frame[0]) != 0xFF || (uchar(frame[1]) & 0xF6) != 0xF0
            || ((uchar(frame[2]) >> 2) & 0x0F) > 12)
            return false;
        format.aac_object = (uchar(frame[2]) >> 6) + 1;
        return true;
    case AudioCodec::mpeg_audio:
    case AudioCodec::mp1:
    case AudioCodec::mp2:
    case AudioCodec::mp3:
        return read_mpeg_audio_header(frame, format);
    case AudioCodec::ac3:
    case AudioCodec::eac3:
        return read_ac3_header(frame, format);
    case AudioCodec::unmarked:
        if (read_ac3_header(frame, format))
            return true;
        if (frame.size() >= 4 && frame.first(4) == QByteArrayView("\x7F\xFE\x80\x01", 4)) {
            format.codec = AudioCodec::dts;
            return true;
        }
        // FLAC's frame sync; an MPEG audio header never has these two bytes (layer 0).
        if (frame.size() >= 2 && uchar(frame[0]) == 0xFF && (uchar(frame[1]) & 0xFE) == 0xF8) {
            format.codec = AudioCodec::flac;
            return true;
        }
        return read_mpeg_audio_header(frame, format);
    default:
        return false;
    }
}

} // namespace slicer
