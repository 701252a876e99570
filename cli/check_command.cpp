#include "cli/check_command.h"

#include "cli/cli_texts.h"
#include "cli/console.h"
#include "cli/json_report.h"
#include "slicing/numbers.h"
#include "slicing/output_check.h"
#include "slicing/playlist.h"
#include "slicing/safe_files.h"
#include "slicing/settings_validation.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace slicer::cli {

namespace {

// What there is to check, or why there is nothing.
struct Vod
{
    std::optional<Dir> dir;
    std::optional<QString> playlist;
    QStringList segments;
    std::optional<double> target;
    // Playlist lines the check cannot follow.
    QList<Finding> unfollowed;
    QString error;
};

QStringList regular_files_ending(const QList<Dir::Listed> &listed, QLatin1String suffix)
{
    QStringList names;
    for (const Dir::Listed &entry : listed)
        if (entry.kind == EntryKind::regular && entry.name.endsWith(suffix, Qt::CaseInsensitive))
            names << entry.name;
    names.sort();
    return names;
}

Vod find_vod(const QString &path)
{
    Vod vod;
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(QDir::fromNativeSeparators(path));
    if (!info.exists()) {
        vod.error = QStringLiteral("找不到 %1。").arg(shown);
        return vod;
    }
    int code = 0;
    vod.dir = Dir::open(info.isDir() ? info.absoluteFilePath() : info.absolutePath(), &code);
    if (!vod.dir) {
        vod.error = QStringLiteral("无法打开目录 %1：%2")
                        .arg(QDir::toNativeSeparators(info.isDir() ? info.absoluteFilePath()
                                                                   : info.absolutePath()),
                             error_text(code));
        return vod;
    }
    if (info.isDir()) {
        const auto listed = vod.dir->list_kinds(&code);
        if (!listed) {
            vod.error = QStringLiteral("无法读取目录 %1：%2").arg(shown, error_text(code));
            return vod;
        }
        const QStringList playlists = regular_files_ending(*listed, QLatin1String(".m3u8"));
        if (playlists.size() > 1) {
            vod.error
                = QStringLiteral("目录 %1 中有 %2 个 m3u8 播放列表（%3），请给出要检查的那一个。")
                      .arg(shown)
                      .arg(playlists.size())
                      .arg(playlists.join(QStringLiteral("、")));
            return vod;
        }
        if (playlists.isEmpty()) {
            vod.segments = regular_files_ending(*listed, QLatin1String(".ts"));
            if (vod.segments.isEmpty())
                vod.error = QStringLiteral("目录 %1 中既没有 m3u8 播放列表，也没有 .ts 切片。")
                                .arg(shown);
            return vod;
        }
        vod.playlist = playlists.front();
    } else {
        vod.playlist = info.fileName();
    }

    const auto playlist = read_playlist(*vod.dir, *vod.playlist);
    const QString playlist_shown = QDir::toNativeSeparators(vod.dir->path_of(*vod.playlist));
    if (!playlist) {
        vod.error = QStringLiteral("无法读取播放列表 %1。").arg(playlist_shown);
        return vod;
    }
    if (!playlist->header) {
        vod.error
            = QStringLiteral("%1 不是 m3u8 播放列表：它不以 #EXTM3U 开头。").arg(playlist_shown);
        return vod;
    }
    for (const PlaylistEntry &entry : playlist->entries) {
        if (plain_name(entry.name))
            vod.segments << entry.name;
        else
            vod.unfollowed.append(
                {FindingKind::unfollowed_entry,
                 Severity::problem,
                 {entry.uri},
                 {},
                 QStringLiteral("播放列表中的 %1 不在播放列表所在的目录里，没有检查。")
                     .arg(entry.uri)});
    }
    if (vod.segments.isEmpty() && vod.unfollowed.isEmpty())
        vod.error = QStringLiteral("播放列表 %1 中没有切片。").arg(playlist_shown);
    // ffmpeg writes 0 for segments shorter than half a second; that holds them to nothing.
    if (playlist->target_duration && *playlist->target_duration > 0)
        vod.target = playlist->target_duration;
    return vod;
}

qsizetype readable(const CheckReport &report)
{
    return std::count_if(report.segments.begin(), report.segments.end(), [](const auto &s) {
        return s.seconds.has_value();
    });
}

// What most segments last: the length they were most likely cut to.
double median_length(const CheckReport &report)
{
    std::vector<double> lengths;
    for (const CheckedSegment &s : report.segments)
        if (s.seconds)
            lengths.push_back(*s.seconds);
    std::sort(lengths.begin(), lengths.end());
    const double median = lengths[lengths.size() / 2];
    return std::max(std::round(median * 10) / 10, 0.1);
}

} // namespace

int run_check(const CheckRequest &request, Console &console)
{
    // With --json a refusal is a document too, so that a collector hears of every run.
    const auto refused = [&](const QString &why) {
        console.say(QStringLiteral("错误：") + why);
        return request.json ? write_document(console, check_document(std::nullopt, {}, why), 2) : 2;
    };
    std::optional<double> target;
    if (request.seconds) {
        target = parse_number(*request.seconds);
        if (!target || !std::isfinite(*target) || *target <= 0)
            return refused(form_messages::bad_duration());
    }
    Vod vod = find_vod(request.path);
    if (!vod.error.isEmpty())
        return refused(vod.error);
    if (!target)
        target = vod.target;
    const auto check = [&](double t) {
        return check_job_output(*vod.dir,
                                {.segments = vod.segments,
                                 .make_m3u8 = vod.playlist.has_value(),
                                 .playlist = vod.playlist.value_or(QString()),
                                 .target = t,
                                 // Nothing is known of how it was cut, and the window's advice
                                 // on copy mode would be a guess.
                                 .strict = true,
                                 .input_duration = std::nullopt,
                                 .source_video_codec = {}});
    };
    CheckReport report;
    if (target) {
        report = check(*target);
    } else {
        report = check(std::numeric_limits<double>::infinity());
        if (readable(report) > 0)
            report = check(median_length(report));
    }
    report.findings = vod.unfollowed + report.findings;
    QStringList lines = report.worded_lines(cli_texts::advice);
    lines.removeAll(QString());
    console.say(lines);
    const int code = readable(report) == 0 ? 2
                     : report.warnings().isEmpty() && readable(report) == report.segments.size()
                         ? 0
                         : 1;
    if (code == 2)
        console.say(QStringLiteral("错误：没有一个切片能作为 MPEG-TS 读出来。"));
    return request.json ? write_document(console, check_document(vod.playlist, report), code)
                        : code;
}

} // namespace slicer::cli
