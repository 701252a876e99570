// libFuzzer: the command line's reading of its arguments, on any words a script may pass.
#include "cli/options.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Words are separated by NUL, which no argument can hold.
    QStringList args;
    const char *bytes = reinterpret_cast<const char *>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i)
        if (i == size || bytes[i] == '\0') {
            args << QString::fromUtf8(bytes + start, qsizetype(i - start));
            start = i + 1;
        }
    const slicer::cli::Request request = slicer::cli::parse_arguments(args);
    slicer::cli::asks_for_json(args);
    if (const auto *r = std::get_if<slicer::cli::SliceRequest>(&request)) {
        // What a run goes on to use is always there.
        if (r->videos.isEmpty() || r->jobs < 1 || r->playlist.isEmpty())
            __builtin_trap();
        // Every video is a word that was given.
        for (const QString &video : r->videos)
            if (!args.contains(video))
                __builtin_trap();
    } else if (const auto *c = std::get_if<slicer::cli::CheckRequest>(&request)) {
        if (args.value(0) != QLatin1String("check") || !args.contains(c->path))
            __builtin_trap();
    } else if (const auto *e = std::get_if<slicer::cli::UsageError>(&request)) {
        if (e->message.isEmpty())
            __builtin_trap();
    }
    return 0;
}
