#include "slicing/media/ts_segment.h"

#include "slicing/media/ts_container.h"
#include "slicing/stop_flag.h"

#include <QByteArrayView>

#include <algorithm>
#include <vector>

namespace slicer {

namespace {

// Read backwards from the end in steps of this much until enough timestamps are seen.
constexpr qint64 tail_step = 128 * 1024;

VideoCodec video_codec(int type)
{
    switch (type) {
    case 0x01:
        return VideoCodec::mpeg1;
    case 0x02:
        return VideoCodec::mpeg2;
    case 0x10:
        return VideoCodec::mpeg4;
    case 0x1B:
        return VideoCodec::h264;
    case 0x24:
        return VideoCodec::hevc;
    case 0x33:
        return VideoCodec::vvc;
    default:
        return VideoCodec::none;
    }
}

// A private stream (type 0x06) is told apart by its descriptors. One that names nothing is taken
// for audio: the jobs map one video and at most one audio stream and drop data and subtitles,
// and ffmpeg writes PCM and FLAC that way.
AudioCodec private_stream_codec(QByteArrayView descriptors)
{
    for (qsizetype at = 0; at + 2 <= descriptors.size();) {
        const int tag = uchar(descriptors[at]);
        const qsizetype length = uchar(descriptors[at + 1]);
        const QByteArrayView body
            = descriptors.sliced(at + 2).first(std::min(length, descriptors.size() - at - 2));
        switch (tag) {
        case 0x6A:
            return AudioCodec::ac3;
        case 0x7A:
            return AudioCodec::eac3;
        case 0x7B:
            return AudioCodec::dts;
        case 0x45: // VBI data
        case 0x46: // VBI teletext
        case 0x56: // teletext
        case 0x59: // subtitling
            return AudioCodec::none;
        case 0x05: // registration: a format identifier of four letters
            if (body.size() >= 4) {
                const QByteArrayView id = body.first(4);
                if (id == "AC-3")
                    return AudioCodec::ac3;
                if (id == "EAC3")
                    return AudioCodec::eac3;
                if (id == "DTS1" || id == "DTS2" || id == "DTS3")
                    return AudioCodec::dts;
                if (id == "Opus")
                    return AudioCodec::opus;
                if (id == "BSSD")
                    return AudioCodec::pcm;
                if (id == "mlpa")
                    return AudioCodec::truehd;
                if (id == "fLaC")
                    return AudioCodec::flac;
                // Anything else registered there (KLV data, ID3, ...) is no audio of ours.
                return AudioCodec::none;
            }
            break;
        case 0x7F: // extension: 0x15 is AC-4
            if (!body.isEmpty() && uchar(body[0]) == 0x15)
                return AudioCodec::other;
            break;
        }
        at += 2 + length;
    }
    return AudioCodec::unmarked;
}

AudioCodec audio_codec(int type, QByteArrayView descriptors)
{
    switch (type) {
    case 0x03:
    case 0x04:
        return AudioCodec::mpeg_audio;
    case 0x0F:
        return AudioCodec::aac;
    case 0x11:
        return AudioCodec::aac_latm;
    case 0x80:
        return AudioCodec::pcm;
    case 0x81:
        return AudioCodec::ac3;
    case 0x84:
    case 0x87:
        return AudioCodec::eac3;
    case 0x82:
    case 0x85:
    case 0x86:
        return AudioCodec::dts;
    case 0x83:
        return AudioCodec::truehd;
    case 0x06:
        return private_stream_codec(descriptors);
    case 0x1C:
        return AudioCodec::other;
    default:
        return AudioCodec::none;
    }
}

// The streams of the first program, from the PAT and the PMT.
struct Streams
{
    int pmt_pid = -1;
    int video_pid = -1;
    VideoCodec video = VideoCodec::none;
    int audio_pid = -1;
    AudioCodec audio = AudioCodec::none;
};

void read_pat(QByteArrayView payload, Streams &s)
{
    if (const int pmt = pat_first_pmt_pid(payload); pmt >= 0)
        s.pmt_pid = pmt;
}

void read_pmt(QByteArrayView payload, Streams &s)
{
    for_each_pmt_stream(payload, [&](int type, int pid, QByteArrayView descriptors) {
        if (const VideoCodec video = video_codec(type); video != VideoCodec::none) {
            if (s.video_pid < 0) {
                s.video_pid = pid;
                s.video = video;
            }
        } else if (s.audio_pid < 0) {
            if (const AudioCodec audio = audio_codec(type, descriptors);
                audio != AudioCodec::none) {
                s.audio_pid = pid;
                s.audio = audio;
            }
        }
    });
}

// Timestamps keep 33 bits; a wrap inside one segment is undone against its first one.
double unwrapped_seconds(qint64 pts, qint64 first)
{
    constexpr qint64 wrap = qint64(1) << 33;
    if (pts - first < -wrap / 2)
        pts += wrap;
    return pts / 90000.0;
}

// The audio a segment holds: whether any PES of it starts in the bytes read, and the first frame
// header that could be read.
struct AudioSeen
{
    int pid = -1;
    AudioFormat format;
    bool seen = false;
    bool header = false;

