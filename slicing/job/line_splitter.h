#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace slicer {

// Cuts a child's output, arriving in arbitrary chunks, into lines. LF, CRLF and a lone CR each
// end a line; a CR that ends a chunk waits for the next byte to tell which it is. Every line is
// decoded as UTF-8 on its own, invalid bytes becoming U+FFFD, so a multi-byte character split
// across chunks still decodes whole.
//
// A line longer than the cap is kept only up to the cap, with a note of how much was left out:
// a child that never ends its line must not fill the memory, nor the log pane.
class LineSplitter
{
public:
    static constexpr qsizetype default_cap = 64 * 1024;

    explicit LineSplitter(qsizetype cap = default_cap)
        : m_cap(cap)
    {
    }
    // Appends the complete lines found in the chunk to `out`.
    void feed(QByteArrayView chunk, QStringList &out);
    // The data has ended: a held CR ends its line, and a last line without terminator is given.
    void finish(QStringList &out);

private:
    void keep(const char *data, qsizetype n);
    void hand_over(QStringList &out);

    qsizetype m_cap;
    QByteArray m_partial;
    qint64 m_dropped = 0;
    bool m_pending_cr = false;
};

} // namespace slicer
