#include "app/log_view.h"

#include "app/localization.h"

#include <QScrollBar>
#include <QTextCursor>

#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// The document keeps all its text, and its tables of blocks and fragments, in buffers that
// grow by doubling. glibc grows a buffer it has mapped by itself by remapping its pages, at no
// cost; but below a threshold that it raises as large buffers are freed, up to 32 MiB, it takes
// them from its heap and grows one by copying it whole, in one step no slice can cut: 24 MB for
// a million short lines. A fixed threshold keeps every large buffer mapped, so none of them is
// ever copied to grow.
void grow_large_buffers_in_place()
{
#ifdef __GLIBC__
    [[maybe_unused]] static const int done = mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

} // namespace

LogView::LogView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    grow_large_buffers_in_place();
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setUndoRedoEnabled(false);
    setTabChangesFocus(true);
    setFont(fixed_width_font());
    m_resume.setSingleShot(true);
    m_resume.setInterval(0);
    connect(&m_resume, &QTimer::timeout, this, &LogView::insert_backlog);
}

void LogView::resizeEvent(QResizeEvent *event)
{
    // A pane that showed the end keeps showing it when the window changes size.
    QScrollBar *bar = verticalScrollBar();
    const bool at_end = bar->value() == bar->maximum();
    QPlainTextEdit::resizeEvent(event);
    if (at_end)
        bar->setValue(bar->maximum());
}

void LogView::append_lines(QStringList lines)
{
    if (lines.isEmpty())
        return;
    m_backlog += lines.size();
    m_batches.push_back(std::move(lines));
    if (!m_resume.isActive())
        insert_backlog();
}

void LogView::append_batches(std::deque<QStringList> batches)
{
    for (QStringList &lines : batches) {
        if (lines.isEmpty())
            continue;
        m_backlog += lines.size();
        m_batches.push_back(std::move(lines));
    }
    if (m_backlog > 0 && !m_resume.isActive())
        insert_backlog();
}

void LogView::append_line(const QString &line)
{
    append_lines(QStringList{line});
}

void LogView::clear_log()
{
    m_batches.clear();
    m_front_taken = 0;
    m_backlog = 0;
    m_resume.stop();
    // A backlog cut short may have left repaints held back.
    m_since_repaint.invalidate();
    viewport()->setUpdatesEnabled(true);
    clear();
}

QString LogView::take_text(qsizetype max_lines)
{
    // A few short lines share one block, parted by U+2028 LINE SEPARATOR: the document's cost
    // is mostly per block, so this inserts four times as fast, and the text, copied or read
    // by a screen reader, still has its line breaks. A long line gets a block of its own, so
    // that no block is slow to lay out.
    constexpr qsizetype lines_per_block = 8;
    constexpr qsizetype long_line = 1024;
    QString text;
    qsizetype taken = 0;
    qsizetype in_block = 0;
    const auto end_block = [&] {
        if (in_block > 0)
            text.back() = QLatin1Char('\n');
        in_block = 0;
    };
    while (taken < max_lines && !m_batches.empty()) {
        QStringList &batch = m_batches.front();
        const qsizetype n = std::min(max_lines - taken, batch.size() - m_front_taken);
        for (qsizetype i = m_front_taken; i < m_front_taken + n; ++i) {
            // Each line is freed once it is in the text, so that freeing a large batch is
            // spread over the slices rather than done at once when it is used up.
            const QString line = std::exchange(batch[i], QString());
            if (line.size() >= long_line)
                end_block();
            text += line;
            if (line.endsWith(QLatin1Char('\n'))) {
                in_block = 0;
                continue;
            }
            text += QChar(QChar::LineSeparator);
            if (++in_block == lines_per_block || line.size() >= long_line)
                end_block();
        }
        taken += n;
        m_front_taken += n;
        if (m_front_taken == batch.size()) {
            m_batches.pop_front();
            m_front_taken = 0;
        }
    }
    end_block();
    m_backlog -= taken;
    return text;
}

void LogView::insert_backlog()
{
    QElapsedTimer slice;
    slice.start();
    const bool first_slice = !m_since_repaint.isValid();
    if (first_slice)
        m_since_repaint.start();
    viewport()->setUpdatesEnabled(false);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    while (m_backlog > 0) {
        QElapsedTimer one;
        one.start();
        cursor.insertText(take_text(m_chunk));
        // Each insertion has a fixed cost on top of its lines; keep it near two milliseconds,
        // however costly a line is to lay out, so the slice ends on time.
        const qint64 ns = one.nsecsElapsed();
        if (ns < 1'000'000 && m_chunk < 65536)
            m_chunk *= 2;
        else if (ns > 3'000'000 && m_chunk > 8)
            m_chunk /= 2;
        if (slice.elapsed() >= slice_ms)
            break;
    }
    const bool done = m_backlog == 0;
    if (done || first_slice || m_since_repaint.elapsed() >= repaint_ms) {
        viewport()->setUpdatesEnabled(true);
        QScrollBar *bar = verticalScrollBar();
        bar->setValue(bar->maximum());
        viewport()->update();
        m_since_repaint.start();
    }
    if (done) {
        m_since_repaint.invalidate();
        emit caught_up();
    } else {
        m_resume.start();
    }
}
