// libFuzzer: the reader of ffprobe's JSON report on the source, on any bytes ffprobe may write,
// and what the job makes of what it read.
#include "slicing/job/source_probe.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto info = slicer::parse_source_probe(bytes);
    if (info) {
        if (info->rotation < 0 || info->rotation >= 360)
            __builtin_trap();
        (void)slicer::refusal(*info);
        (void)slicer::is_8bit_420(*info);
    }
    for (const bool strict : {false, true})
        (void)slicer::source_findings(info, strict);
    return 0;
}
