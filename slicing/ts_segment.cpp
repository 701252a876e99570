#include "slicing/ts_segment.h"

#include "slicing/job_shared.h"

#include <QByteArrayView>

#include <algorithm>
#include <vector>

namespace slicer {

namespace {

constexpr qsizetype packet_size = 188;
// Read backwards from the end in steps of this much until enough timestamps are seen.
constexpr qint64 tail_step = 128 * 1024;

bool is_video_type(int t)
{
    // MPEG-1/2 video, MPEG-4 part 2, H.264, HEVC, VVC.
    return t == 0x01 || t == 0x02 || t == 0x10 || t == 0x1B || t == 0x24 || t == 0x33;
}

bool is_audio_type(int t)
{
    return t == 0x03 || t == 0x04 || t == 0x0F || t == 0x11 || t == 0x81 || t == 0x87;
}

struct Packet
{
    int pid = -1;
    bool unit_start = false;
    bool random_access = false;
    QByteArrayView payload;
};

// One 188-byte packet; nothing without its sync byte. An adaptation field longer than the
// packet leaves no payload.
std::optional<Packet> parse_packet(QByteArrayView p)
{
    if (p.size() < packet_size || uchar(p[0]) != 0x47)
        return std::nullopt;
    Packet out;
    out.unit_start = (uchar(p[1]) & 0x40) != 0;
    out.pid = ((uchar(p[1]) & 0x1F) << 8) | uchar(p[2]);
    const int control = (uchar(p[3]) >> 4) & 3;
    qsizetype at = 4;
    if (control & 2) {
        const int length = uchar(p[4]);
        if (length > 0)
            out.random_access = (uchar(p[5]) & 0x40) != 0;
        at = 5 + length;
    }
    if ((control & 1) && at < packet_size)
        out.payload = p.sliced(at, packet_size - at);
    return out;
}

std::optional<qint64> pes_pts(QByteArrayView pes)
{
    if (pes.size() < 14 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(uchar(pes[7]) & 0x80))
        return std::nullopt;
    const auto b = [&](int i) { return qint64(uchar(pes[i])); };
    return ((b(9) >> 1) & 7) << 30 | b(10) << 22 | (b(11) >> 1) << 15 | b(12) << 7 | b(13) >> 1;
}

// The PES payload after its header, as far as this packet holds it; empty when the header
// claims more than the packet has.
QByteArrayView pes_payload(QByteArrayView pes)
{
    if (pes.size() < 9)
        return {};
    const qsizetype header = 9 + uchar(pes[8]);
    return header <= pes.size() ? pes.sliced(header) : QByteArrayView();
}

// The streams of the first program, from the PAT and the PMT.
struct Streams
{
    int pmt_pid = -1;
    int video_pid = -1;
    int video_type = 0;
    int audio_pid = -1;
};

// A section's body after its pointer field and before its CRC, bounded by the payload.
QByteArrayView section(QByteArrayView payload, int table_id, qsizetype min_size)
{
    if (payload.isEmpty())
        return {};
    const qsizetype at = 1 + uchar(payload[0]);
    if (payload.size() < at + min_size || uchar(payload[at]) != table_id)
        return {};
    const qsizetype length = ((uchar(payload[at + 1]) & 0x0F) << 8) | uchar(payload[at + 2]);
    const qsizetype end = std::min(payload.size(), at + 3 + length - 4);
    if (end <= at)
        return {};
    return payload.sliced(at, end - at);
}

void read_pat(QByteArrayView payload, Streams &s)
{
    const QByteArrayView pat = section(payload, 0, 8);
    for (qsizetype i = 8; i + 4 <= pat.size(); i += 4) {
        const int program = (uchar(pat[i]) << 8) | uchar(pat[i + 1]);
        if (program != 0) {
            s.pmt_pid = ((uchar(pat[i + 2]) & 0x1F) << 8) | uchar(pat[i + 3]);
            return;
        }
    }
}

void read_pmt(QByteArrayView payload, Streams &s)
{
    const QByteArrayView pmt = section(payload, 2, 12);
    if (pmt.size() < 12)
        return;
    const qsizetype info = ((uchar(pmt[10]) & 0x0F) << 8) | uchar(pmt[11]);
    for (qsizetype i = 12 + info; i + 5 <= pmt.size();) {
        const int type = uchar(pmt[i]);
        const int pid = ((uchar(pmt[i + 1]) & 0x1F) << 8) | uchar(pmt[i + 2]);
        if (is_video_type(type) && s.video_pid < 0) {
            s.video_pid = pid;
            s.video_type = type;
        } else if (is_audio_type(type) && s.audio_pid < 0) {
            s.audio_pid = pid;
        }
        i += 5 + (((uchar(pmt[i + 3]) & 0x0F) << 8) | uchar(pmt[i + 4]));
    }
}

// Where the next start code 00 00 01 at or after `from` begins, or data's end.
qsizetype next_start_code(QByteArrayView data, qsizetype from)
{
    for (qsizetype i = from; i + 2 < data.size(); ++i) {
        if (uchar(data[i + 2]) > 1) {
            i += 2; // none of the three bytes from i can start a start code that ends here
            continue;
        }
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i;
    }
    return data.size();
}

// Whether an H.264 SEI NAL unit's messages hold a recovery point.
bool sei_has_recovery_point(QByteArrayView nal)
{
    qsizetype at = 0;
    while (at < nal.size() && uchar(nal[at]) != 0x80) {
        int payload_type = 0;
        qint64 payload_size = 0;
        while (at < nal.size() && uchar(nal[at]) == 0xFF) {
            payload_type += 255;
            ++at;
        }
        if (at < nal.size())
            payload_type += uchar(nal[at++]);
        while (at < nal.size() && uchar(nal[at]) == 0xFF) {
            payload_size += 255;
            ++at;
        }
        if (at < nal.size())
            payload_size += uchar(nal[at++]);
        if (payload_type == 6)
            return true;
        at += payload_size;
    }
    return false;
}

// Whether the access unit that begins `data` starts a picture a decoder can begin with: an IDR
// or other IRAP picture, or one with a recovery point. Nothing until a picture is seen. Each NAL
// unit is looked at once, so the time taken grows with the data and no faster.
std::optional<bool> access_unit_is_key(QByteArrayView data, int type)
{
    bool recovery_point = false;
    for (qsizetype i = next_start_code(data, 0); i + 3 < data.size();) {
        const qsizetype body = i + 3;
        const qsizetype end = next_start_code(data, body + 1);
        const uchar header = uchar(data[body]);
        if (type == 0x1B) {
            const int nal = header & 0x1F;
            if (nal == 6 && sei_has_recovery_point(data.sliced(body + 1, end - body - 1)))
                recovery_point = true;
            if (nal == 5)
                return true;
            if (nal == 1)
                return recovery_point;
        } else if (type == 0x24) {
            const int nal = (header >> 1) & 0x3F;
            if (nal <= 31)
                return nal >= 16 && nal <= 23;
        }
        i = end;
    }
    return std::nullopt;
}

// Timestamps keep 33 bits; a wrap inside one segment is undone against its first one.
double unwrapped_seconds(qint64 pts, qint64 first)
{
    constexpr qint64 wrap = qint64(1) << 33;
    if (pts - first < -wrap / 2)
        pts += wrap;
    return pts / 90000.0;
}

// The PTS of every PES that starts in `data` on `pid`, appended to `out`.
void pts_in(QByteArrayView data, int pid, std::vector<qint64> &out)
{
    for (qsizetype at = 0; at + packet_size <= data.size(); at += packet_size) {
        const auto p = parse_packet(data.sliced(at, packet_size));
        if (p && p->pid == pid && p->unit_start)
            if (const auto pts = pes_pts(p->payload))
                out.push_back(*pts);
    }
}

} // namespace

std::optional<SegmentFacts> read_ts_segment(const ByteSource &source, const StopFlag *stop)
{
    const qint64 size = source.size();
    const QByteArray head = source.read(0, std::min(size, ts_head_bytes));
    if (head.size() < packet_size || uchar(head[0]) != 0x47
        || (head.size() >= 2 * packet_size && uchar(head[packet_size]) != 0x47))
        return std::nullopt;

    Streams streams;
    SegmentFacts facts;
    QByteArray first_unit; // the first video PES, as far as the head holds it
    bool in_first_unit = false;
    std::vector<qint64> head_pts;
    for (qsizetype at = 0; at + packet_size <= head.size(); at += packet_size) {
        const auto p = parse_packet(QByteArrayView(head).sliced(at, packet_size));
        if (!p)
            return std::nullopt;
        if (p->pid == 0) {
            read_pat(p->payload, streams);
        } else if (p->pid == streams.pmt_pid) {
            read_pmt(p->payload, streams);
        } else if (streams.video_pid >= 0 && p->pid == streams.video_pid) {
            if (p->unit_start) {
                if (const auto pts = pes_pts(p->payload))
                    head_pts.push_back(*pts);
                if (first_unit.isEmpty() && !facts.starts_with_keyframe) {
                    in_first_unit = true;
                    if (p->random_access)
                        facts.starts_with_keyframe = true;
                    first_unit = pes_payload(p->payload).toByteArray();
                } else {
                    in_first_unit = false;
                }
            } else if (in_first_unit) {
                first_unit += p->payload.toByteArray();
            }
        }
    }
    const int pid = streams.video_pid >= 0 ? streams.video_pid : streams.audio_pid;
    if (pid < 0)
        return facts;
    facts.has_video = streams.video_pid >= 0;
    if (facts.has_video) {
        if (const auto key = access_unit_is_key(first_unit, streams.video_type))
            facts.starts_with_keyframe = key;
        else if (!facts.starts_with_keyframe && !first_unit.isEmpty())
            facts.starts_with_keyframe = false;
    }
    if (!facts.has_video) {
        head_pts.clear();
        pts_in(head, pid, head_pts);
    }
    if (head_pts.empty())
        return facts;
    const qint64 first_pts = head_pts.front();

    // The end: the last timestamps, and the step between frames there. Read backwards in
    // packet-aligned steps, never more than the tail limit however few timestamps there are.
    std::vector<qint64> tail_pts;
    const qint64 aligned_end = size / packet_size * packet_size;
    const qint64 floor
        = std::max<qint64>(0, (size - ts_tail_limit + packet_size - 1) / packet_size * packet_size);
    for (qint64 to = aligned_end; to > floor && tail_pts.size() < 3;) {
        if (stop && stop->is_set())
            return std::nullopt;
        const qint64 step = std::max<qint64>(packet_size, tail_step / packet_size * packet_size);
        const qint64 from = std::max(floor, to - step);
        // A small segment's end is in the head already.
        if (to <= head.size())
            pts_in(QByteArrayView(head).sliced(from, to - from), pid, tail_pts);
        else
            pts_in(source.read(from, to - from), pid, tail_pts);
        to = from;
    }
    if (tail_pts.empty())
        tail_pts = head_pts;
    std::vector<double> times;
    times.reserve(head_pts.size() + tail_pts.size());
    for (qint64 pts : head_pts)
        times.push_back(unwrapped_seconds(pts, first_pts));
    for (qint64 pts : tail_pts)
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
    return facts;
}

} // namespace slicer
