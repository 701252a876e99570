#include "slicing/media/ts_timeline.h"

#include "slicing/stop_flag.h"

#include <algorithm>
#include <vector>

namespace slicer {

namespace {

constexpr qsizetype packet = 188;
constexpr qint64 chunk = 188 * 2048;
// The first access unit is looked at this far at most; parameter sets and a slice header are
// a few hundred bytes.
constexpr qsizetype unit_limit = 64 * 1024;

qsizetype start_code(QByteArrayView d, qsizetype from)
{
    for (qsizetype i = std::max<qsizetype>(from, 0); i + 2 < d.size(); ++i) {
        if (d[i + 2] > 1) {
            i += 2;
            continue;
        }
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
            return i;
    }
    return d.size();
}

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

qint64 pts_of(QByteArrayView pes, bool &ok)
{
    ok = pes.size() >= 14 && pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && (uchar(pes[7]) & 0x80);
    if (!ok)
        return 0;
    const auto b = [&](int i) { return qint64(uchar(pes[i])); };
    return ((b(9) >> 1) & 7) << 30 | b(10) << 22 | (b(11) >> 1) << 15 | b(12) << 7 | b(13) >> 1;
}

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
        if (around > 0 && steps[i] > 0.25 && steps[i] > 4 * around && steps[i] > t.hole) {
            t.hole = steps[i];
            t.hole_from = pts[i] / 90000.0;
        }
    }
    return t;
}

} // namespace

std::optional<bool> access_unit_is_independent(QByteArrayView data, bool hevc)
{
    bool vps = false, sps = false, pps = false;
    for (qsizetype i = start_code(data, 0); i + 4 < data.size();) {
        const uchar header = uchar(data[i + 3]);
        if (hevc) {
            const int nal = (header >> 1) & 0x3F;
            vps = vps || nal == 32;
            sps = sps || nal == 33;
            pps = pps || nal == 34;
            if (nal <= 31)
                return nal >= 16 && nal <= 23 && vps && sps && pps;
        } else {
            const int nal = header & 0x1F;
            sps = sps || nal == 7;
            pps = pps || nal == 8;
            if (nal >= 1 && nal <= 5)
                return nal == 5 && sps && pps;
        }
        i = start_code(data, i + 3);
    }
    return std::nullopt;
}

