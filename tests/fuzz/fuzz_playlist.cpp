// libFuzzer: the playlist reader and rewriter, on any text a playlist file may hold, and the
// reader that takes a file a piece at a time.
#include "slicing/job/playlist_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const slicer::Playlist pl = slicer::parse_playlist(text);
    slicer::NameMapping mapping;
    for (const slicer::PlaylistEntry &e : pl.entries) {
        mapping.emplace(e.name, e.name + QStringLiteral("%#?x"));
        // Every name written as a line reads back as itself.
        if (slicer::file_name_from_uri(slicer::playlist_uri(e.name)) != e.name)
            __builtin_trap();
    }
    // Read from a file within bounds, the same text gives the same playlist, up to what the
    // bounds left out.
    static QTemporaryDir dir;
    static const auto folder = slicer::Dir::open(dir.path());
    {
        QFile f(QDir(dir.path()).filePath("p.m3u8"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || f.write(reinterpret_cast<const char *>(data), qsizetype(size)) != qsizetype(size))
            __builtin_trap();
    }
    slicer::PlaylistBounds bounds;
    bounds.entries = 50;
    const auto read = slicer::read_playlist(*folder, "p.m3u8", bounds);
    if (!read || read->entries.size() > bounds.entries)
        __builtin_trap();
    if (read->long_lines == 0) {
        const qsizetype n = read->entries.size();
        if (n > pl.entries.size() || (read->unread_bytes == 0 && n != pl.entries.size()))
            __builtin_trap();
        for (qsizetype i = 0; i < n; ++i)
            if (read->entries[i].name != pl.entries[i].name
                || read->entries[i].duration != pl.entries[i].duration)
                __builtin_trap();
        if (read->header != pl.header)
            __builtin_trap();
    }
    for (const bool platform : {false, true}) {
        const QString out = slicer::rewrite_playlist_text(text, mapping, platform);
        // The rewrite keeps the number of segments.
        if (slicer::parse_playlist(out).entries.size() != pl.entries.size())
            __builtin_trap();
    }
    return 0;
}
