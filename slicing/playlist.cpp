#include "slicing/playlist.h"

#include "slicing/numbers.h"

#include <QFile>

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

bool bare_in_path_segment(char c)
{
    // RFC 3986 unreserved characters, sub-delimiters and "@".
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || QByteArrayView("-._~!$&'()*+,;=@").contains(c);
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

} // namespace

QString playlist_uri(const QString &file_name)
{
    if (!needs_encoding(file_name))
        return file_name;
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char c : file_name.toUtf8()) {
        if (bare_in_path_segment(c)) {
            out += QLatin1Char(c);
        } else {
            const auto b = uchar(c);
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 15]);
        }
    }
    return out;
}

QString file_name_from_uri(QStringView uri)
{
    if (!uri.contains(QLatin1Char('%')))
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
    Playlist pl;
    double pending = -1;
    bool first = true;
    qsizetype pos = 0;
    while (pos <= text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != QLatin1Char('\n')
               && text[end] != QLatin1Char('\r'))
            ++end;
        const QStringView line = text.mid(pos, end - pos).trimmed();
        if (end < text.size() && text[end] == QLatin1Char('\r') && end + 1 < text.size()
            && text[end + 1] == QLatin1Char('\n'))
            ++end;
        pos = end + 1;
        if (line.isEmpty()) {
            if (end >= text.size())
                break;
            continue;
        }
        if (first) {
            first = false;
            pl.header = line == QLatin1String("#EXTM3U");
        }
        if (line.startsWith(QLatin1Char('#'))) {
            if (line.startsWith(QLatin1String("#EXTINF:"))) {
                QStringView value = line.mid(8);
                if (const qsizetype comma = value.indexOf(QLatin1Char(',')); comma >= 0)
                    value = value.left(comma);
                pending = parse_number(value).value_or(-1);
            } else if (line.startsWith(QLatin1String("#EXT-X-TARGETDURATION:"))) {
                pl.target_duration = parse_number(line.mid(22));
            } else if (line == QLatin1String("#EXT-X-ENDLIST")) {
                pl.endlist = true;
            }
        } else {
            pl.entries.append({line.toString(), file_name_from_uri(line), pending});
            pending = -1;
        }
        if (end >= text.size())
            break;
    }
    return pl;
}

std::optional<Playlist> read_playlist(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFile::NoError)
        return std::nullopt;
    return parse_playlist(QString::fromUtf8(bytes));
}

} // namespace slicer
