// libFuzzer: the playlist reader and rewriter, on any text a playlist file may hold.
#include "slicing/playlist.h"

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
    for (const bool platform : {false, true}) {
        const QString out = slicer::rewrite_playlist_text(text, mapping, platform);
        // The rewrite keeps the number of segments.
        if (slicer::parse_playlist(out).entries.size() != pl.entries.size())
            __builtin_trap();
    }
    return 0;
}
