#include "app/log_view.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextCursor>

LogView::LogView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setUndoRedoEnabled(false);
    setTabChangesFocus(true);
    // ffmpeg lines up its columns with spaces.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_resume.setSingleShot(true);
    m_resume.setInterval(0);
    connect(&m_resume, &QTimer::timeout, this, &LogView::insert_backlog);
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
    clear();
}

QString LogView::take_text(qsizetype max_lines)
{
    QString text;
    qsizetype taken = 0;
    while (taken < max_lines && !m_batches.empty()) {
        const QStringList &batch = m_batches.front();
        const qsizetype n = std::min(max_lines - taken, batch.size() - m_front_taken);
        for (qsizetype i = m_front_taken; i < m_front_taken + n; ++i) {
            const QString &line = batch[i];
            text += line;
            if (!line.endsWith(QLatin1Char('\n')))
                text += QLatin1Char('\n');
        }
        taken += n;
        m_front_taken += n;
        if (m_front_taken == batch.size()) {
            m_batches.pop_front();
            m_front_taken = 0;
        }
    }
    m_backlog -= taken;
    return text;
}

void LogView::insert_backlog()
{
    QElapsedTimer slice;
    slice.start();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    while (m_backlog > 0) {
        QElapsedTimer one;
        one.start();
        cursor.insertText(take_text(m_chunk));
        // Keep each insertion near a millisecond, however costly a line is to lay out.
        const qint64 ns = one.nsecsElapsed();
        if (ns < 500'000 && m_chunk < 65536)
            m_chunk *= 2;
        else if (ns > 2'000'000 && m_chunk > 8)
            m_chunk /= 2;
        if (slice.elapsed() >= slice_ms)
            break;
    }
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->maximum());
    if (m_backlog > 0)
        m_resume.start();
    else
        emit caught_up();
}
