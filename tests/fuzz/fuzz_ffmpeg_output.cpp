// libFuzzer: what the job reads from ffmpeg's output, the line splitter and the progress
// parser, on any bytes a child may write, split at any place.
#include "slicing/job/line_splitter.h"
#include "slicing/job/progress.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses where the chunks end.
    const size_t step = data[0] % 17 + 1;
    const char *bytes = reinterpret_cast<const char *>(data) + 1;
    const size_t n = size - 1;
    slicer::LineSplitter splitter;
    QStringList lines;
    for (size_t at = 0; at < n; at += step)
        splitter.feed(QByteArray(bytes + at, qsizetype(std::min(step, n - at))), lines);
    splitter.finish(lines);

    slicer::LineSplitter whole;
    QStringList same;
    whole.feed(QByteArray(bytes, qsizetype(n)), same);
    whole.finish(same);
    // However the output is cut into reads, the lines are the same.
    if (lines != same)
        __builtin_trap();

    slicer::ProgressTracker tracker;
    for (const QString &line : lines)
        tracker.feed(line);
    const slicer::ProgressState state = tracker.state();
    (void)slicer::progress_text(state, state.time);
    (void)slicer::clock_text(state.time);
    return 0;
}
