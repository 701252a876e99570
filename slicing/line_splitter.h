#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace slicer {

// Cuts a child's output, arriving in arbitrary chunks, into lines. LF, CRLF and a lone CR each
// end a line; a CR that ends a chunk waits for the next byte to tell which it is. Every line is
// decoded as UTF-8 on its own, invalid bytes becoming U+FFFD, so a multi-byte character split
// across chunks still decodes whole.
class LineSplitter
{
public:
    // Appends the complete lines found in the chunk to `out`.
    void feed(QByteArrayView chunk, QStringList &out);
    // The data has ended: a held CR ends its line, and a last line without terminator is given.
    void finish(QStringList &out);

private:
    QByteArray m_partial;
    bool m_pending_cr = false;
};

} // namespace slicer
