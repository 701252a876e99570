/*
 * Reads and rewrites M3U/HLS playlists. PlaylistParser takes one line at a time, gathering the
 * header flag, target duration, end-list and master flags, and entries that pair each URI with its
 * decoded file name and the EXTINF duration before it. PlaylistReader feeds it bytes piece by
 * piece under PlaylistBounds, counting lines that are too long instead of parsing them and
 * stopping at the entry limit. parse_playlist parses whole text, and rewrite_playlist_text swaps
 * entry names through a mapping while copying every other line as it is.
 */
#include "slicing/media/playlist.h"

#include "slicing/media/numbers.h"

#include <QUrl>

#include <algorithm>

namespace slicer {

namespace {

bool misread_in_uri(QChar c)
{
    // Control characters, the URI escape, fragment, query and scheme marks, and backslash.
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7f && u < 0xa0) || u == '%' || u == '#' || u == '?' || u == ':'
           || u == '\\';
}

bool needs_encoding(const QString &name)
{
    if (name.isEmpty())
        return false;
    // Edge spaces would be lost where a line is read trimmed, as in the second lookup of
    // rewrite_playlist_text.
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

} // namespace

QString playlist_uri(const QString &file_name)
{
    if (!needs_encoding(file_name))
        return file_name;
    // Only names that need it are encoded, so "a b.ts" stays as is while "a b#1.ts" becomes
    // "a%20b%231.ts"; besides unreserved characters, the listed sub-delimiters and '@' are kept,
    // and '/' is escaped.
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
        // A '%' without two hex digits after it, such as "%zz" or a trailing "%4", is kept
        // literally.
        if (utf8[i] == '%' && i + 2 < utf8.size()) {
            const int hi = hex_value(utf8[i + 1]);
            const int lo = hex_value(utf8[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // Bytes are gathered before decoding so that "%C3%A9" joins into one character, é.
                bytes.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.append(utf8[i]);
    }
    return QString::fromUtf8(bytes);
}

bool PlaylistParser::is_entry(QStringView line)
{
    return !line.startsWith(u'#') && !is_blank(line);
}

void PlaylistParser::line(QStringView line)
{
    if (is_blank(line))
        return;
    // Only the first non-blank line decides whether the playlist has its header.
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
            // "#EXTINF:4.5,title" gives 4.5; an unreadable value gives -1. The duration waits for
            // the next entry line and is reset after it, so an entry with no EXTINF before it gets
            // -1.
            m_pending = parse_number(value).value_or(-1);
        } else if (tag.startsWith(QLatin1String("#EXT-X-TARGETDURATION:"))) {
            m_pl.target_duration = parse_number(tag.mid(22));
        } else if (tag == QLatin1String("#EXT-X-ENDLIST")) {
            m_pl.endlist = true;
        } else if (tag.startsWith(QLatin1String("#EXT-X-STREAM-INF:"))) {
            m_pl.master = true;
        }
    } else {
        // The URI is kept untrimmed; only the decoded name is used for lookups.
        QString uri = line.toString();
        // Most names have no escapes: the two strings share their text.
        QString name = uri.contains(u'%') ? file_name_from_uri(uri) : uri;
        m_pl.entries.append({std::move(uri), std::move(name), m_pending});
        m_pending = -1;
    }
}

PlaylistReader::PlaylistReader(const PlaylistBounds &bounds, qint64 total_bytes)
    : m_bounds(bounds)
    , m_total(total_bytes)
{
}

// Ends the line before `at`; false when the bounds leave it unread, with the read over.
bool PlaylistReader::end_line(qint64 at)
{
    Playlist &pl = m_parser.playlist();
    // An over-long line is counted but never parsed, even if it would have been an entry.
    if (m_too_long) {
        ++pl.long_lines;
    } else {
        const QString text = QString::fromUtf8(m_line);
        // Hitting the entry limit leaves this entry unread: with the limit 2, a third entry
        // starting at byte 100 of 150 gives unread_bytes 50.
        if (PlaylistParser::is_entry(text) && pl.entries.size() >= m_bounds.entries) {
            pl.unread_bytes = m_total - m_line_start;
            return false;
        }
        m_parser.line(text);
    }
    m_line.clear();
    m_too_long = false;
    m_line_start = at + 1;
    return true;
}

bool PlaylistReader::read(QByteArrayView piece)
{
    const char *const begin = piece.data();
    const char *const end = begin + piece.size();
    const char *from = begin;
    while (from < end) {
        const char *stop_at
            = std::find_if(from, end, [](char c) { return c == '\n' || c == '\r'; });
        if (!m_too_long) {
            // The length is checked before appending, so m_line never grows past line_bytes; the
            // rest of an over-long line is dropped up to its end.
            if (m_line.size() + (stop_at - from) > m_bounds.line_bytes) {
                m_too_long = true;
                m_line.clear();
            } else {
                m_line.append(from, stop_at - from);
            }
        }
        // A line cut by the end of the piece stays in m_line until a later piece or finish ends
        // it.
        if (stop_at == end)
            break;
        // CR LF ends the line and leaves a blank one, which counts for nothing.
        if (!end_line(m_offset + (stop_at - begin)))
            return false;
        from = stop_at + 1;
    }
    // m_offset is where the next piece begins in the whole input, which end_line needs for its
    // positions.
    m_offset += piece.size();
    return true;
}

Playlist PlaylistReader::cut()
{
    // Everything from the start of the current line counts as unread, including any part of it
    // already held.
    m_parser.playlist().unread_bytes = m_total - m_line_start;
    return take();
}

Playlist PlaylistReader::finish()
{
    // A last line with no terminator is ended here.
    if (!m_line.isEmpty() || m_too_long)
        end_line(m_offset);
    return take();
}

Playlist parse_playlist(QStringView text)
{
    PlaylistParser parser;
    // ffmpeg's playlists give each segment a tag line and a name line.
    parser.playlist().entries.reserve(text.count(u'\n') / 2 + 1);
    for_each_line(text, [&](QStringView line, QStringView) { parser.line(line); });
    return std::move(parser.playlist());
}

QString rewrite_playlist_text(QStringView text, const NameMapping &mapping, bool platform_line_ends)
{
#ifdef Q_OS_WIN
    const QStringView platform_end = u"\r\n";
#else
    const QStringView platform_end = u"\n";
#endif
    QString out;
    // The extra eighth leaves room for replaced names that come out longer.
    out.reserve(text.size() + text.size() / 8);
    for_each_line(text, [&](QStringView line, QStringView end) {
        const QStringView line_end = platform_line_ends ? platform_end : end;
        if (!line.startsWith(u'#') && !is_blank(line)) {
            // The name is looked up first as written, then trimmed.
            auto hit = mapping.find(file_name_from_uri(line));
            if (hit == mapping.end())
                hit = mapping.find(file_name_from_uri(line.trimmed()));
            if (hit != mapping.end()) {
                out += playlist_uri(hit->second);
                // A replaced entry always gets a line end, even as the last line of text that had
                // none.
                out += line_end;
                return;
            }
        }
        out += line;
        // Other lines keep their text, and a last line without a terminator stays without one.
        out += end.isEmpty() ? QStringView() : line_end;
    });
    return out;
}

} // namespace slicer
