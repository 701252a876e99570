// libFuzzer: the MPEG-TS reader behind the output check, on any bytes a segment may hold; and the
// parameter-set and audio-header readers it calls, on the same bytes taken as an elementary
// stream (every NAL unit after a start code) or as one audio frame, which reaches their every
// branch far sooner than through a whole segment. The seeds hold both kinds.
#include "slicing/media/ts_segment.h"
#include "slicing/media/ts_timeline.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // The reader asks for the head and the tail of the file; a large size claimed over few
    // bytes reaches the tail code however short the input is.
    const auto facts = slicer::read_ts_segment(slicer::MemorySource(bytes));
    if (facts && facts->duration())
        (void)*facts->duration();
    // The whole-segment reader, and its reading of an access unit on the bytes as they are.
    (void)slicer::read_ts_timeline(slicer::MemorySource(bytes));
    (void)slicer::access_unit_is_independent(bytes, false);
    (void)slicer::access_unit_is_independent(bytes, true);

    const QByteArrayView view(bytes);
    const QByteArrayView start("\0\0\1", 3);
    for (qsizetype at = view.indexOf(start); at >= 0; at = view.indexOf(start, at + 3)) {
        const qsizetype next = view.indexOf(start, at + 3);
        const QByteArrayView nal = view.sliced(at + 3, (next < 0 ? view.size() : next) - at - 3);
        slicer::VideoFormat video;
        (void)slicer::read_h264_sps(nal, video);
        (void)slicer::read_hevc_sps(nal, video);
    }
    for (const auto codec : {slicer::AudioCodec::aac,
                             slicer::AudioCodec::mpeg_audio,
                             slicer::AudioCodec::ac3,
                             slicer::AudioCodec::unmarked}) {
        slicer::AudioFormat audio;
        audio.codec = codec;
        (void)slicer::read_audio_header(bytes, audio);
    }
    return 0;
}
