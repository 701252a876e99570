/*
 * Cuts a byte stream into lines. feed scans each chunk for terminators, keep gathers the bytes of
 * the current line up to the cap while counting the overflow, and hand_over turns the gathered
 * bytes into one string and resets both. A CR that ends a chunk is remembered across calls, and
 * finish gives whatever is still held.
 */
#include "slicing/job/line_splitter.h"

namespace slicer {

void LineSplitter::keep(const char *data, qsizetype n)
{
    const qsizetype room = std::max<qsizetype>(0, m_cap - m_partial.size());
    const qsizetype taken = std::min(room, n);
    m_partial.append(data, taken);
    m_dropped += n - taken;
}

void LineSplitter::hand_over(QStringList &out)
{
    if (m_dropped == 0) {
        out.append(QString::fromUtf8(m_partial));
    } else {
        // Cut back to a whole character, so the kept part does not end in U+FFFD.
        qsizetype end = m_partial.size();
        qsizetype lead = end;
        // Walks back over at most three continuation bytes. If the lead byte before them starts a
        // longer sequence, the cut character is dropped: E4 B8 at the end, two bytes of three,
        // moves end back by two and adds two to the dropped count.
        while (lead > 0 && end - lead < 3 && (uchar(m_partial[lead - 1]) & 0xC0) == 0x80)
            --lead;
        if (lead > 0) {
            const uchar b = uchar(m_partial[lead - 1]);
            const qsizetype need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (b >= 0xC0 && end - (lead - 1) < need)
                end = lead - 1;
        }
        m_dropped += m_partial.size() - end;
        out.append(QString::fromUtf8(m_partial.constData(), end)
                   + QStringLiteral("……（此行过长，其余 %1 字节未显示）").arg(m_dropped));
    }
    m_partial.clear();
    m_dropped = 0;
}

void LineSplitter::feed(QByteArrayView chunk, QStringList &out)
{
    qsizetype start = 0;
    const qsizetype n = chunk.size();
    if (m_pending_cr && n > 0) {
        m_pending_cr = false;
        if (chunk[0] == '\n')
            start = 1; // the LF completes the CRLF whose line was already given
    }
    qsizetype i = start;
    while (i < n) {
        const char c = chunk[i];
        if (c != '\n' && c != '\r') {
            ++i;
            continue;
        }
        keep(chunk.data() + start, i - start);
        hand_over(out);
        // A CR at the chunk's end may be the first half of a CRLF, so its line is given now, and
        // an LF that opens the next chunk is skipped.
        if (c == '\r') {
            if (i + 1 == n) {
                m_pending_cr = true;
                return;
            }
            if (chunk[i + 1] == '\n')
                ++i;
        }
        start = ++i;
    }
    keep(chunk.data() + start, n - start);
}

void LineSplitter::finish(QStringList &out)
{
    // A held CR has already given its line; only unterminated bytes, or a count of dropped ones,
    // remain to be handed over.
    m_pending_cr = false;
    if (!m_partial.isEmpty() || m_dropped > 0)
        hand_over(out);
}

} // namespace slicer
