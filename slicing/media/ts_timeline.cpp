/*
 * Reads every packet of an MPEG-TS segment to build timelines for its first program's streams.
 * read_ts_timeline feeds packet-aligned chunks to a TimelineReader, which takes the PMT PID from
 * the first PAT that names one and the streams from the first PMT that lists any. It then gathers
 * each stream's PTS as its PES units start, along with the first video access unit and the first
 * bytes of an unnamed private stream. finish turns the video and first audio PTS lists into
 * StreamTimelines with timeline_of, and tells AV1 from VP9 in a private stream. The stop flag is
 * checked between chunks.
 */
#include "slicing/media/ts_timeline.h"

#include "slicing/media/ts_container.h"
#include "slicing/stop_flag.h"

#include <algorithm>
#include <vector>

namespace slicer {

namespace {

// 2048 packets, so every read ends on a packet boundary.
constexpr qint64 chunk = 188 * 2048;
// The first access unit is looked at this far at most; parameter sets and a slice header are
// a few hundred bytes.
constexpr qsizetype unit_limit = 64 * 1024;

bool video_type(int type)
{
    return type == 0x01 || type == 0x02 || type == 0x10 || type == 0x1B || type == 0x24
           || type == 0x33;
}

bool audio_type(int type)
{
    return type == 0x03 || type == 0x04 || type == 0x0F || type == 0x11 || type == 0x81
           || type == 0x87 || type == 0x80 || type == 0x82 || type == 0x06;
}

struct Pes
{
    int type = 0;
    bool registered = false; // a registration descriptor names its format
    bool opus = false;
    std::vector<qint64> pts;
};

// count keeps the raw number of timestamps, duplicates included.
StreamTimeline timeline_of(int pid, std::vector<qint64> pts)
{
    StreamTimeline t;
    t.pid = pid;
    t.count = int(pts.size());
    if (pts.size() < 2)
        return t;
    // Unwrapped against the first, then in presentation order.
    constexpr qint64 wrap = qint64(1) << 33;
    const qint64 first = pts.front();
    for (qint64 &p : pts)
        if (p - first < -wrap / 2)
            p += wrap;
    std::sort(pts.begin(), pts.end());
    // Duplicates go so that no step is zero; a single distinct PTS leaves no steps and no times.
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    std::vector<double> steps;
    steps.reserve(pts.size());
    for (size_t i = 1; i < pts.size(); ++i)
        steps.push_back((pts[i] - pts[i - 1]) / 90000.0);
    if (steps.empty())
        return t;
    t.first = pts.front() / 90000.0;
    t.last = pts.back() / 90000.0;
    t.first_step = steps.front();
    t.last_step = steps.back();
    for (size_t i = 0; i < steps.size(); ++i) {
        const double before = i > 0 ? steps[i - 1] : 0;
        const double after = i + 1 < steps.size() ? steps[i + 1] : 0;
        const double around = std::max(before, after);
        // A hole is a step over 0.25 s and over four times the larger neighbouring step, the
        // largest such being kept. Steps 0.04, 1.0, 0.04 give a 1.0 s hole from the PTS before it.
        // A lone step has no neighbour and is never one.
        if (around > 0 && steps[i] > 0.25 && steps[i] > 4 * around && steps[i] > t.hole) {
            t.hole = steps[i];
            t.hole_from = pts[i] / 90000.0;
        }
    }
    return t;
}

// A segment's streams as its packets come, a packet at a time.
class TimelineReader
{
public:
    // False when `p` is not an MPEG-TS packet, which ends the read.
    bool packet(QByteArrayView p)
    {
        const auto packet = parse_ts_packet(p);
        if (!packet)
            return false;
        if (packet->payload.isEmpty())
            return true;
        const int pid = packet->pid;
        const QByteArrayView payload = packet->payload;
        // Later PAT packets fall through to the stream lookup.
        if (pid == 0 && packet->unit_start && m_pmt_pid < 0) {
            if (const int pmt = pat_first_pmt_pid(payload); pmt >= 0)
                m_pmt_pid = pmt;
            return true;
        }
        // Once a PMT has given streams, later ones and any change they carry are ignored.
        if (pid == m_pmt_pid && packet->unit_start && m_streams.empty()) {
            read_pmt(payload);
            return true;
        }
        Pes *pes = stream(pid);
        if (!pes)
            return true;
        if (packet->unit_start)
            pes_start(pid, *pes, payload);
        else if (pid == m_video_pid && m_in_first_unit && m_first_unit.size() < unit_limit)
            m_first_unit += payload.toByteArray();
        return true;
    }

    SegmentTimeline finish();

private:
    Pes *stream(int pid)
    {
        for (auto &[p, s] : m_streams)
            if (p == pid)
                return &s;
        return nullptr;
    }

    void read_pmt(QByteArrayView payload);
    void pes_start(int pid, Pes &pes, QByteArrayView payload);

