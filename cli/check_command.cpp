/*
 * Checks an HLS output that already exists on disk. find_vod turns the given path into an opened
 * folder and a Media: the named playlist, the folder's only .m3u8, or, without one, its .ts files.
 * read_media parses a playlist and keeps only entries that lie beside it. check_media runs
 * check_job_output on that Media and turns the report into lines and an exit code. run_check
 * drives these steps: a refusal gives 2, and a master playlist is checked variant by variant,
 * keeping the worst code; with --json every path ends in a document.
 */
#include "cli/check_command.h"

#include "cli/cli_texts.h"
#include "cli/console.h"
#include "cli/json_report.h"
#include "slicing/files/safe_files.h"
#include "slicing/job/output_check.h"
#include "slicing/job/playlist_files.h"
#include "slicing/job/settings_validation.h"
#include "slicing/media/numbers.h"
#include "slicing/media/playlist.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace slicer::cli {

namespace {

// What one playlist, or a folder without one, gives to check, or why there is nothing.
struct Media
{
    std::optional<QString> playlist;
    QStringList segments;
    // Set only from a positive target duration in the playlist; empty for a folder checked without
    // one.
    std::optional<double> target;
    // Playlist lines the check cannot follow.
    QList<Finding> unfollowed;
    // Non-empty means there is nothing to check; run_check refuses with it.
    QString error;
    // A master playlist lists variant playlists, which are checked one by one.
    bool master = false;
    QStringList variants;
};

// The folder to check in, and what is in it.
struct Vod
{
    // Empty when the path does not exist or its folder cannot be opened, and then media.error says
    // which.
    std::optional<Dir> dir;
    Media media;
};

// The suffix match ignores case, but the sort does not, so "B.ts" comes before "a.ts".
QStringList regular_files_ending(const QList<Dir::Listed> &listed, QLatin1String suffix)
{
    QStringList names;
    for (const Dir::Listed &entry : listed)
        if (entry.kind == EntryKind::regular && entry.name.endsWith(suffix, Qt::CaseInsensitive))
            names << entry.name;
    names.sort();
    return names;
}

// The playlist `name` in `dir`. Only files beside it are followed; a line that leaves the
// folder is said once, with how many more do.
Media read_media(const Dir &dir, const QString &name)
{
    Media media;
    media.playlist = name;
    const auto playlist = read_playlist(dir, name);
    const QString shown = QDir::toNativeSeparators(dir.path_of(name));
    if (!playlist) {
        media.error = QStringLiteral("无法读取播放列表 %1。").arg(shown);
        return media;
    }
    if (!playlist->header) {
        media.error = QStringLiteral("%1 不是 m3u8 播放列表：它不以 #EXTM3U 开头。").arg(shown);
        return media;
    }
    media.master = playlist->master;
    // Counts entries that are not plain names. Only the first becomes a finding: three such lines
    // give one finding, with "more" = 2 and a sentence naming 2 more.
    qsizetype outside = 0;
    for (const PlaylistEntry &entry : playlist->entries) {
        if (plain_name(entry.name))
            (media.master ? media.variants : media.segments) << entry.name;
        else if (outside++ == 0)
            media.unfollowed.append(
                {FindingKind::unfollowed_entry,
                 Severity::problem,
                 {entry.uri},
                 {},
                 (media.master
                      ? QStringLiteral("主播放列表中的 %1 不在它所在的目录里，没有检查。")
                      : QStringLiteral("播放列表中的 %1 不在播放列表所在的目录里，没有检查。"))
                     .arg(entry.uri)});
    }
    if (outside > 1) {
        Finding &first = media.unfollowed.back();
        first.facts.insert(QStringLiteral("more"), outside - 1);
        // The English locale formats the count the same whatever the system locale, so 1234 reads
        // "1,234".
        first.text += QStringLiteral("另有 %1 行也不在这个目录里，没有检查。")
                          .arg(QLocale(QLocale::English).toString(outside - 1));
    }
    // A media playlist whose entries all lie outside already has a finding, so it is not an error;
    // it goes on to the check with no segments.
    if (media.master && media.variants.isEmpty())
        media.error
            = QStringLiteral("主播放列表 %1 中没有与它在同一目录里的变体播放列表。").arg(shown);
    else if (!media.master && media.segments.isEmpty() && media.unfollowed.isEmpty())
        media.error = QStringLiteral("播放列表 %1 中没有切片。").arg(shown);
    // ffmpeg writes 0 for segments shorter than half a second; that holds them to nothing.
    if (playlist->target_duration && *playlist->target_duration > 0)
        media.target = playlist->target_duration;
    return media;
}

Vod find_vod(const QString &path)
{
    Vod vod;
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(QDir::fromNativeSeparators(path));
    if (!info.exists()) {
        vod.media.error = QStringLiteral("找不到 %1。").arg(shown);
        return vod;
    }
    int code = 0;
    // A file path opens its parent folder and reads that file as the playlist; a folder path opens
    // the folder itself.
    vod.dir = Dir::open(info.isDir() ? info.absoluteFilePath() : info.absolutePath(), &code);
    if (!vod.dir) {
        vod.media.error = QStringLiteral("无法打开目录 %1：%2")
                              .arg(QDir::toNativeSeparators(info.isDir() ? info.absoluteFilePath()
                                                                         : info.absolutePath()),
                                   error_text(code));
        return vod;
    }
    if (!info.isDir()) {
        vod.media = read_media(*vod.dir, info.fileName());
        return vod;
    }
    const auto listed = vod.dir->list_kinds(&code);
    if (!listed) {
        vod.media.error = QStringLiteral("无法读取目录 %1：%2").arg(shown, error_text(code));
        return vod;
    }
    const QStringList playlists = regular_files_ending(*listed, QLatin1String(".m3u8"));
    // With several playlists none is chosen; the user must name one.
    if (playlists.size() > 1) {
        vod.media.error
            = QStringLiteral("目录 %1 中有 %2 个 m3u8 播放列表（%3），请给出要检查的那一个。")
                  .arg(shown)
                  .arg(playlists.size())
                  .arg(playlists.join(QStringLiteral("、")));
        return vod;
    }
    // Without a playlist the .ts files themselves are checked, and media.playlist stays empty, so
    // the check expects no playlist.
    if (playlists.isEmpty()) {
        vod.media.segments = regular_files_ending(*listed, QLatin1String(".ts"));
        if (vod.media.segments.isEmpty())
            vod.media.error
                = QStringLiteral("目录 %1 中既没有 m3u8 播放列表，也没有 .ts 切片。").arg(shown);
        return vod;
    }
    vod.media = read_media(*vod.dir, playlists.front());
    return vod;
}

// Segments whose length could be read, that is, the ones the check read as MPEG-TS.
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
    // This is the upper median: for 2.0, 6.0, 6.1, 9.0, index 2 gives 6.1. It is called only when
    // readable() > 0, so lengths is never empty.
    const double median = lengths[lengths.size() / 2];
    // Rounded to a tenth, with a floor of 0.1, so the target is never zero.
    return std::max(std::round(median * 10) / 10, 0.1);
}

} // namespace

