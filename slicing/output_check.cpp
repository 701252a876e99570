#include "slicing/output_check.h"

#include "slicing/log_queue.h"
#include "slicing/playlist.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <vector>

namespace slicer {

namespace {

constexpr qsizetype packet_size = 188;
// Enough for the tables and the first access unit's leading NAL units.
constexpr qsizetype head_bytes = 64 * 1024;
// Enough for a dozen frames of 720p; read again with more when it is not.
constexpr qsizetype tail_bytes = 128 * 1024;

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
    if (!(control & 1) || at >= packet_size)
        return out;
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

qsizetype pes_header_size(QByteArrayView pes)
{
    return pes.size() >= 9 ? 9 + uchar(pes[8]) : pes.size();
}

// The streams of the first program, from the PAT and the PMT.
struct Streams
{
    int pmt_pid = -1;
    int video_pid = -1;
    int video_type = 0;
    int audio_pid = -1;
};

void read_pat(QByteArrayView payload, Streams &s)
{
    if (payload.isEmpty())
        return;
    const qsizetype at = 1 + uchar(payload[0]);
    if (payload.size() < at + 8 || uchar(payload[at]) != 0)
        return;
    const qsizetype length = ((uchar(payload[at + 1]) & 0x0F) << 8) | uchar(payload[at + 2]);
    const qsizetype end = std::min(payload.size(), at + 3 + length - 4);
    for (qsizetype i = at + 8; i + 4 <= end; i += 4) {
        const int program = (uchar(payload[i]) << 8) | uchar(payload[i + 1]);
        if (program != 0) {
            s.pmt_pid = ((uchar(payload[i + 2]) & 0x1F) << 8) | uchar(payload[i + 3]);
            return;
        }
    }
}

void read_pmt(QByteArrayView payload, Streams &s)
{
    if (payload.isEmpty())
        return;
    const qsizetype at = 1 + uchar(payload[0]);
    if (payload.size() < at + 12 || uchar(payload[at]) != 2)
        return;
    const qsizetype length = ((uchar(payload[at + 1]) & 0x0F) << 8) | uchar(payload[at + 2]);
    const qsizetype end = std::min(payload.size(), at + 3 + length - 4);
    const qsizetype info = ((uchar(payload[at + 10]) & 0x0F) << 8) | uchar(payload[at + 11]);
    for (qsizetype i = at + 12 + info; i + 5 <= end;) {
        const int type = uchar(payload[i]);
        const int pid = ((uchar(payload[i + 1]) & 0x1F) << 8) | uchar(payload[i + 2]);
        if (is_video_type(type) && s.video_pid < 0) {
            s.video_pid = pid;
            s.video_type = type;
        } else if (is_audio_type(type) && s.audio_pid < 0) {
            s.audio_pid = pid;
        }
        i += 5 + (((uchar(payload[i + 3]) & 0x0F) << 8) | uchar(payload[i + 4]));
    }
}

// Whether the access unit that begins `data` starts a picture a decoder can begin with: an IDR
// or other IRAP picture, or one with a recovery point. Nothing until a picture is seen.
std::optional<bool> access_unit_is_key(QByteArrayView data, int type)
{
    bool recovery_point = false;
    for (qsizetype i = 0; i + 3 < data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const uchar header = uchar(data[i + 3]);
        if (type == 0x1B) {
            const int nal = header & 0x1F;
            if (nal == 6) {
                // SEI messages: a type and a size, each in bytes of 255 plus a last one.
                qsizetype at = i + 4;
                while (at < data.size() && uchar(data[at]) != 0x80) {
                    int payload_type = 0, payload_size = 0;
                    while (at < data.size() && uchar(data[at]) == 0xFF)
                        payload_type += 255, ++at;
                    if (at < data.size())
                        payload_type += uchar(data[at++]);
                    while (at < data.size() && uchar(data[at]) == 0xFF)
                        payload_size += 255, ++at;
                    if (at < data.size())
                        payload_size += uchar(data[at++]);
                    if (payload_type == 6)
                        recovery_point = true;
                    at += payload_size;
                }
            }
            if (nal == 5)
                return true;
            if (nal == 1)
                return recovery_point;
        } else if (type == 0x24) {
            const int nal = (header >> 1) & 0x3F;
            if (nal <= 31)
                return nal >= 16 && nal <= 23;
        }
        i += 2;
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

QByteArray read_at(QFile &f, qint64 offset, qint64 n)
{
    if (!f.seek(offset))
        return {};
    return f.read(n);
}

// The PTS of every PES that starts in `data` on `pid`.
std::vector<qint64> pts_in(QByteArrayView data, int pid)
{
    std::vector<qint64> out;
    for (qsizetype at = 0; at + packet_size <= data.size(); at += packet_size) {
        const auto p = parse_packet(data.sliced(at, packet_size));
        if (p && p->pid == pid && p->unit_start)
            if (const auto pts = pes_pts(p->payload))
                out.push_back(*pts);
    }
    return out;
}

QString seconds_text(double s)
{
    return QString::number(s, 'f', 1);
}

QString target_text(double s)
{
    return QString::number(s, 'g', 6);
}

} // namespace

std::optional<SegmentFacts> read_ts_segment(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = f.size();
    const QByteArray head = f.read(head_bytes);
    if (head.size() < packet_size || uchar(head[0]) != 0x47
        || (head.size() >= 2 * packet_size && uchar(head[packet_size]) != 0x47))
        return std::nullopt;

    Streams streams;
    SegmentFacts facts;
    std::optional<qint64> first_pts;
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
                    first_unit = p->payload.sliced(pes_header_size(p->payload)).toByteArray();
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
    if (!facts.has_video)
        head_pts = pts_in(head, pid);
    if (head_pts.empty())
        return facts;
    first_pts = head_pts.front();

    // The end: the last timestamps, and the step between frames there.
    std::vector<qint64> tail_pts;
    for (qint64 want = tail_bytes;; want *= 4) {
        const qint64 from = std::max<qint64>(0, (size - want) / packet_size * packet_size);
        tail_pts = pts_in(read_at(f, from, size - from), pid);
        if (tail_pts.size() >= 3 || from == 0)
            break;
    }
    if (tail_pts.empty())
        tail_pts = head_pts;
    std::vector<double> times;
    for (qint64 pts : head_pts)
        times.push_back(unwrapped_seconds(pts, *first_pts));
    for (qint64 pts : tail_pts)
        times.push_back(unwrapped_seconds(pts, *first_pts));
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

QStringList check_output(const CheckedJob &job, const StopFlag *stop)
{
    QStringList warnings;
    const QDir dir(job.outdir);
    int checked = 0;
    int not_ts = 0;
    int not_key = 0;
    double total = 0;
    double longest = 0;
    const double limit = job.target * 1.5;
    for (const QString &name : job.segments) {
        if (stop && stop->is_set())
            return warnings << QStringLiteral("检查：已停止，切片已全部写好。");
        const auto facts = read_ts_segment(dir.filePath(name));
        if (!facts) {
            ++not_ts;
            continue;
        }
        ++checked;
        const double length = facts->duration().value_or(0);
        total += length;
        longest = std::max(longest, length);
        if (length > limit) {
            QString text = QStringLiteral("警告：切片 %1 长 %2 秒，超过目标 %3 秒的 1.5 倍。")
                               .arg(name, seconds_text(length), target_text(job.target));
            if (!job.strict)
                text += QStringLiteral("复制模式只能在原视频的关键帧处切开；要每片等长，请勾选"
                                       "“更接近严格按秒切”（严格模式）重新切片。");
            warnings << text;
        }
        if (facts->has_video && facts->starts_with_keyframe == false) {
            ++not_key;
            warnings << QStringLiteral(
                            "警告：切片 %1 不是以关键帧开头，播放器无法从这一片开始播放。")
                            .arg(name);
        }
    }

    if (job.make_m3u8) {
        if (const auto pl = read_playlist(job.playlist_path)) {
            QSet<QString> listed;
            for (const PlaylistEntry &e : pl->entries)
                listed.insert(e.name);
            for (const QString &name : job.segments)
                if (!listed.contains(name))
                    warnings << QStringLiteral("警告：切片 %1 没有列在播放列表中，播放时会被跳过。")
                                    .arg(name);
            // A player compares each #EXTINF, rounded to whole seconds, with the target.
            if (pl->target_duration)
                for (const PlaylistEntry &e : pl->entries)
                    if (e.duration >= 0 && std::round(e.duration) > *pl->target_duration)
                        warnings << QStringLiteral("警告：播放列表中 %1 的时长 %2 秒超过了 "
                                                   "#EXT-X-TARGETDURATION 的 %3 秒，严格的播放器"
                                                   "会拒绝这个播放列表。")
                                        .arg(e.name,
                                             QString::number(e.duration, 'g', 6),
                                             target_text(*pl->target_duration));
        }
    }

    if (job.input_duration && checked > 0 && not_ts == 0
        && std::abs(total - *job.input_duration) > job.target)
        warnings << QStringLiteral("警告：切片总时长 %1 秒，与输入视频的 %2 秒相差超过一个切片，"
                                   "可能有内容缺失。")
                        .arg(seconds_text(total), seconds_text(*job.input_duration));

    QString summary;
    if (checked > 0) {
        summary = QStringLiteral("检查：共 %1 个切片，总时长 %2 秒，最长 %3 秒（目标 %4 秒），")
                      .arg(checked)
                      .arg(seconds_text(total), seconds_text(longest), target_text(job.target));
        summary += not_key == 0 ? QStringLiteral("每片均以关键帧开头。")
                                : QStringLiteral("%1 个切片不是以关键帧开头。").arg(not_key);
    }
    if (not_ts > 0)
        summary += QStringLiteral("%1%2 个切片不是 MPEG-TS 格式，未检查。")
                       .arg(summary.isEmpty() ? QStringLiteral("检查：") : QString())
                       .arg(not_ts);
    return QStringList{summary} + warnings;
}

} // namespace slicer