    int m_pmt_pid = -1;
    int m_video_pid = -1;
    int m_video_stream = 0;
    std::vector<std::pair<int, Pes>> m_streams; // in the PMT's order
    QByteArray m_first_unit;
    bool m_in_first_unit = false;
    bool m_first_unit_done = false;
    QByteArray m_private_head;
    SegmentTimeline m_out;
};

void TimelineReader::read_pmt(QByteArrayView payload)
{
    for_each_pmt_stream(payload, [&](int type, int pid, QByteArrayView descriptors) {
        Pes pes;
        pes.type = type;
        for (qsizetype d = 0; d + 2 <= descriptors.size();) {
            const int tag = uchar(descriptors[d]);
            const qsizetype n = uchar(descriptors[d + 1]);
            // A descriptor running past the list stops the scan; it marks nothing.
            if (d + 2 + n > descriptors.size())
                break;
            // Any descriptor names a private stream's content well enough that it is not taken
            // for unnamed video; registration "Opus" is Opus.
            pes.registered = true;
            if (tag == 0x05 && n >= 4 && descriptors.sliced(d + 2, 4) == QByteArrayView("Opus"))
                pes.opus = true;
            d += 2 + n;
        }
        // The first video-typed stream in PMT order is the video; a PID listed twice keeps its
        // first entry.
        if (video_type(pes.type) && m_video_pid < 0) {
            m_video_pid = pid;
            m_video_stream = pes.type;
        }
        if (!stream(pid))
            m_streams.emplace_back(pid, std::move(pes));
    });
}

// A PES begins: its timestamp, and the first bytes of the first video access unit, or of an
// unnamed private stream.
void TimelineReader::pes_start(int pid, Pes &pes, QByteArrayView payload)
{
    if (const auto pts = pes_pts(payload))
        pes.pts.push_back(*pts);
    const QByteArrayView es = pes_payload(payload);
    if (pid == m_video_pid) {
        // The next PES start ends the first unit, and m_first_unit_done keeps later PES units from
        // replacing it. If the first PES and its continuation gave no bytes, the next PES is
        // tried.
        m_in_first_unit = !m_first_unit_done && m_first_unit.isEmpty();
        if (!m_in_first_unit && !m_first_unit.isEmpty())
            m_first_unit_done = true;
        if (m_in_first_unit)
            m_first_unit = es.toByteArray();
    } else if (pes.type == 0x06 && !pes.registered && m_private_head.isEmpty()
               && m_out.private_pid < 0) {
        m_private_head = es.first(std::min<qsizetype>(es.size(), 16)).toByteArray();
        m_out.private_pid = pid;
    }
}

SegmentTimeline TimelineReader::finish()
{
    SegmentTimeline out = m_out;
    if (m_streams.empty())
        return out;
    if (m_video_pid >= 0) {
        if (Pes *v = stream(m_video_pid))
            out.video = timeline_of(m_video_pid, v->pts);
        // Only H.264 and HEVC are checked; the flag tells them apart.
        if (m_video_stream == 0x1B || m_video_stream == 0x24)
            out.independent = access_unit_is_independent(m_first_unit, m_video_stream == 0x24);
    }
    // AV1 begins each temporal unit with a temporal delimiter OBU (0x12 0x00); a VP9 frame
    // header begins with the frame marker 0b10.
    if (m_private_head.size() >= 2 && uchar(m_private_head[0]) == 0x12 && m_private_head[1] == 0)
        out.private_video = PrivateVideo::av1;
    else if (!m_private_head.isEmpty() && (uchar(m_private_head[0]) & 0xC0) == 0x80)
        out.private_video = PrivateVideo::vp9;
    // A private video stream gives the video timeline only when the PMT named no regular video.
    if (out.private_video != PrivateVideo::none && m_video_pid < 0)
        if (Pes *v = stream(out.private_pid))
            out.video = timeline_of(out.private_pid, v->pts);
    for (auto &[pid, pes] : m_streams) {
        if (pid == m_video_pid
            || (out.private_video != PrivateVideo::none && pid == out.private_pid))
            continue;
        out.opus = out.opus || pes.opus;
        // The first audio-typed stream with at least two timestamps gives the audio; Opus is
        // flagged from any non-video stream.
        if (audio_type(pes.type) && out.audio.pid < 0 && pes.pts.size() >= 2)
            out.audio = timeline_of(pid, pes.pts);
    }
    return out;
}

} // namespace

std::optional<SegmentTimeline> read_ts_timeline(const ByteSource &source, const StopFlag *stop)
{
    // Trailing bytes short of a packet are never read.
    const qint64 size = source.size() / ts_packet_size * ts_packet_size;
    TimelineReader reader;
    for (qint64 at = 0; at < size; at += chunk) {
        if (stop && stop->is_set())
            return std::nullopt;
        const QByteArray data = source.read(at, std::min(chunk, size - at));
        // A short read ends the loop and finish runs on what was read, while a non-TS packet fails
        // the whole read.
        if (data.size() < ts_packet_size)
            break;
        for (qsizetype i = 0; i + ts_packet_size <= data.size(); i += ts_packet_size)
            if (!reader.packet(QByteArrayView(data).sliced(i, ts_packet_size)))
                return std::nullopt;
    }
    return reader.finish();
}

} // namespace slicer