    void packet(const TsPacket &p)
    {
        if (p.pid != pid || !p.unit_start)
            return;
        seen = true;
        if (!header)
            header = read_audio_header(pes_payload(p.payload), format);
    }
};

// The PTS of every PES that starts in `data` on `pid`, appended to `out`; the audio on the way.
void pts_in(QByteArrayView data, int pid, std::vector<qint64> &out, AudioSeen &audio)
{
    for (qsizetype at = 0; at + ts_packet_size <= data.size(); at += ts_packet_size) {
        const auto p = parse_ts_packet(data.sliced(at, ts_packet_size));
        if (!p)
            continue;
        audio.packet(*p);
        if (p->pid == pid && p->unit_start)
            if (const auto pts = pes_pts(p->payload))
                out.push_back(*pts);
    }
}

// What the head of a segment holds, read a packet at a time.
struct Head
{
    Streams streams;
    AudioSeen audio;
    QByteArray first_unit; // the first video PES, as far as the head holds it
    bool in_first_unit = false;
    // Set when the first video PES's packet marks a random access point.
    std::optional<bool> keyframe;
    std::vector<qint64> video_pts;

    void video_packet(const TsPacket &p)
    {
        if (!p.unit_start) {
            if (in_first_unit)
                first_unit += p.payload.toByteArray();
            return;
        }
        if (const auto pts = pes_pts(p.payload))
            video_pts.push_back(*pts);
        // Until one has given bytes or been marked a random access point, each PES is the first.
        if (first_unit.isEmpty() && !keyframe) {
            in_first_unit = true;
            if (p.random_access)
                keyframe = true;
            first_unit = pes_payload(p.payload).toByteArray();
        } else {
            in_first_unit = false;
        }
    }