// The check of one media playlist (or of a folder's segments): its lines, and 0, 1 or 2.
int check_media(const Dir &dir,
                const Media &media,
                std::optional<double> target,
                QStringList &lines,
                CheckReport &report)
{
    // A length given with the command wins over the playlist's target duration.
    if (!target)
        target = media.target;
    const auto check = [&](double t) {
        return check_job_output(dir,
                                {.segments = media.segments,
                                 .make_m3u8 = media.playlist.has_value(),
                                 .playlist = media.playlist.value_or(QString()),
                                 .target = t,
                                 // Nothing is known of how it was cut, and the window's advice
                                 // on copy mode would be a guess.
                                 .strict = true,
                                 .input_duration = std::nullopt,
                                 .source_video_codec = {}});
    };
    if (target) {
        report = check(*target);
    } else {
        // With no target known, a first pass with an infinite target only reads lengths. A second
        // pass then holds the segments to their median: lengths 10.0, 10.0, 4.2 give a target of
        // 10.0. When nothing is readable, the first report stands.
        report = check(std::numeric_limits<double>::infinity());
        if (readable(report) > 0)
            report = check(median_length(report));
    }
    // Playlist lines the check could not follow come first, in the lines and in the report.
    report.findings = media.unfollowed + report.findings;
    QStringList worded = report.worded_lines(cli_texts::advice);
    // Blank lines from the worded report are dropped, so the lines are said back to back.
    worded.removeAll(QString());
    lines << worded;
    if (readable(report) == 0) {
        lines << cli_texts::error_line(QStringLiteral("没有一个切片能作为 MPEG-TS 读出来。"));
        return 2;
    }
    // A segment that could not be read gives 1 even when there are no warnings.
    return report.warnings().isEmpty() && readable(report) == report.segments.size() ? 0 : 1;
}

