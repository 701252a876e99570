#include "slicing/media/playlist.h"

#include "slicing/stop_flag.h"
#include "slicing/media/numbers.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace slicer {

namespace {

bool misread_in_uri(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7f && u < 0xa0) || u == '%' || u == '#' || u == '?' || u == ':'
           || u == '\\';
}

bool needs_encoding(const QString &name)
{
    if (name.isEmpty())
        return false;
    if (name.front().isSpace() || name.back().isSpace())
        return true;
    for (QChar c : name)
        if (misread_in_uri(c))
            return true;
    return false;
}

int hex_value(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_blank(QStringView line)
{
    for (QChar c : line)
        if (!c.isSpace())
            return false;
    return true;
}

// Calls `line(text, end)` for each line: its text without the end, and the end itself.
template<typename Each> void for_each_line(QStringView text, Each line)
{
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        qsizetype next = end;
        if (next < text.size())
            next
                += text[next] == u'\r' && next + 1 < text.size() && text[next + 1] == u'\n' ? 2 : 1;
        line(text.mid(pos, end - pos), text.mid(end, next - end));
        pos = next;
    }
}

bool is_url(QStringView uri)
{
    const qsizetype colon = uri.indexOf(u':');
    if (colon <= 1) // none, or a drive letter
        return false;
    for (QChar c : uri.left(colon))
        if (!(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.'))
            return false;
    return true;
}

// Reads lines into a playlist one at a time.
class PlaylistParser
{
public:
    // Whether `line` names a segment: neither a tag nor blank.
    static bool is_entry(QStringView line) { return !line.startsWith(u'#') && !is_blank(line); }

    void line(QStringView line)
    {
        if (is_blank(line))
            return;
        if (m_first) {
            m_first = false;
            m_pl.header = line.trimmed() == QLatin1String("#EXTM3U");
        }
        if (line.startsWith(u'#')) {
            const QStringView tag = line.trimmed();
            if (tag.startsWith(QLatin1String("#EXTINF:"))) {
                QStringView value = tag.mid(8);
                if (const qsizetype comma = value.indexOf(u','); comma >= 0)
                    value = value.left(comma);
                m_pending = parse_number(value).value_or(-1);
            } else if (tag.startsWith(QLatin1String("#EXT-X-TARGETDURATION:"))) {
                m_pl.target_duration = parse_number(tag.mid(22));
            } else if (tag == QLatin1String("#EXT-X-ENDLIST")) {
                m_pl.endlist = true;
            } else if (tag.startsWith(QLatin1String("#EXT-X-STREAM-INF:"))) {
                m_pl.master = true;
            }
        } else {
            QString uri = line.toString();
            // Most names have no escapes: the two strings share their text.
            QString name = uri.contains(u'%') ? file_name_from_uri(uri) : uri;
            m_pl.entries.append({std::move(uri), std::move(name), m_pending});
            m_pending = -1;
        }
    }

    Playlist &playlist() { return m_pl; }

private:
    Playlist m_pl;
    double m_pending = -1;
    bool m_first = true;
};

bool is_playlist_head(const QByteArray &head)
{
    return head.startsWith("#EXTM3U") || head.startsWith("\xEF\xBB\xBF#EXTM3U");
}

// The files seen so far, by identity, so that a playlist that names itself, or two that name
// each other, are read once.
struct PlayedWalk
{
    FileSet seen;
    PlayedFiles found;
};

void add_played_files(const QString &path, int depth, PlayedWalk &walk)
{
    const QFileInfo info(path);
    const auto dir = Dir::open(info.absolutePath());
    if (!dir)
        return;
    const Entry e = dir->entry(info.fileName());
    if (e.kind != EntryKind::regular || !walk.seen.insert(e.id).second)
        return;
    Opened o = dir->open_read(info.fileName());
    if (o.fault != OpenFault::none)
        return;
    // Only a playlist plays other files; a video's bytes are not read past the first line.
    if (!is_playlist_head(o.file.read_at(0, 16)))
        return;
    PlaylistBounds bounds;
    bounds.entries = most_played_files - walk.found.files.size() + 1;
    const auto pl = read_playlist(o.file, bounds);
    if (!pl)
        return;
    if (!pl->whole())
        walk.found.whole = false;
    const QDir base(info.absolutePath());
    for (const PlaylistEntry &entry : pl->entries) {
        if (!walk.found.whole)
            return;
        if (is_url(entry.uri))
            continue;
        if (walk.found.files.size() == most_played_files) {
            walk.found.whole = false;
            return;
        }
        const QString listed = base.filePath(entry.name);
        walk.found.files.append(listed);
        if (depth < 2 && entry.name.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive))
            add_played_files(listed, depth + 1, walk);
    }
}

} // namespace

