/*
 * Splits a byte stream into UTF-8 lines ended by LF, CR or CRLF, carrying an unfinished line
 * across chunks in m_partial; finish flushes the last one.
 */
#include "slicing/line_splitter.h"

namespace slicer {

void LineSplitter::feed(QByteArrayView chunk, QStringList &out)
{
    qsizetype start = 0;
    const qsizetype n = chunk.size();
    // A CR that ended the previous chunk already gave its line. m_pending_cr remembers it, so a
    // following LF is swallowed instead of producing an empty line.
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
        m_partial.append(chunk.data() + start, i - start);
        out.append(QString::fromUtf8(m_partial));
        m_partial.clear();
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
    m_partial.append(chunk.data() + start, n - start);
}

void LineSplitter::finish(QStringList &out)
{
    m_pending_cr = false;
    if (!m_partial.isEmpty())
        out.append(QString::fromUtf8(m_partial));
    m_partial.clear();
}

} // namespace slicer
