/*
 * Checks what a slicing job left in its output folder and words the problems for the log.
 * check_job_output reads every segment and derives the stream formats and a tally from those
 * readings. It then runs the verdict functions in a fixed order, each adding findings through one
 * Findings object that folds repeated per-segment problems into the first case of their kind. The
 * playlist is read and judged only when the job wrote one, and a stop seen while reading the
 * segments or the playlist ends the check early with a short stopped report. Last, the per-kind
 * counts are added and the summary and lines are built.
 */
#include "slicing/job/output_check.h"

#include "slicing/job/job_shared.h"
#include "slicing/job/output_readings.h"
#include "slicing/job/playlist_files.h"
#include "slicing/media/playlist.h"
#include "slicing/media/ts_segment.h"

#include <QHash>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace slicer {

namespace {

// One decimal, for lengths the log shows: 12.345 becomes "12.3".
QString seconds_text(double s)
{
    return QString::number(s, 'f', 1);
}

QString target_text(double s)
{
    return QString::number(s, 'g', 6);
}

// How the sampling and depth are named where a user will search for them.
QString chroma_text(int chroma)
{
    // Any value but 0, 2 and 3 reads as 4:2:0; that includes 1, the value not_420 takes for 4:2:0.
    switch (chroma) {
    case 0:
        return QStringLiteral("4:0:0");
    case 2:
        return QStringLiteral("4:2:2");
    case 3:
        return QStringLiteral("4:4:4");
    default:
        return QStringLiteral("4:2:0");
    }
}

QString h264_profile(int profile, int constraints)
{
    // In the H.264 constraint byte, whose top bit is constraint_set0, 0x40 is constraint_set1 and
    // 0x10 is constraint_set3. Set1 marks Constrained Baseline, and set3 marks the Intra variants
    // of the high profiles.
    const bool set1 = constraints & 0x40;
    const bool set3 = constraints & 0x10;
    switch (profile) {
    case 66:
        return set1 ? QStringLiteral("Constrained Baseline") : QStringLiteral("Baseline");
    case 77:
        return QStringLiteral("Main");
    case 88:
        return QStringLiteral("Extended");
    case 100:
        return QStringLiteral("High");
    case 110:
        return set3 ? QStringLiteral("High 10 Intra") : QStringLiteral("High 10");
    case 122:
        return set3 ? QStringLiteral("High 4:2:2 Intra") : QStringLiteral("High 4:2:2");
    case 244:
        return set3 ? QStringLiteral("High 4:4:4 Intra") : QStringLiteral("High 4:4:4 Predictive");
    case 44:
        return QStringLiteral("CAVLC 4:4:4 Intra");
    default:
        // A profile not named above is shown by its number, e.g. "profile 118".
        return QStringLiteral("profile %1").arg(profile);
    }
}

QString hevc_profile(int profile)
{
    switch (profile) {
    case 1:
        return QStringLiteral("Main");
    case 2:
        return QStringLiteral("Main 10");
    case 3:
        return QStringLiteral("Main Still Picture");
    case 4:
        return QStringLiteral("RExt");
    default:
        return QStringLiteral("profile %1").arg(profile);
    }
}

QString video_name(const VideoFormat &v)
{
    // Without a known profile only the codec is named: "H.264", not "H.264 High".
    switch (v.codec) {
    case VideoCodec::h264:
        return v.profile ? QStringLiteral("H.264 ") + h264_profile(*v.profile, v.constraints)
                         : QStringLiteral("H.264");
    case VideoCodec::hevc:
        return v.profile ? QStringLiteral("HEVC/H.265 ") + hevc_profile(*v.profile)
                         : QStringLiteral("HEVC/H.265");
    case VideoCodec::mpeg1:
        return QStringLiteral("MPEG-1");
    case VideoCodec::mpeg2:
        return QStringLiteral("MPEG-2");
    case VideoCodec::mpeg4:
        return QStringLiteral("MPEG-4 Part 2");
    case VideoCodec::vvc:
        return QStringLiteral("H.266/VVC");
    default:
        return QStringLiteral("未知格式");
    }
}

bool deep(const VideoFormat &v)
{
    // An unknown depth counts as 8 bits, so nothing is warned about that was not read.
    return v.bit_depth && *v.bit_depth > 8;
}

bool not_420(const VideoFormat &v)
{
    // An unknown chroma format counts as 4:2:0; only a known value other than 1 is off.
    return v.chroma_format && *v.chroma_format != 1;
}

// "10 位 4:4:4", as far as it is known.
QString sampling_text(const VideoFormat &v)
{
    // Empty when neither depth nor chroma was read, and the callers then add nothing.
    QStringList parts;
    if (v.bit_depth)
        parts << QStringLiteral("%1 位").arg(*v.bit_depth);
    if (v.chroma_format)
        parts << chroma_text(*v.chroma_format);
    return parts.join(QLatin1Char(' '));
}

// Only what is off, for a warning: "10 位", "4:4:4", "10 位 4:2:2".
QString off_sampling_text(const VideoFormat &v)
{
    // Unlike sampling_text, a plain 8-bit 4:2:0 source gives an empty string here.
    QStringList parts;
    if (deep(v))
        parts << QStringLiteral("%1 位").arg(*v.bit_depth);
    if (not_420(v))
        parts << chroma_text(*v.chroma_format);
    return parts.join(QLatin1Char(' '));
}

QString audio_name(const AudioFormat &a)
{
    switch (a.codec) {
    case AudioCodec::aac:
        // Object types 1, 3 and 4 are named. Any other, including 0 and 2, reads as plain "AAC";
        // those two are the kinds audio_warning lets pass.
        switch (a.aac_object) {
        case 1:
            return QStringLiteral("AAC Main");
        case 3:
            return QStringLiteral("AAC SSR");
        case 4:
            return QStringLiteral("AAC LTP");
        default:
            return QStringLiteral("AAC");
        }
    case AudioCodec::aac_latm:
        return QStringLiteral("AAC（LATM）");
    case AudioCodec::mpeg_audio:
        return QStringLiteral("MPEG 音频");
    case AudioCodec::mp1:
        return QStringLiteral("MP1");
    case AudioCodec::mp2:
        return QStringLiteral("MP2");
    case AudioCodec::mp3:
        return QStringLiteral("MP3");
    case AudioCodec::ac3:
        return QStringLiteral("AC-3");
    case AudioCodec::eac3:
        return QStringLiteral("E-AC-3");
    case AudioCodec::dts:
        return QStringLiteral("DTS");
    case AudioCodec::truehd:
        return QStringLiteral("TrueHD");
    case AudioCodec::opus:
        return QStringLiteral("Opus");
    case AudioCodec::flac:
        return QStringLiteral("FLAC");
    case AudioCodec::pcm:
        return QStringLiteral("PCM");
    case AudioCodec::unmarked:
        return QStringLiteral("未标明格式的音频");
    default:
        return QStringLiteral("未知格式的音频");
    }
}

// The summary's clause: "H.264 High 8 位 4:2:0 + AAC".
QString streams_text(const VideoFormat &v, const AudioFormat &a)
{
    QString text = video_name(v);
    if (const QString sampling = sampling_text(v); !sampling.isEmpty())
        text += QLatin1Char(' ') + sampling;
    // Without audio, the audio part is replaced by "，无音频".
    return a.codec == AudioCodec::none ? text + QStringLiteral("，无音频")
                                       : text + QStringLiteral(" + ") + audio_name(a);
}

// The tail every bit-depth or chroma warning ends with: re-encoding keeps them, so only a
// converted source helps.
QString convert_first(const VideoFormat &v, bool strict)
{
    // The opening depends on the mode: in strict mode it says the sampling was kept, otherwise
    // that strict re-encoding would keep it too. The advice to convert to 8-bit 4:2:0 follows in
    // both cases.
    return (strict ? QStringLiteral("严格模式重新编码时保留了原视频的 %1，")
                   : QStringLiteral("严格模式重新编码时也会保留 %1，"))
               .arg(off_sampling_text(v))
           + QStringLiteral("请先把视频转成 8 位 4:2:0（例如用 ffmpeg 加 -pix_fmt yuv420p 转码）"
                            "再切片。");
}

// A warning's text and the advice the front end may attach to it; no advice by default.
struct Worded
{
    QString text;
    Advice advice = Advice::none;
};

std::optional<Worded> video_warning(const VideoFormat &v, bool strict)
{
    const bool sampling = deep(v) || not_420(v);
    const QString off = off_sampling_text(v);
    // The off sampling is added in parentheses, e.g. "H.264 High（10 位）"; nothing is added for
    // 8-bit 4:2:0.
    const QString named = video_name(v) + (off.isEmpty() ? QString() : "（" + off + "）");
    if (v.codec == VideoCodec::h264) {
        if (sampling) {
            const QString text = QStringLiteral("视频是 %1，Chrome、Edge 能播放，但 Firefox、"
                                                "Safari 和手机上通常不能播放。")
                                     .arg(named);
            // In strict mode the conversion advice is written into the text itself and no Advice
            // is attached. Otherwise the text stays short and strict_converts_video goes with it.
            if (strict)
                return Worded{text + convert_first(v, strict)};
            return Worded{text, Advice::strict_converts_video};
        }
        // An 8-bit 4:2:0 H.264 stream in Baseline, Main or High, or with an unknown profile, gives
        // no warning; every other profile does.
        const bool common = !v.profile || *v.profile == 66 || *v.profile == 77 || *v.profile == 100;
        if (common)
            return std::nullopt;
        const QString text = QStringLiteral("视频是 %1，不是网页通用的 Baseline、Main 或 High "
                                            "档次，有些浏览器和手机不能播放。")
                                 .arg(named);
        return Worded{text, strict ? Advice::none : Advice::strict_converts_video};
    }
    // Every codec other than H.264 gets a warning, with the strict-mode advice unless the job is
    // already strict. The default text covers VVC and any other codec.
    QString text;
    switch (v.codec) {
    case VideoCodec::hevc:
        text = QStringLiteral("视频是 %1，只有部分浏览器和设备能播放：没有 HEVC 硬件解码时，"
                              "Chrome、Edge 等 Chromium 内核的浏览器都不能播放。")
                   .arg(named);
        break;
    case VideoCodec::mpeg1:
    case VideoCodec::mpeg2:
        text = QStringLiteral("视频是 %1，浏览器都不能播放这种视频。").arg(named);
        break;
    case VideoCodec::mpeg4:
        text = QStringLiteral("视频是 %1（Xvid、DivX 等），浏览器都不能播放这种视频。").arg(named);
        break;
    default:
        text = QStringLiteral("视频是 %1，浏览器还不能播放这种视频。").arg(named);
        break;
    }
    return Worded{text, strict ? Advice::none : Advice::strict_converts_video};
}

// MPEG-1 Layer II leaves out some pairs of bitrate and channel mode; a decoder that keeps to the
// standard refuses a stream that uses one.
bool layer2_allows(const AudioFormat &a)
{
    // Only MPEG-1 Layer II with a nonzero bitrate is judged; MPEG-2 Layer II, the other codecs and
    // a zero bitrate all pass.
    if (a.codec != AudioCodec::mp2 || a.mpeg_version != 1 || a.bitrate == 0)
        return true;
    // Mono is allowed up to 192 kbit/s, so mono 224 fails. Stereo is refused only at 32, 48, 56
    // and 80 kbit/s.
    if (a.mono)
        return a.bitrate <= 192;
    return a.bitrate != 32 && a.bitrate != 48 && a.bitrate != 56 && a.bitrate != 80;
}

// `picture_plays`: whether the video is of a kind a browser shows, for what the user will see.
std::optional<Worded> audio_warning(const AudioFormat &a, bool strict, bool picture_plays)
{
    QString text;
    switch (a.codec) {
    // MP3 and generic MPEG audio pass, and with no audio track there is nothing to warn about.
    case AudioCodec::none:
    case AudioCodec::mp3:
    case AudioCodec::mpeg_audio:
        return std::nullopt;
    case AudioCodec::aac:
        // Object types 0 and 2 pass. Main, SSR, LTP and any other number are warned about.
        if (a.aac_object == 0 || a.aac_object == 2)
            return std::nullopt;
        text = QStringLiteral("音频是 %1，浏览器只能播放 AAC-LC 和 HE-AAC，多半会没有声音或"
                              "无法播放。")
                   .arg(audio_name(a));
        break;
    case AudioCodec::mp2:
        if (layer2_allows(a))
            return std::nullopt;
        text = QStringLiteral("音频是 MP2（MPEG-1 Layer II），%1 %2 kbit/s，而 Layer II 不允许"
                              "%1用这个码率，Chromium 等浏览器会报错、无法播放。")
                   .arg(a.mono ? QStringLiteral("单声道") : QStringLiteral("立体声"))
                   .arg(a.bitrate);
        break;
    case AudioCodec::ac3:
    case AudioCodec::eac3:
        // picture_plays only picks the ending: either the picture plays but is silent, or there is
        // no sound even if the picture plays.
        text = QStringLiteral("音频是 %1（%2），Chrome、Firefox 等多数浏览器的网页播放器会丢掉"
                              "这条音轨而不报错：%3")
                   .arg(audio_name(a),
                        a.codec == AudioCodec::ac3 ? QStringLiteral("杜比数字")
                                                   : QStringLiteral("杜比数字+"),
                        picture_plays ? QStringLiteral("画面照常播放，但没有声音。")
                                      : QStringLiteral("即使画面能播放，也没有声音。"));
        break;
    case AudioCodec::dts:
    case AudioCodec::truehd:
        text = QStringLiteral("音频是 %1，浏览器都不能播放这种音频，网页上会没有声音或无法播放。")
                   .arg(audio_name(a));
        break;
    case AudioCodec::pcm:
        text = QStringLiteral("音频是 PCM（未压缩），浏览器不能播放 MPEG-TS 中的 PCM 音频，"
                              "网页上会没有声音或无法播放。");
        break;
    case AudioCodec::unmarked:
        text = QStringLiteral("音频在 MPEG-TS 中没有标明格式（ffmpeg 这样写入 PCM 等音频），"
                              "浏览器不能播放，网页上会没有声音或无法播放。");
        break;
    // LATM AAC, MP1, Opus, FLAC and any other codec fall here.
    default:
        text = QStringLiteral("音频是 %1，网页播放器大多不能播放 MPEG-TS 中的这种音频，网页上会"
                              "没有声音或无法播放。")
                   .arg(audio_name(a));
        break;
    }
    // The strict_converts_audio advice goes only with a job not already in strict mode.
    return Worded{text, strict ? Advice::none : Advice::strict_converts_audio};
}

bool awkward_name(const QString &name)
{
    // Looks at each UTF-16 unit. Any whitespace, or anything above '~' (DEL and all non-ASCII),
    // makes the name awkward; other control characters do not.
    return std::any_of(
        name.begin(), name.end(), [](QChar c) { return c.isSpace() || c.unicode() > 0x7E; });
}

QString quoted(const QString &name)
{
    return QStringLiteral("“") + name + QStringLiteral("”");
}

// A list of names for one line: the first few, then “等”; the line says how many there are.
QString some_names(const QStringList &names)
{
    // Seven names give the first five joined with "、" and then " 等"; five or fewer are all shown.
    constexpr int shown = 5;
    QString text = names.mid(0, shown).join(QStringLiteral("、"));
    if (names.size() > shown)
        text += QStringLiteral(" 等");
    return text;
}

QString gap_text(double seconds)
{
    // From 100 seconds up, whole seconds (250.6 gives "251"). Below that, three significant
    // digits: 0.04 stays "0.04" and 12.345 gives "12.3".
    return seconds >= 100 ? QString::number(seconds, 'f', 0) : QString::number(seconds, 'g', 3);
}

// Timestamps keep 33 bits of 90 kHz: a difference between segments is taken the short way round.
double wrapped_difference(double later, double earlier)
{
    // The wrap is 2^33 ticks, about 95443.7 seconds. fmod keeps the sign of the difference, and
    // the fold brings it within half a wrap either side. Example: earlier 95443 and later 0.3 give
    // -95442.7, which becomes about 1.02.
    constexpr double wrap = double(qint64(1) << 33) / 90000.0;
    double d = std::fmod(later - earlier, wrap);
    if (d > wrap / 2)
        d -= wrap;
    else if (d < -wrap / 2)
        d += wrap;
    return d;
}

// A count as a reader expects it: 999,999.
QString count_text(qint64 n)
{
    // The English locale groups thousands with commas whatever the system's locale is: 1234567
    // gives "1,234,567".
    return QLocale(QLocale::English).toString(n);
}

// What stands after the first case of a kind of problem, for the ones after it.
QString more_text(FindingKind kind)
{
    // Each text takes the count as %1 and is appended by count_the_rest. The default serves
    // target_duration_exceeded, the only other kind added through add_for.
    switch (kind) {
    case FindingKind::segment_missing:
        return QStringLiteral("另有 %1 个切片不存在。");
    case FindingKind::segment_not_a_file:
        return QStringLiteral("另有 %1 个切片也不是普通文件。");
    case FindingKind::long_segment:
        return QStringLiteral("另有 %1 个切片也超过了。");
    case FindingKind::not_keyframe_start:
        return QStringLiteral("另有 %1 个切片也不是以关键帧开头。");
    case FindingKind::unlisted_segment:
        return QStringLiteral("另有 %1 个切片也没有列在播放列表中。");
    default:
        return QStringLiteral("另有 %1 个切片的时长也超过了。");
    }
}

// What a bounded read of the playlist left out, for the check's reader.
QStringList unread_texts(const QString &playlist, const Playlist &pl, const PlaylistBounds &b)
{
    QStringList out;
    // A cut-off read gives one line saying how many entries were read and how many bytes were
    // left.
    if (pl.unread_bytes > 0)
        out << QStringLiteral("播放列表 %1 太长，只读了前 %2 个切片，后面的 %3 字节没有读，"
                              "也没有检查。")
                   .arg(playlist, count_text(pl.entries.size()), count_text(pl.unread_bytes));
    // Lines longer than the bound were skipped, not read. They are counted, and the bound is
    // quoted from b.
    if (pl.long_lines > 0)
        out << QStringLiteral("播放列表 %1 中有 %2 行超过 %3 字节，不可能是切片名，没有读。")
                   .arg(playlist, count_text(pl.long_lines), count_text(b.line_bytes));
    return out;
}

// The findings as the verdicts make them. Each kind of problem a segment can have is one finding:
// its first case told in full and the rest counted on it, so that a folder of a million bad
// segments gives one line and not a million.
class Findings
{
public:
    explicit Findings(QList<Finding> &list)
        : m_list(list)
    {
    }

