/*
 * Builds and parses the zero-padded names ffmpeg gives segments under prefix_%05d.ext, decides
 * whether ffmpeg would take a user's name as a plain file, and checks that a name can be one file
 * in the output folder. segment_number accepts exactly what segment_file_name writes, so a staged
 * name maps back to its number for final_name. file_name_fault makes the checks common to every
 * system and leaves the rest to system_name_fault.
 */
#include "slicing/files/segment_names.h"

#include <QDir>
#include <QStringList>

namespace slicer {

namespace {

bool is_control(char16_t u)
{
    return u < 0x20 || u == 0x7f;
}

bool scheme_char(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+'
           || u == '-' || u == '.';
}

} // namespace

QString seg_pattern(const QString &prefix, const QString &ext)
{
    return prefix + QLatin1String("_%05d.") + ext;
}

QString segment_file_name(QStringView prefix, qulonglong n, QStringView ext)
{
    QString digits = QString::number(n);
    if (digits.size() < 5)
        digits.prepend(QString(5 - digits.size(), QLatin1Char('0')));
    QString name;
    name.reserve(prefix.size() + digits.size() + ext.size() + 2);
    name += prefix;
    name += QLatin1Char('_');
    name += digits;
    name += QLatin1Char('.');
    name += ext;
    return name;
}

std::optional<qulonglong>
segment_number(QStringView name, QStringView prefix, QStringView ext, Qt::CaseSensitivity cs)
{
    // head is the prefix plus '_', tail the '.' plus ext. With prefix "a" and ext "ts",
    // "a_00042.ts" gives head 2, tail 3, digits "00042" and so 42.
    const qsizetype head = prefix.size() + 1;
    const qsizetype tail = ext.size() + 1;
    if (name.size() < head + 5 + tail || !name.startsWith(prefix, cs) || name[head - 1] != u'_'
        || !name.endsWith(ext, cs) || name[name.size() - tail] != u'.')
        return std::nullopt;
    const QStringView digits = name.mid(head, name.size() - head - tail);
    // %05d never writes more than five digits with a leading zero, and more than 19 would
    // not fit the number.
    if (digits.size() > 19 || (digits.size() > 5 && digits.front() == u'0'))
        return std::nullopt;
    qulonglong n = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // At most 19 digits reach here, and 9999999999999999999 still fits in a qulonglong, so
        // this cannot overflow.
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}

QString longest_segment_name(QStringView prefix, QStringView ext)
{
    // This is 9999999, seven digits, the widest name the job is assumed to reach.
    return segment_file_name(prefix, most_segments - 1, ext);
}

bool ffmpeg_takes_literally(QStringView name)
{
    if (name.isEmpty() || name.front() == u'-' || name.front() == u'#')
        return false;
    for (QChar c : name)
        if (c == u'%' || c == u':' || is_control(c.unicode()))
            return false;
    // A comma right after a run of scheme characters would read as "proto,". So "abc,x" is
    // refused, but "my file,x" passes because the space ends the run.
    qsizetype run = 0;
    while (run < name.size() && scheme_char(name[run]))
        ++run;
    return run == name.size() || name[run] != u',';
}

OutputNames output_names(const QString &prefix, const QString &ext, const QString &playlist)
{
    OutputNames n{prefix, ext, playlist, prefix, ext, playlist};
    // Only the staged names change; prefix, ext and playlist keep the user's names for final_name.
    if (!ffmpeg_takes_literally(prefix))
        n.staged_prefix = QStringLiteral("segment");
    // The extension only ever follows "prefix_00000.", so only what ffmpeg expands or a line
    // break can spoil it.
    for (QChar c : ext)
        if (c == u'%' || is_control(c.unicode()))
            n.staged_ext = QStringLiteral("ts");
    if (!ffmpeg_takes_literally(playlist))
        n.staged_playlist = QStringLiteral("playlist.m3u8");
    return n;
}

NameFault file_name_fault(const QString &name)
{
    // '/' separates on every system; Windows also takes its own '\'.
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c == QDir::separator())
            return NameFault::separator;
    }
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QChar(0)))
        return NameFault::not_allowed;
    return system_name_fault(name);
}

} // namespace slicer