QString playlist_uri(const QString &file_name)
{
    if (!needs_encoding(file_name))
        return file_name;
    return QString::fromLatin1(QUrl::toPercentEncoding(file_name, "!$&'()*+,;=@"));
}

QString file_name_from_uri(QStringView uri)
{
    if (!uri.contains(u'%'))
        return uri.toString();
    QByteArray bytes;
    bytes.reserve(uri.size());
    const QByteArray utf8 = uri.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '%' && i + 2 < utf8.size()) {
            const int hi = hex_value(utf8[i + 1]);
            const int lo = hex_value(utf8[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.append(utf8[i]);
    }
    return QString::fromUtf8(bytes);
}

Playlist parse_playlist(QStringView text)
{
    PlaylistParser parser;
    // ffmpeg's playlists give each segment a tag line and a name line.
    parser.playlist().entries.reserve(text.count(u'\n') / 2 + 1);
    for_each_line(text, [&](QStringView line, QStringView) { parser.line(line); });
    return std::move(parser.playlist());
}

std::optional<Playlist>
read_playlist(const ReadFile &file, const PlaylistBounds &bounds, const StopFlag *stop)
{
    PlaylistParser parser;
    Playlist &pl = parser.playlist();
    constexpr qint64 piece = 256 * 1024;
    // The bytes of the line being read so far; its start in the file, for what is left unread.
    QByteArray line;
    qint64 line_start = 0;
    bool too_long = false;
    // Ends the line before `at`; false when the bounds leave it unread, with the read over.
    const auto end_line = [&](qint64 at) {
        if (too_long) {
            ++pl.long_lines;
        } else {
            const QString text = QString::fromUtf8(line);
            if (PlaylistParser::is_entry(text) && pl.entries.size() >= bounds.entries) {
                pl.unread_bytes = file.size() - line_start;
                return false;
            }
            parser.line(text);
        }
        line.clear();
        too_long = false;
        line_start = at + 1;
        return true;
    };
    qint64 offset = 0;
    while (offset < file.size()) {
        if (offset >= bounds.bytes || (stop && stop->is_set())) {
            pl.unread_bytes = file.size() - line_start;
            return std::move(pl);
        }
        bool ok = false;
        const QByteArray bytes = file.read_at(offset, std::min(piece, bounds.bytes - offset), &ok);
        if (!ok)
            return std::nullopt;
        if (bytes.isEmpty())
            break;
        const char *const begin = bytes.constData();
        const char *const end = begin + bytes.size();
        const char *from = begin;
        while (from < end) {
            const char *stop_at
                = std::find_if(from, end, [](char c) { return c == '\n' || c == '\r'; });
            if (!too_long) {
                if (line.size() + (stop_at - from) > bounds.line_bytes) {
                    too_long = true;
                    line.clear();
                } else {
                    line.append(from, stop_at - from);
                }
            }
            if (stop_at == end)
                break;
            // CR LF ends the line and leaves a blank one, which counts for nothing.
            if (!end_line(offset + (stop_at - begin)))
                return std::move(pl);
            from = stop_at + 1;
        }
        offset += bytes.size();
    }
    if (!line.isEmpty() || too_long)
        if (!end_line(offset))
            return std::move(pl);
    return std::move(pl);
}

std::optional<Playlist> read_playlist(const Dir &dir,
                                      const QString &name,
                                      const PlaylistBounds &bounds,
                                      const StopFlag *stop)
{
    const Opened o = dir.open_read(name);
    if (o.fault != OpenFault::none)
        return std::nullopt;
    return read_playlist(o.file, bounds, stop);
}

QString rewrite_playlist_text(QStringView text, const NameMapping &mapping, bool platform_line_ends)
{
#ifdef Q_OS_WIN
    const QStringView platform_end = u"\r\n";
#else
    const QStringView platform_end = u"\n";
#endif
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for_each_line(text, [&](QStringView line, QStringView end) {
        const QStringView line_end = platform_line_ends ? platform_end : end;
        if (!line.startsWith(u'#') && !is_blank(line)) {
            auto hit = mapping.find(file_name_from_uri(line));
            if (hit == mapping.end())
                hit = mapping.find(file_name_from_uri(line.trimmed()));
            if (hit != mapping.end()) {
                out += playlist_uri(hit->second);
                out += line_end;
                return;
            }
        }
        out += line;
        out += end.isEmpty() ? QStringView() : line_end;
    });
    return out;
}

PlayedFiles files_played_by(const QString &path)
{
    PlayedWalk walk;
    add_played_files(path, 0, walk);
    return std::move(walk.found);
}

FileSet input_files(const QString &input, bool *whole)
{
    FileSet set;
    if (const auto id = file_id(input))
        set.insert(*id);
    const PlayedFiles played = files_played_by(input);
    for (const QString &file : played.files)
        if (const auto id = file_id(file))
            set.insert(*id);
    if (whole)
        *whole = played.whole;
    return set;
}

} // namespace slicer