std::optional<SegmentTimeline> read_ts_timeline(const ByteSource &source, const StopFlag *stop)
{
    const qint64 size = source.size() / packet * packet;
    int pmt_pid = -1;
    int video_pid = -1;
    int video_stream = 0;
    std::vector<std::pair<int, Pes>> streams; // in the PMT's order
    const auto stream = [&](int pid) -> Pes * {
        for (auto &[p, s] : streams)
            if (p == pid)
                return &s;
        return nullptr;
    };
    QByteArray first_unit;
    bool in_first_unit = false;
    bool first_unit_done = false;
    QByteArray private_head;
    SegmentTimeline out;

    for (qint64 at = 0; at < size; at += chunk) {
        if (stop && stop->is_set())
            return std::nullopt;
        const QByteArray data = source.read(at, std::min(chunk, size - at));
        if (data.size() < packet)
            break;
        for (qsizetype i = 0; i + packet <= data.size(); i += packet) {
            const QByteArrayView p = QByteArrayView(data).sliced(i, packet);
            if (uchar(p[0]) != 0x47)
                return std::nullopt;
            const bool unit_start = uchar(p[1]) & 0x40;
            const int pid = ((uchar(p[1]) & 0x1F) << 8) | uchar(p[2]);
            const int control = (uchar(p[3]) >> 4) & 3;
            qsizetype body = 4;
            if (control & 2)
                body = 5 + uchar(p[4]);
            if (!(control & 1) || body >= packet)
                continue;
            const QByteArrayView payload = p.sliced(body);
            if (pid == 0 && unit_start && pmt_pid < 0) {
                const qsizetype s = 1 + uchar(payload[0]);
                if (s + 12 <= payload.size() && payload[s] == 0) {
                    const qsizetype length
                        = ((uchar(payload[s + 1]) & 0x0F) << 8) | uchar(payload[s + 2]);
                    const qsizetype end = std::min(payload.size(), s + 3 + length - 4);
                    for (qsizetype e = s + 8; e + 4 <= end; e += 4)
                        if (((uchar(payload[e]) << 8) | uchar(payload[e + 1])) != 0) {
                            pmt_pid = ((uchar(payload[e + 2]) & 0x1F) << 8) | uchar(payload[e + 3]);
                            break;
                        }
                }
                continue;
            }
            if (pid == pmt_pid && unit_start && streams.empty()) {
                const qsizetype s = 1 + uchar(payload[0]);
                if (s + 12 > payload.size() || payload[s] != 2)
                    continue;
                const qsizetype length
                    = ((uchar(payload[s + 1]) & 0x0F) << 8) | uchar(payload[s + 2]);
                const qsizetype end = std::min(payload.size(), s + 3 + length - 4);
                const qsizetype info
                    = ((uchar(payload[s + 10]) & 0x0F) << 8) | uchar(payload[s + 11]);
                for (qsizetype e = s + 12 + info; e + 5 <= end;) {
                    Pes pes;
                    pes.type = uchar(payload[e]);
                    const int es = ((uchar(payload[e + 1]) & 0x1F) << 8) | uchar(payload[e + 2]);
                    const qsizetype dl
                        = ((uchar(payload[e + 3]) & 0x0F) << 8) | uchar(payload[e + 4]);
                    const qsizetype dend = std::min(end, e + 5 + dl);
                    for (qsizetype d = e + 5; d + 2 <= dend;) {
                        const int tag = uchar(payload[d]);
                        const qsizetype n = uchar(payload[d + 1]);
                        if (d + 2 + n > dend)
                            break;
                        // Any descriptor names a private stream's content well enough that it
                        // is not taken for unnamed video; registration "Opus" is Opus.
                        pes.registered = true;
                        if (tag == 0x05 && n >= 4
                            && payload.sliced(d + 2, 4) == QByteArrayView("Opus"))
                            pes.opus = true;
                        d += 2 + n;
                    }
                    if (video_type(pes.type) && video_pid < 0) {
                        video_pid = es;
                        video_stream = pes.type;
                    }
                    if (!stream(es))
                        streams.emplace_back(es, std::move(pes));
                    e += 5 + dl;
                }
                continue;
            }
            Pes *pes = stream(pid);
            if (!pes)
                continue;
            if (unit_start) {
                bool ok = false;
                const qint64 pts = pts_of(payload, ok);
                if (ok)
                    pes->pts.push_back(pts);
                const qsizetype header
                    = payload.size() >= 9 ? 9 + uchar(payload[8]) : payload.size();
                const QByteArrayView es
                    = header < payload.size() ? payload.sliced(header) : QByteArrayView();
                if (pid == video_pid) {
                    in_first_unit = !first_unit_done && first_unit.isEmpty();
                    if (!in_first_unit && !first_unit.isEmpty())
                        first_unit_done = true;
                    if (in_first_unit)
                        first_unit = es.toByteArray();
                } else if (pes->type == 0x06 && !pes->registered && private_head.isEmpty()
                           && out.private_pid < 0) {
                    private_head = es.first(std::min<qsizetype>(es.size(), 16)).toByteArray();
                    out.private_pid = pid;
                }
            } else if (pid == video_pid && in_first_unit && first_unit.size() < unit_limit) {
                first_unit += payload.toByteArray();
            }
        }
    }
    if (streams.empty())
        return out;
    if (video_pid >= 0) {
        if (Pes *v = stream(video_pid))
            out.video = timeline_of(video_pid, v->pts);
        if (video_stream == 0x1B || video_stream == 0x24)
            out.independent = access_unit_is_independent(first_unit, video_stream == 0x24);
    }
    // AV1 begins each temporal unit with a temporal delimiter OBU (0x12 0x00); a VP9 frame
    // header begins with the frame marker 0b10.
    if (private_head.size() >= 2 && uchar(private_head[0]) == 0x12 && private_head[1] == 0)
        out.private_video = PrivateVideo::av1;
    else if (!private_head.isEmpty() && (uchar(private_head[0]) & 0xC0) == 0x80)
        out.private_video = PrivateVideo::vp9;
    if (out.private_video != PrivateVideo::none && video_pid < 0)
        if (Pes *v = stream(out.private_pid))
            out.video = timeline_of(out.private_pid, v->pts);
    for (auto &[pid, pes] : streams) {
        if (pid == video_pid || (out.private_video != PrivateVideo::none && pid == out.private_pid))
            continue;
        out.opus = out.opus || pes.opus;
        if (audio_type(pes.type) && out.audio.pid < 0 && pes.pts.size() >= 2)
            out.audio = timeline_of(pid, pes.pts);
    }
    return out;
}

} // namespace slicer
