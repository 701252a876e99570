#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

#include <deque>

// The log pane. Lines go in at the end, in order, and the end stays in view. A large backlog is
// inserted in slices of a few milliseconds with the event loop running in between, so a burst
// of output never stops the window from answering; a small batch appears at once.
class LogView : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit LogView(QWidget *parent = nullptr);

    // Each text becomes one line; one that already ends in a line feed gets no second one, so
    // a text beginning with a line feed shows an empty line before it.
    void append_lines(QStringList lines);
    // The same for several batches at once, in order; none of them is copied.
    void append_batches(std::deque<QStringList> batches);
    void append_line(const QString &line);
    // Empties the pane and drops what was still waiting to go in.
    void clear_log();
    // Lines taken but not yet in the pane.
    qsizetype backlog() const { return m_backlog; }

    // How long one slice of insertion may take: with a repaint after it, well inside a frame.
    static constexpr int slice_ms = 8;
    // How often the pane is repainted while a backlog goes in; each repaint lays out the visible
    // lines again, which would otherwise take a third of the time.
    static constexpr int repaint_ms = 50;

signals:
    // The backlog has all gone into the pane.
    void caught_up();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void insert_backlog();
    QString take_text(qsizetype max_lines);

    std::deque<QStringList> m_batches;
    qsizetype m_front_taken = 0; // lines of the front batch already inserted
    qsizetype m_backlog = 0;
    qsizetype m_chunk = 512; // lines per insertion, adapted to what the document can take
    QTimer m_resume;
    QElapsedTimer m_since_repaint;
};