    void add(FindingKind kind,
             QStringList segments,
             QString text,
             QVariantMap facts = {},
             Advice advice = Advice::none)
    {
        // Every finding made here is a problem. A kind added through add is not registered in
        // m_first_of, so it never absorbs later cases.
        m_list.append({kind,
                       Severity::problem,
                       std::move(segments),
                       std::move(facts),
                       std::move(text),
                       advice});
    }

    void add_for(FindingKind kind,
                 const QString &segment,
                 QString text,
                 QVariantMap facts = {},
                 Advice advice = Advice::none)
    {
        // A repeat of a kind already recorded only adds its segment to the first finding; its own
        // text, facts and advice are dropped.
        if (const auto it = m_first_of.constFind(int(kind)); it != m_first_of.constEnd()) {
            m_list[*it].segments << segment;
            return;
        }
        // The index stays valid because the list is only appended to while findings are made.
        m_first_of.insert(int(kind), m_list.size());
        add(kind, {segment}, std::move(text), std::move(facts), advice);
    }

    // Tells on each first case how many more there are.
    void count_the_rest()
    {
        // Meant to run once, after every add_for: a second run would append the count text again.
        // Example: three missing segments give one finding that lists all three, with more = 2 and
        // "另有 2 个切片不存在。" added.
        for (auto it = m_first_of.cbegin(); it != m_first_of.cend(); ++it) {
            Finding &first = m_list[*it];
            if (const qsizetype more = first.segments.size() - 1; more > 0) {
                first.facts.insert(QStringLiteral("more"), more);
                first.text += more_text(first.kind).arg(count_text(more));
            }
        }
    }

private:
    QList<Finding> &m_list;
    // Maps each kind to the index in m_list of its first finding.
    QHash<int, qsizetype> m_first_of;
};

// What can be wrong with each segment on its own: gone, not a file, too long, not beginning
// with a keyframe.
void segment_verdicts(const SegmentReadings &read, const CheckedJob &job, Findings &findings)
{
    // A target of 6 seconds flags any segment longer than 9.
    const double limit = job.target * 1.5;
    for (const SegmentReading &s : read.segments) {
        const QString &name = s.name;
        // A missing segment, or one that is no longer a plain file, gets only that finding;
        // nothing else is checked for it.
        if (s.fault == OpenFault::missing) {
            findings.add_for(
                FindingKind::segment_missing,
                name,
                QStringLiteral("切片 %1 不见了，可能被别的程序移走或删除。").arg(name));
            continue;
        }
        if (s.fault != OpenFault::none) {
            findings.add_for(
                FindingKind::segment_not_a_file,
                name,
                QStringLiteral("切片 %1 已不是普通文件（可能被换成了链接或管道），未检查。")
                    .arg(name));
            continue;
        }
        // A segment read without facts gets no further verdict here.
        if (!s.facts)
            continue;
        // An unknown duration counts as zero, so such a segment is never called too long.
        const double length = s.facts->duration().value_or(0);
        if (length > limit) {
            findings.add_for(
                FindingKind::long_segment,
                name,
                QStringLiteral("切片 %1 长 %2 秒，超过目标 %3 秒的 1.5 倍。")
                    .arg(name, seconds_text(length), target_text(job.target)),
                {{QStringLiteral("seconds"), length}, {QStringLiteral("target"), job.target}},
                job.strict ? Advice::none : Advice::strict_for_equal_lengths);
        }
        // Checked even after a long-segment finding, so one segment can appear under both kinds.
        if (s.starts_without_keyframe())
            findings.add_for(
                FindingKind::not_keyframe_start,
                name,
                QStringLiteral("切片 %1 不是以关键帧开头，播放器无法从这一片开始播放。").arg(name));
    }
}

// Segments a decoder cannot begin at, and holes inside segments.
void decoding_verdicts(const SegmentTally &tally, const CheckedJob &job, Findings &findings)
{
    // Made with add, not add_for: one finding carries every such segment, and its text names at
    // most five.
    if (!tally.dependent.isEmpty())
        findings.add(
            FindingKind::not_independent,
            tally.dependent,
            QStringLiteral("有 %1 个切片（%2）开头不是能单独解码的关键帧（IDR 帧及其 SPS/PPS），"
                           "从这里开始或跳到这里播放时没有画面可解，有的播放器会报错；播放列表中的 "
                           "#EXT-X-INDEPENDENT-SEGMENTS 对它们不成立。")
                .arg(tally.dependent.size())
                .arg(some_names(tally.dependent)),
            {},
            job.strict ? Advice::none : Advice::strict_for_independent);
    if (!tally.holed.isEmpty())
        findings.add(FindingKind::hole_inside_segment,
                     tally.holed,
                     QStringLiteral("有 %1 个切片（%2）内部的时间戳跳了一段（最长 %3 秒），播放到"
                                    "这里时画面可能停住不动。")
                         .arg(tally.holed.size())
                         .arg(some_names(tally.holed))
                         .arg(gap_text(tally.longest_hole)),
                     {{QStringLiteral("seconds"), tally.longest_hole}});
}

// Video that ffmpeg wrote as a stream that names nothing, which browsers do not take for video.
void unnamed_video_verdict(const StreamReadings &streams, const CheckedJob &job, Findings &findings)
{
    // unnamed_video is filled by name_unnamed_video before this runs; when it is empty there is no
    // such stream.
    if (!streams.unnamed_video.isEmpty())
        findings.add(FindingKind::video_codec,
                     {},
                     QStringLiteral("视频是 %1，ffmpeg 写进 MPEG-TS 时没有标明格式，浏览器不把它"
                                    "当作视频：AV1 会只有声音没有画面，VP9 会无法播放。")
                         .arg(streams.unnamed_video),
                     {{QStringLiteral("codec"), streams.unnamed_video}},
                     job.strict ? Advice::none : Advice::strict_converts_video);
}

// Video and audio of kinds browsers do not play, and segments without the audio the rest have.
void stream_verdicts(const StreamReadings &streams,
                     const SegmentTally &tally,
                     const CheckedJob &job,
                     Findings &findings)
{
    const VideoFormat &v = streams.video;
    // With no segment read there is nothing to judge, so no stream or audio finding is made.
    if (tally.checked == 0)
        return;
    const auto video
        = v.codec == VideoCodec::none ? std::optional<Worded>() : video_warning(v, job.strict);
    if (video) {
        const bool sampling = deep(v) || not_420(v);
        const bool usual_h264 = v.codec == VideoCodec::h264;
        // Only off sampling on H.264 is a kind of its own; a 10-bit HEVC source, for example, is a
        // video_codec finding.
        findings.add(sampling && usual_h264 ? FindingKind::video_bit_depth_or_chroma
                                            : FindingKind::video_codec,
                     {},
                     video->text,
                     {{QStringLiteral("codec"), video_name(v)},
                      {QStringLiteral("sampling"), sampling_text(v)}},
                     video->advice);
    }
    // H.264 counts as playing even when warned about, and so does a job without video. Every other
    // codec always has a warning, so it counts as not playing.
    const bool picture_plays = v.codec == VideoCodec::h264 || !video;
    if (const auto w = audio_warning(streams.audio, job.strict, picture_plays))
        findings.add(FindingKind::audio_codec,
                     {},
                     w->text,
                     {{QStringLiteral("codec"), audio_name(streams.audio)}},
                     w->advice);
    const QStringList &without = tally.without_audio;
    // Segments without audio matter only when the streams have audio at all. A single such segment
    // is named; several are counted and the first five named.
    if (streams.any_audio && without.size() == 1)
        findings.add(FindingKind::segment_without_audio,
                     without,
                     QStringLiteral("切片 %1 里没有音频，而输入视频有音频；播放到这一片时会没有"
                                    "声音，有的播放器会在这里卡住。")
                         .arg(without.front()));
    else if (streams.any_audio && !without.isEmpty())
        findings.add(FindingKind::segment_without_audio,
                     without,
                     QStringLiteral("有 %1 个切片里没有音频（%2），而输入视频有音频；播放到这些"
                                    "切片时会没有声音，有的播放器会在那里卡住。")
                         .arg(without.size())
                         .arg(some_names(without)));
}

// The player goes from one listed segment to the next; each must begin where the one before it
// ends, to within a frame. A segment the check could not read breaks the chain instead of making
// a hole of its own.
void timeline_verdicts(const Playlist &pl, const SegmentReadings &read, Findings &findings)
{
    constexpr int shown = 5;
    int holes = 0;
    const SegmentFacts *previous = nullptr;
    QString previous_name;
    for (const PlaylistEntry &e : pl.entries) {
        const SegmentFacts *current = read.timed_facts(e.name);
        // A pair is compared only when both segments have timing. An untimed segment sets previous
        // to null, so neither of its joins is judged. start and end are dereferenced unchecked, so
        // timed_facts must give only facts that have both.
        if (previous && current) {
            const double d = wrapped_difference(*current->start, *previous->end);
            double frame = std::max(previous->frame, current->frame);
            // A stream whose frames come further apart there leaves that much between its last
            // frame and the next segment's first, and plays straight through.
            if (const SegmentTimeline *a = read.timeline_of(previous_name))
                frame = std::max(frame, a->video.last_step);
            if (const SegmentTimeline *b = read.timeline_of(e.name))
                frame = std::max(frame, b->video.first_step);
            // With no frame length known, the tolerance falls back to 0.1 second.
            if (frame <= 0)
                frame = 0.1;
            // The tolerance is one frame plus a millisecond: at 25 frames per second a gap of 0.05
            // exceeds 0.041 and is a hole. Only the first five holes get findings of their own.
            if (std::abs(d) > frame + 0.001 && ++holes <= shown)
                findings.add(FindingKind::timeline_hole,
                             {previous_name, e.name},
                             (d > 0 ? QStringLiteral("切片 %1 和 %2 之间的时间线有 %3 秒的空缺，"
                                                     "播放到这里时画面会停住或出错。")
                                    : QStringLiteral("切片 %1 和 %2 的时间线重叠了 %3 秒，播放到"
                                                     "这里时可能跳帧或出错。"))
                                 .arg(previous_name, e.name, gap_text(std::abs(d))),
                             {{QStringLiteral("seconds"), d}});
        }
        previous = current;
        previous_name = e.name;
    }
    // Holes past the fifth are told as one finding with their count.
    if (holes > shown)
        findings.add(FindingKind::timeline_hole,
                     {},
                     QStringLiteral("另有 %1 处切片之间的时间线有空缺或重叠。").arg(holes - shown),
                     {{QStringLiteral("count"), holes - shown}});
}

// What the playlist leaves out or says that a player refuses, and how its segments join.
void playlist_verdicts(const Playlist &pl,
                       const PlaylistBounds &bounds,
                       const SegmentReadings &read,
                       const CheckedJob &job,
                       Findings &findings)
{
    // Each thing the bounded read skipped becomes a finding of its own.
    for (QString &text : unread_texts(job.playlist, pl, bounds))
        findings.add(FindingKind::playlist_not_read_whole, {}, std::move(text));
    // The listed names gather in a set. A job segment missing from it is flagged only when the
    // playlist was read whole. An #EXTINF of 6.5 against a target of 6 rounds to 7 and is flagged,
    // while 6.4 is not; a negative duration is skipped.
    QSet<QString> listed;
    for (const PlaylistEntry &e : pl.entries)
        listed.insert(e.name);
    // What was not read may list the rest.
    if (pl.whole())
        for (const QString &name : job.segments)
            if (!listed.contains(name))
                findings.add_for(
                    FindingKind::unlisted_segment,
                    name,
                    QStringLiteral("切片 %1 没有列在播放列表中，播放时会被跳过。").arg(name));
    // A player compares each #EXTINF, rounded to whole seconds, with the target.
    if (pl.target_duration)
        for (const PlaylistEntry &e : pl.entries)
            if (e.duration >= 0 && std::round(e.duration) > *pl.target_duration)
                findings.add_for(FindingKind::target_duration_exceeded,
                                 e.name,
                                 QStringLiteral("播放列表中 %1 的时长 %2 秒超过了 "
                                                "#EXT-X-TARGETDURATION 的 %3 秒，严格的播放器会"
                                                "拒绝这个播放列表。")
                                     .arg(e.name,
                                          QString::number(e.duration, 'g', 6),
                                          target_text(*pl.target_duration)),
                                 {{QStringLiteral("seconds"), e.duration},
                                  {QStringLiteral("target"), *pl.target_duration}});
    // The timeline follows the playlist's order, not job.segments.
    timeline_verdicts(pl, read, findings);
}

void duration_verdict(const SegmentTally &tally, const CheckedJob &job, Findings &findings)
{
    // Judged only when the input's length is known, some segment was read and every segment was
    // MPEG-TS. A difference of more than one target is flagged: 110 seconds of segments against a
    // 120-second input with a 6-second target.
    if (job.input_duration && tally.checked > 0 && tally.not_ts == 0
        && std::abs(tally.total - *job.input_duration) > job.target)
        findings.add(FindingKind::duration_mismatch,
                     {},
                     QStringLiteral("切片总时长 %1 秒，与输入视频的 %2 秒相差超过一个切片，"
                                    "可能有内容缺失。")
                         .arg(seconds_text(tally.total), seconds_text(*job.input_duration)),
                     {{QStringLiteral("seconds"), tally.total},
                      {QStringLiteral("input_seconds"), *job.input_duration}});
}

// Names some players and servers trip on: once for the whole job, with one example of each kind;
// then an extension that does not say MPEG-TS.
void name_verdicts(const SegmentTally &tally, const CheckedJob &job, Findings &findings)
{
    // Only the first awkward segment is quoted as an example, and the playlist's name counts only
    // when the job writes one.
    const auto awkward_segment
        = std::find_if(job.segments.begin(), job.segments.end(), awkward_name);
    const bool some_segment = awkward_segment != job.segments.end();
    const bool awkward_playlist = job.make_m3u8 && awkward_name(job.playlist);
    if (some_segment || awkward_playlist) {
        QStringList examples;
        if (some_segment)
            examples << quoted(*awkward_segment);
        if (awkward_playlist)
            examples << quoted(job.playlist);
        // which says what is awkward and fix says what to change: only the playlist, both, or only
        // the segments.
        const QString which = !some_segment      ? QStringLiteral("m3u8 文件名")
                              : awkward_playlist ? QStringLiteral("切片名和 m3u8 文件名")
                                                 : QStringLiteral("切片名");
        const QString fix = !some_segment      ? QStringLiteral("m3u8 文件名")
                            : awkward_playlist ? QStringLiteral("输出前缀和 m3u8 文件名")
                                               : QStringLiteral("输出前缀");
        findings.add(FindingKind::risky_names,
                     {},
                     QStringLiteral("%1含有空格或非 ASCII 字符（如 %2），有些播放器和服务器处理不了"
                                    "这样的名字；%3只用英文字母、数字、“_”和“-”就不会有这个问题。")
                         .arg(which, examples.join(QStringLiteral("、")), fix));
    }
    if (tally.checked == 0)
        return;
    // The extension comes from tally.first_ts_name alone and is compared case-sensitively: "a.ts"
    // passes, while "a.TS" is flagged and "a" is flagged as having no extension.
    const qsizetype dot = tally.first_ts_name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : tally.first_ts_name.mid(dot + 1);
    if (ext != QLatin1String("ts"))
        findings.add(FindingKind::not_ts_extension,
                     {},
                     ext.isEmpty() ? QStringLiteral("切片没有扩展名，内容是 MPEG-TS；有些播放器按"
                                                    "扩展名判断格式，扩展名请用 “ts”。")
                                   : QStringLiteral("切片的扩展名是 “.%1”，内容却是 MPEG-TS；有些"
                                                    "播放器按扩展名判断格式，扩展名请用 “ts”。")
                                         .arg(ext),
                     {{QStringLiteral("extension"), ext}});
}

// "检查：共 12 个切片（H.264 High 8 位 4:2:0 + AAC），总时长 ..."; empty when no segment was
// read at all.
QString
summary_line(const SegmentTally &tally, const StreamReadings &streams, const CheckedJob &job)
{
    QString summary;
    if (tally.checked > 0) {
        summary = QStringLiteral("检查：共 %1 个切片").arg(tally.checked);
        if (streams.video.codec != VideoCodec::none)
            summary += QStringLiteral("（%1）").arg(streams_text(streams.video, streams.audio));
        summary += QStringLiteral("，总时长 %1 秒，最长 %2 秒（目标 %3 秒），")
                       .arg(seconds_text(tally.total),
                            seconds_text(tally.longest),
                            target_text(job.target));
        // Three endings: every segment starts on a keyframe and decodes alone; all start on
        // keyframes but some cannot decode alone; or some do not start on a keyframe, counted by
        // not_key.
        if (tally.not_key == 0 && tally.dependent.isEmpty())
            summary += QStringLiteral("每片均以关键帧开头。");
        else if (tally.not_key == 0)
            summary += QStringLiteral("%1 个切片不能单独解码。").arg(tally.dependent.size());
        else
            summary += QStringLiteral("%1 个切片不是以关键帧开头。").arg(tally.not_key);
    }
    // The non-MPEG-TS count is appended, with the "检查：" opening only when nothing else was
    // written.
    if (tally.not_ts > 0)
        summary += QStringLiteral("%1%2 个切片不是 MPEG-TS 格式，未检查。")
                       .arg(summary.isEmpty() ? QStringLiteral("检查：") : QString())
                       .arg(tally.not_ts);
    return summary;
}

// What the check read of each segment, for the report.
QList<CheckedSegment> checked_segments(const SegmentReadings &read)
{
    QList<CheckedSegment> out;
    out.reserve(read.segments.size());
    // A segment without facts has no duration; one with facts but no readable duration gets 0.
    for (const SegmentReading &s : read.segments)
        out.append(
            {s.name,
             s.facts ? std::optional<double>(s.facts->duration().value_or(0)) : std::nullopt});
    return out;
}

CheckReport stopped(CheckReport report)
{
    // The findings and segments gathered so far stay; only the lines are replaced by one stopped
    // line.
    report.stopped = true;
    report.lines = QStringList{QStringLiteral("检查：已停止，切片已全部写好。")};
    return report;
}

} // namespace