int run_check(const CheckRequest &request, Console &console)
{
    // With --json a refusal is a document too, so that a collector hears of every run.
    const auto refused = [&](const QString &why) {
        console.say(cli_texts::error_line(why));
        // A refusal returns 2 either way; with --json it also writes a document with no playlist.
        return request.json ? write_document(console, check_document(std::nullopt, {}, why), 2) : 2;
    };
    std::optional<double> target;
    if (request.seconds) {
        target = parse_number(*request.seconds);
        // Rejects a length that does not parse, NaN, infinity, zero and negatives.
        if (!target || !std::isfinite(*target) || *target <= 0)
            return refused(form_messages::bad_duration());
    }
    const Vod vod = find_vod(request.path);
    if (!vod.media.error.isEmpty())
        return refused(vod.media.error);
    // vod.dir is set on every find_vod path that leaves error empty, so the dereferences below
    // hold.
    if (!vod.media.master) {
        QStringList lines;
        CheckReport report;
        const int code = check_media(*vod.dir, vod.media, target, lines, report);
        console.say(lines);
        return request.json
                   ? write_document(console, check_document(vod.media.playlist, report), code)
                   : code;
    }
    // A master playlist: each variant it lists beside it, as a playlist of its own.
    QStringList head{QStringLiteral("检查：%1 是主播放列表，列出 %2 个变体播放列表，逐个检查。")
                         .arg(*vod.media.playlist)
                         .arg(vod.media.variants.size())};
    for (const Finding &finding : vod.media.unfollowed)
        head << worded(finding, cli_texts::advice);
    console.say(head);
    // Starts at 1 when the master playlist had entries outside its folder.
    int worst = vod.media.unfollowed.isEmpty() ? 0 : 1;
    QList<std::pair<QString, CheckReport>> reports;
    for (const QString &variant : vod.media.variants) {
        QStringList lines{QStringLiteral("变体播放列表 %1：").arg(variant)};
        CheckReport report;
        const Media media = read_media(*vod.dir, variant);
        // Stays 2 for a nested master playlist or a variant that cannot be read, which makes the
        // run's code 2.
        int code = 2;
        if (media.master)
            lines << cli_texts::error_line(
                QStringLiteral("%1 也是主播放列表，没有检查。").arg(variant));
        else if (!media.error.isEmpty())
            lines << cli_texts::error_line(media.error);
        else
            code = check_media(*vod.dir, media, target, lines, report);
        worst = std::max(worst, code);
        console.say(lines);
        // A variant that was never checked still gets an entry, with an empty report.
        reports.append({variant, report});
    }
    return request.json
               ? write_document(console, master_check_document(*vod.media.playlist, reports), worst)
               : worst;
}

} // namespace slicer::cli
