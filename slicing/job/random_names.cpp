#include "slicing/job/random_names.h"

#include "slicing/files/segment_names.h"
#include "slicing/job/job_shared.h"

#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <array>
#include <utility>

namespace slicer {

namespace {

bool is_loose_segment(const QString &name, const QString &prefix, const QString &ext)
{
    return name.size() >= prefix.size() + 2 + ext.size() && name.startsWith(prefix)
           && name[prefix.size()] == u'_' && name.endsWith(ext)
           && name[name.size() - ext.size() - 1] == u'.';
}

// Code-point order for UTF-16 text: surrogates (U+D800..U+DFFF) stand for characters above
// U+FFFF and must sort after U+E000..U+FFFF, where plain UTF-16 order puts them before.
bool code_point_less(const QString &a, const QString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x == y)
            continue;
        const auto key
            = [](char16_t c) { return c >= 0xD800 ? (c >= 0xE000 ? c - 0x800 : c + 0x2000) : c; };
        return key(x) < key(y);
    }
    return a.size() < b.size();
}

QString rename_error(const Dir &dir, const QString &from, const QString &to, int code)
{
    return QStringLiteral("无法重命名 %1 -> %2：%3")
        .arg(dir.path_of(from), dir.path_of(to), error_text(code));
}

} // namespace

QString rand_token(int n)
{
    // Rejection sampling keeps every character equally likely: the top of the 32-bit range
    // that does not fill a whole multiple of 62 is drawn again.
    // Every fetch from the system source is a system call, so words come in batches of 256;
    // each word is used once and then forgotten.
    constexpr quint32 limit = quint32(0x100000000ull / alphabet_size * alphabet_size - 1);
    thread_local std::array<quint32, 256> words;
    thread_local size_t next = words.size();
    QString out;
    out.reserve(n);
    while (out.size() < n) {
        if (next == words.size()) {
            QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
            next = 0;
        }
        const quint32 x = std::exchange(words[next++], 0);
        if (x > limit)
            continue;
        out.append(QLatin1Char(alphabet[x % alphabet_size]));
    }
    return out;
}

QStringList collect_segments(const QStringList &names, const QString &prefix, const QString &ext)
{
    QStringList found;
    for (const QString &name : names)
        if (segment_number(name, prefix, ext))
            found.append(name);
    if (found.isEmpty())
        for (const QString &name : names)
            if (is_loose_segment(name, prefix, ext))
                found.append(name);
    // Code-point order; QString's own order compares UTF-16 units, which puts characters
    // beyond the BMP before U+E000..U+FFFF.
    std::sort(found.begin(), found.end(), code_point_less);
    return found;
}

NameMapping randomize_segments(const RandomizeRequest &r)
{
    int code = 0;
    const auto entries = r.out.list(&code);
    if (!entries)
        throw JobError(
            QStringLiteral("无法读取目录 %1：%2").arg(r.out.current_path(), error_text(code)));
    QStringList segments;
    for (const QString &name : collect_segments(*entries, r.prefix, r.ext)) {
        if (r.stop && r.stop->is_set())
            return {};
        // A link or a folder that looks like a segment is nobody's segment, and the input keeps
        // its name whatever it is called.
        const Entry e = r.out.entry(name);
        if (e.kind == EntryKind::regular && !r.input.contains(e.id))
            segments.append(name);
    }

    NameMapping mapping;
    mapping.reserve(segments.size());
    QSet<QString> used;
    used.reserve(segments.size());
    try {
        for (const QString &old_name : segments) {
            if (r.stop && r.stop->is_set())
                break;
            QString new_name;
            // A name already handed out, or already taken in the folder, is drawn again. The
            // rename itself refuses a taken name, so a file that appears between the draw and
            // the rename is not lost either.
            for (;;) {
                new_name = r.token(random_name_length) + QLatin1Char('.') + r.ext;
                if (used.contains(new_name))
                    continue;
                code = r.out.move(old_name, r.out, new_name, false);
                if (code == 0)
                    break;
                if (!name_taken_error(code))
                    throw JobError(rename_error(r.out, old_name, new_name, code));
            }
            used.insert(new_name);
            mapping.emplace(old_name, new_name);
        }
    } catch (const JobError &e) {
        // Put back what was renamed so the playlist still finds every file; a rename that cannot
        // be undone goes to the caller, for the playlist to name.
        throw RandomizeError(e.message(), undo_renames(r.out, mapping));
    }
    return mapping;
}

NameMapping undo_renames(const Dir &out, const NameMapping &renamed)
{
    NameMapping kept;
    for (const auto &[old_name, new_name] : renamed)
        if (out.move(new_name, out, old_name, false) != 0)
            kept.emplace(old_name, new_name);
    return kept;
}

} // namespace slicer