    void packet(const TsPacket &p)
    {
        if (p.pid == 0) {
            read_pat(p.payload, streams);
        } else if (p.pid == streams.pmt_pid) {
            read_pmt(p.payload, streams);
            if (audio.pid < 0 && streams.audio_pid >= 0) {
                audio.pid = streams.audio_pid;
                audio.format.codec = streams.audio;
            }
        } else if (streams.video_pid >= 0 && p.pid == streams.video_pid) {
            video_packet(p);
        } else {
            audio.packet(p);
        }
    }
};

// The first bytes of an MPEG-TS file: a sync byte, and another a packet on when there is room.
bool looks_like_ts(const QByteArray &head)
{
    return head.size() >= ts_packet_size && uchar(head[0]) == 0x47
           && (head.size() < 2 * ts_packet_size || uchar(head[ts_packet_size]) == 0x47);
}

// Every packet of the head; nothing when one of them is not MPEG-TS.
std::optional<Head> read_head(const QByteArray &bytes)
{
    Head head;
    for (qsizetype at = 0; at + ts_packet_size <= bytes.size(); at += ts_packet_size) {
        const auto p = parse_ts_packet(QByteArrayView(bytes).sliced(at, ts_packet_size));
        if (!p)
            return std::nullopt;
        head.packet(*p);
    }
    return head;
}

// The video's format from the first access unit, and whether a decoder can begin there: its
// NAL units decide where they are read, the packet's random access flag where they are not.
void read_first_unit(const Head &head, SegmentFacts &facts)
{
    facts.video.codec = head.streams.video;
    read_video_format(head.first_unit, facts.video);
    if (const auto key = access_unit_is_key(head.first_unit, head.streams.video))
        facts.starts_with_keyframe = key;
    else if (!facts.starts_with_keyframe && !head.first_unit.isEmpty())
        facts.starts_with_keyframe = false;
}

// The end: the last timestamps of `pid`, and the step between frames there. Read backwards in
// packet-aligned steps, never more than the tail limit however few timestamps there are; on
// while audio the PMT lists has not been seen, which a segment that has it holds near its end
// as well. Nothing when `stop` is set.
std::optional<std::vector<qint64>> read_tail(const ByteSource &source,
                                             qint64 size,
                                             const QByteArray &head,
                                             int pid,
                                             AudioSeen &audio,
                                             const StopFlag *stop)
{
    std::vector<qint64> tail_pts;
    const qint64 aligned_end = size / ts_packet_size * ts_packet_size;
    const qint64 floor = std::max<qint64>(
        0, (size - ts_tail_limit + ts_packet_size - 1) / ts_packet_size * ts_packet_size);
    for (qint64 to = aligned_end;
         to > floor && (tail_pts.size() < 3 || (audio.pid >= 0 && !audio.seen));) {
        if (stop && stop->is_set())
            return std::nullopt;
        const qint64 step
            = std::max<qint64>(ts_packet_size, tail_step / ts_packet_size * ts_packet_size);
        const qint64 from = std::max(floor, to - step);
        // A small segment's end is in the head already.
        if (to <= head.size())
            pts_in(QByteArrayView(head).sliced(from, to - from), pid, tail_pts, audio);
        else
            pts_in(source.read(from, to - from), pid, tail_pts, audio);
        to = from;
    }
    return tail_pts;
}

// The start, the end and the frame step from the timestamps of the head and of the tail (the
// head's again when the tail had none).
void time_segment(const std::vector<qint64> &head_pts,
                  const std::vector<qint64> &tail_pts,
                  SegmentFacts &facts)
{
    const qint64 first_pts = head_pts.front();
    const std::vector<qint64> &end_pts = tail_pts.empty() ? head_pts : tail_pts;
    std::vector<double> times;
    times.reserve(head_pts.size() + end_pts.size());
    for (qint64 pts : head_pts)
        times.push_back(unwrapped_seconds(pts, first_pts));
    for (qint64 pts : end_pts)
        times.push_back(unwrapped_seconds(pts, first_pts));
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    double step = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const double d = times[i] - times[i - 1];
        if (d > 1e-6 && (step == 0 || d < step))
            step = d;
    }
    facts.start = times.front();
    facts.end = times.back() + step;
    facts.frame = step;
}

} // namespace

std::optional<SegmentFacts> read_ts_segment(const ByteSource &source, const StopFlag *stop)
{
    const qint64 size = source.size();
    const QByteArray bytes = source.read(0, std::min(size, ts_head_bytes));
    if (!looks_like_ts(bytes))
        return std::nullopt;
    std::optional<Head> head = read_head(bytes);
    if (!head)
        return std::nullopt;

    SegmentFacts facts;
    facts.starts_with_keyframe = head->keyframe;
    const auto done = [&] {
        facts.audio = head->audio.format;
        facts.has_audio = head->audio.seen;
        return facts;
    };
    // A segment without video is timed by its audio.
    const Streams &streams = head->streams;
    const int pid = streams.video_pid >= 0 ? streams.video_pid : streams.audio_pid;
    if (pid < 0)
        return done();
    facts.has_video = streams.video_pid >= 0;
    std::vector<qint64> head_pts;
    if (facts.has_video) {
        read_first_unit(*head, facts);
        head_pts = std::move(head->video_pts);
    } else {
        AudioSeen again; // seen already
        pts_in(bytes, pid, head_pts, again);
    }
    if (head_pts.empty())
        return done();
    const auto tail_pts = read_tail(source, size, bytes, pid, head->audio, stop);
    if (!tail_pts)
        return std::nullopt;
    time_segment(head_pts, *tail_pts, facts);
    return done();
}

} // namespace slicer
