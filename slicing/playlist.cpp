/*
 * Reads and writes the playlists ffmpeg makes. parse_playlist walks the text line by line through
 * for_each_line, gathering tags and, for each segment, its URI, its decoded file name and its
 * #EXTINF duration. read_playlist feeds it a file through a folder handle, and
 * rewrite_playlist_text maps segment names to new ones while keeping the tags and, unless asked
 * otherwise, each line's own ending. playlist_uri and file_name_from_uri are the two directions of
 * the percent-encoding used for names. files_played_by follows a playlist's local entries into
 * nested playlists up to two levels down, and input_files gathers the FileIds of an input and of
 * what it plays.
 */
#include "slicing/playlist.h"

#include "slicing/numbers.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace slicer {

namespace {

bool misread_in_uri(QChar c)
{
    // The characters that force a name to be percent-encoded: C0 and C1 controls, DEL, and "%",
    // "#", "?", ":" and "\".
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7f && u < 0xa0) || u == '%' || u == '#' || u == '?' || u == ':'
           || u == '\\';
}

bool needs_encoding(const QString &name)
{
    if (name.isEmpty())
        return false;
    // Leading or trailing whitespace also forces encoding, since it would be lost wherever a line
    // is trimmed.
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
        // A line ends at "\n", at "\r", or at "\r\n", which counts as one end of two characters. A
        // last line with no end gets an empty end, and text that finishes with an end yields no
        // extra empty line.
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

void add_played_files(const QString &path, int depth, QStringList &files)
{
    const QFileInfo info(path);
    const auto dir = Dir::open(info.absolutePath());
    if (!dir)
        return;
    Opened o = dir->open_read(info.fileName());
    if (o.fault != OpenFault::none)
        return;
    // Only a playlist plays other files; a video's bytes are not read past the first line.
    const QByteArray head = o.file.read_at(0, 16);
    // Recognised only as UTF-8 text, with or without a BOM.
    if (!head.startsWith("#EXTM3U") && !head.startsWith("\xEF\xBB\xBF#EXTM3U"))
        return;
    const auto data = o.file.read_all(playlist_limit);
    // When read_all gives nothing, such as for a file over playlist_limit, no entries are added.
    if (!data)
        return;
    const Playlist pl = parse_playlist(QString::fromUtf8(*data));
    const QDir base(info.absolutePath());
    for (const PlaylistEntry &e : pl.entries) {
        // URLs are skipped. Every other entry is resolved against the playlist's own folder and
        // added even when no such file exists.
        if (is_url(e.uri))
            continue;
        const QString listed = base.filePath(e.name);
        files.append(listed);
        // Nested playlists are followed only to depth 2 and only when the name ends in ".m3u8",
        // which bounds the recursion even when playlists list each other.
        if (depth < 2 && e.name.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive))
            add_played_files(listed, depth + 1, files);
    }
}

} // namespace

QString playlist_uri(const QString &file_name)
{
    if (!needs_encoding(file_name))
        return file_name;
    // The listed sub-delimiters stay as they are, and every other character outside the unreserved
    // set is encoded, including spaces and all non-ASCII bytes: "a#1.ts" becomes "a%231.ts". A
    // name that needs no encoding passes through unchanged.
    return QString::fromLatin1(QUrl::toPercentEncoding(file_name, "!$&'()*+,;=@"));
}

QString file_name_from_uri(QStringView uri)
{
    if (!uri.contains(u'%'))
        return uri.toString();
    QByteArray bytes;
    bytes.reserve(uri.size());
    const QByteArray utf8 = uri.toUtf8();
    // Works on the UTF-8 bytes, so a character written as several %XX triplets is rebuilt before
    // the final conversion; a "%" not followed by two hex digits is kept as it is.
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
    Playlist pl;
    // ffmpeg's playlists give each segment a tag line and a name line.
    pl.entries.reserve(text.count(u'\n') / 2 + 1);
    // The #EXTINF value waits in pending for the next name line, with -1 meaning none. A name with
    // no #EXTINF before it, or one whose number fails to parse, gets -1.
    double pending = -1;
    bool first = true;
    for_each_line(text, [&](QStringView line, QStringView) {
        if (is_blank(line))
            return;
        if (first) {
            first = false;
            // header is set from the first non-blank line only.
            pl.header = line.trimmed() == QLatin1String("#EXTM3U");
        }
        if (line.startsWith(u'#')) {
            const QStringView tag = line.trimmed();
            if (tag.startsWith(QLatin1String("#EXTINF:"))) {
                QStringView value = tag.mid(8);
                // The title after the comma is dropped: "#EXTINF:3.2,intro" gives 3.2.
                if (const qsizetype comma = value.indexOf(u','); comma >= 0)
                    value = value.left(comma);
                pending = parse_number(value).value_or(-1);
            } else if (tag.startsWith(QLatin1String("#EXT-X-TARGETDURATION:"))) {
                // A value that does not parse leaves target_duration empty.
                pl.target_duration = parse_number(tag.mid(22));
            } else if (tag == QLatin1String("#EXT-X-ENDLIST")) {
                pl.endlist = true;
            }
        } else {
            // Any line that is not blank and not a tag is an entry, kept both as written and as
            // its decoded name.
            pl.entries.append({line.toString(), file_name_from_uri(line), pending});
            pending = -1;
        }
    });
    return pl;
}

std::optional<Playlist> read_playlist(const Dir &dir, const QString &name)
{
    const Opened o = dir.open_read(name);
    // Nothing when the file cannot be opened or cannot be read within playlist_limit.
    if (o.fault != OpenFault::none)
        return std::nullopt;
    const auto bytes = o.file.read_all(playlist_limit);
    if (!bytes)
        return std::nullopt;
    return parse_playlist(QString::fromUtf8(*bytes));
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
        // With platform_line_ends, each line that had an end gets the platform's own end, CRLF on
        // Windows and LF elsewhere. An unmapped last line with no end stays without one, while a
        // mapped line always gains one.
        const QStringView line_end = platform_line_ends ? platform_end : end;
        if (!line.startsWith(u'#') && !is_blank(line)) {
            // Looks the line up as written first and then trimmed, so a name with its own edge
            // spaces matches before a line padded with stray spaces does.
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

QStringList files_played_by(const QString &path)
{
    QStringList files;
    add_played_files(path, 0, files);
    return files;
}

FileSet input_files(const QString &input)
{
    FileSet set;
    if (const auto id = file_id(input))
        set.insert(*id);
    // Entries whose identity cannot be read are left out, so the set holds only files that exist.
    for (const QString &file : files_played_by(input))
        if (const auto id = file_id(file))
            set.insert(*id);
    return set;
}

} // namespace slicer
