/*
 * Checks the segments a finished job wrote and turns what it finds into log lines.
 * check_job_output walks the job's segments in order: it opens each one through the folder handle,
 * reads it as MPEG-TS through FileSource, and tallies the lengths, the files that are not TS and
 * the segments that do not start on a keyframe. When a playlist was asked for, it then compares
 * the playlist's entries and #EXTINF values with the segments and the target. Last, it compares
 * the total with the input's duration. The report holds an entry for each segment it reached, and
 * its lines are the summary first with the warnings after it; a stop at any point replaces those
 * lines with a single stop line.
 */
#include "slicing/output_check.h"

#include "slicing/job_shared.h"
#include "slicing/playlist.h"
#include "slicing/ts_segment.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace slicer {

namespace {

// A segment file, read through the handle it was opened by.
class FileSource : public ByteSource
{
public:
    // Keeps a reference to the handle, not a copy, so the ReadFile must outlive this source; in
    // check_job_output the source is a temporary that lasts only for the read_ts_segment call.
    explicit FileSource(const ReadFile &file)
        : m_file(file)
    {
    }
    qint64 size() const override { return m_file.size(); }
    QByteArray read(qint64 offset, qint64 n) const override { return m_file.read_at(offset, n); }

private:
    const ReadFile &m_file;
};

// Fixed, one decimal place: 3.04 reads "3.0" and 12.96 reads "13.0".
QString seconds_text(double s)
{
    return QString::number(s, 'f', 1);
}

// Up to six significant digits with trailing zeros dropped, so a target of 3 reads "3" and one of
// 2.5 reads "2.5".
QString target_text(double s)
{
    return QString::number(s, 'g', 6);
}

} // namespace

// Picks out the warning lines by their "警告：" head and returns them with that head stripped; the
// summary line and a stop line begin otherwise and are left out.
QStringList CheckReport::warnings() const
{
    const QString head = QStringLiteral("警告：");
    QStringList out;
    for (const QString &line : lines)
        if (line.startsWith(head))
            out << line.mid(head.size());
    return out;
}

// Keeps only the lines; the per-segment lengths and the stopped flag are dropped.
QStringList check_output(const Dir &dir, const CheckedJob &job, const StopFlag *stop)
{
    return check_job_output(dir, job, stop).lines;
}

CheckReport check_job_output(const Dir &dir, const CheckedJob &job, const StopFlag *stop)
{
    CheckReport report;
    // Used on a stop. It discards every summary and warning gathered so far and returns the report
    // with its segment entries as far as they got, with stopped set and one line.
    const auto stopped = [&] {
        report.stopped = true;
        report.lines = QStringList{QStringLiteral("检查：已停止，切片已全部写好。")};
        return report;
    };
    QStringList warnings;
    int checked = 0;
    int not_ts = 0;
    int not_key = 0;
    double total = 0;
    double longest = 0;
    // A segment may run up to 1.5 times the target before it is flagged: with a target of 3, a
    // 4.4-second segment passes and a 4.6-second one warns.
    const double limit = job.target * 1.5;
    for (const QString &name : job.segments) {
        if (stop && stop->is_set())
            return stopped();
        // Appended before the file is opened, so a missing, unusable or non-TS segment still has
        // an entry, with no length.
        report.segments.append({name, std::nullopt});
        // Opened without following a link and never blocking: a FIFO or a link planted under
        // a segment's name is reported, not waited on or read through.
        const Opened opened = dir.open_read(name);
        if (opened.fault == OpenFault::missing) {
            warnings
                << QStringLiteral("警告：切片 %1 不见了，可能被别的程序移走或删除。").arg(name);
            continue;
        }
        if (opened.fault != OpenFault::none) {
            warnings << QStringLiteral("警告：切片 %1 已不是普通文件（可能被换成了链接或管道），"
                                       "未检查。")
                            .arg(name);
            continue;
        }
        // The flag is looked at again right after the read, so a stop during a long read ends the
        // check before the result is used.
        const auto facts = read_ts_segment(FileSource(opened.file), stop);
        if (stop && stop->is_set())
            return stopped();
        if (!facts) {
            ++not_ts;
            continue;
        }
        ++checked;
        // A segment whose duration cannot be found counts as 0 seconds: it is still counted as
        // checked, but adds nothing to the total and cannot pass the limit.
        const double length = facts->duration().value_or(0);
        report.segments.back().seconds = length;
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
        // Only segments with video are judged by their first frame; an audio-only segment never
        // adds to not_key.
        if (facts->has_video && facts->starts_with_keyframe == false) {
            ++not_key;
            warnings << QStringLiteral(
                            "警告：切片 %1 不是以关键帧开头，播放器无法从这一片开始播放。")
                            .arg(name);
        }
    }

    if (job.make_m3u8) {
        // When the playlist cannot be opened or read, neither playlist check runs and no warning
        // says so. Otherwise every job segment must be listed, and each #EXTINF with a known
        // duration (a negative one means none) is rounded and compared with the target: 6.4 rounds
        // to 6 and passes a target of 6, while 6.5 rounds to 7 and warns.
        if (const auto pl = read_playlist(dir, job.playlist)) {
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

    // The total is compared with the input only when at least one segment was read and none was
    // found not to be TS. A gap wider than one target duration warns: with a 3-second target, 118
    // seconds of segments against a 120-second input passes and 116 warns.
    if (job.input_duration && checked > 0 && not_ts == 0
        && std::abs(total - *job.input_duration) > job.target)
        warnings << QStringLiteral("警告：切片总时长 %1 秒，与输入视频的 %2 秒相差超过一个切片，"
                                   "可能有内容缺失。")
                        .arg(seconds_text(total), seconds_text(*job.input_duration));

    // The summary is built only from what was measured. With no segment read it stays empty unless
    // some were not TS, and the count of those then carries the "检查：" head itself.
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
    // Summary first, then the warnings in the order they were found: per segment, then the
    // playlist, then the total.
    report.lines = QStringList{summary} + warnings;
    return report;
}

} // namespace slicer
