// libFuzzer: the MPEG-TS reader behind the output check, on any bytes a segment may hold.
#include "slicing/ts_segment.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // The reader asks for the head and the tail of the file; a large size claimed over few
    // bytes reaches the tail code however short the input is.
    const auto facts = slicer::read_ts_segment(slicer::MemorySource(bytes));
    if (facts && facts->duration())
        (void)*facts->duration();
    return 0;
}