QStringList CheckReport::worded_lines(AdviceWords words) const
{
    // A stopped report's lines are given as they are, without rewording.
    if (stopped)
        return lines;
    // The summary comes first, then each finding in the order the verdicts added it, worded with
    // words.
    QStringList out{summary};
    for (const Finding &f : findings)
        out << worded(f, words);
    return out;
}

QStringList CheckReport::warnings(AdviceWords words) const
{
    return problem_texts(findings, words);
}

QStringList check_output(const Dir &dir, const CheckedJob &job, const StopFlag *stop)
{
    // Only the lines are returned; the findings and readings are discarded.
    return check_job_output(dir, job, stop).lines;
}

CheckReport check_job_output(const Dir &dir, const CheckedJob &job, const StopFlag *stop)
{
    CheckReport report;
    Findings findings(report.findings);
    const SegmentReadings read = read_segments(dir, job.segments, stop);
    report.segments = checked_segments(read);
    StreamReadings streams = read_streams(read);
    report.video = streams.video;
    report.audio = streams.audio;
    // The per-segment verdicts run before the stop check, so even a stopped report carries them.
    segment_verdicts(read, job, findings);
    if (read.stopped)
        return stopped(std::move(report));
    // ffmpeg writes AV1 and VP9 into MPEG-TS as a private stream that names nothing.
    name_unnamed_video(streams, job.source_video_codec);
    // report.audio is taken again after name_unnamed_video, while report.video keeps what
    // read_streams gave.
    report.audio = streams.audio;
    const SegmentTally tally = tally_segments(read);
    // Needs the naming done above, which fills the unnamed video this verdict reports.
    unnamed_video_verdict(streams, job, findings);
    decoding_verdicts(tally, job, findings);
    stream_verdicts(streams, tally, job, findings);
    if (job.make_m3u8) {
        // One set of bounds serves both the read and the texts that quote its limits.
        const PlaylistBounds bounds;
        const auto pl = read_playlist(dir, job.playlist, bounds, stop);
        // A stop during the playlist read ends the check here. A playlist that gave no value only
        // skips its verdicts.
        if (stop && stop->is_set())
            return stopped(std::move(report));
        if (pl)
            playlist_verdicts(*pl, bounds, read, job, findings);
    }
    duration_verdict(tally, job, findings);
    name_verdicts(tally, job, findings);
    // Runs after every verdict, since the segment and playlist verdicts both add through add_for.
    findings.count_the_rest();
    report.summary = summary_line(tally, streams, job);
    // The lines are worded with worded_lines' default words; a front end can word them again from
    // the findings.
    report.lines = report.worded_lines();
    return report;
}

} // namespace slicer
