/*
 * Feeds LogView numbered lines in batches of every size, singly or in groups with empty batches
 * among them, and checks that the text comes out whole and in order. A small batch appears at
 * once, while a large one is inserted over several turns of the event loop. Until backlog()
 * reaches zero the text is incomplete, so the tests wait for that, or for caught_up, before
 * reading it. Further slots cover how clearing drops pending lines, how lines are packed into text
 * blocks, and the line-feed rules.
 */
#include "app/log_view.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

namespace {

QStringList numbered(int from, int n)
{
    QStringList lines;
    lines.reserve(n);
    for (int i = from; i < from + n; ++i)
        lines << QStringLiteral("line %1").arg(i);
    return lines;
}

} // namespace

class TestLogView : public QObject
{
    Q_OBJECT

private slots:
    void every_line_in_order_at_every_batch_size_data()
    {
        QTest::addColumn<int>("batch");
        // Batches handed over a few at a time, with empty ones among them, as the queue hands
        // them over.
        QTest::addColumn<bool>("grouped");
        // The sizes cover one line at a time, a size that does not divide the total (7), sizes
        // that do, and the whole 200000 in one batch.
        for (int batch : {1, 7, 100, 5000, 200000})
            for (bool grouped : {false, true})
                QTest::newRow(qPrintable(QString("%1%2").arg(batch).arg(grouped ? " grouped" : "")))
                    << batch << grouped;
    }
    void every_line_in_order_at_every_batch_size()
    {
        QFETCH(int, batch);
        QFETCH(bool, grouped);
        LogView view;
        const int total = 200000;
        QString expected;
        std::deque<QStringList> group;
        // The last batch can be short: with batch 7 the run starting at 199997 holds 3 lines.
        for (int from = 0; from < total; from += batch) {
            const QStringList lines = numbered(from, std::min(batch, total - from));
            if (grouped) {
                group.push_back(lines);
                // An empty batch follows each real one, as the queue can hand over empty ones.
                group.emplace_back();
                // Three real batches and their three empty ones are handed over together.
                if (group.size() >= 6) {
                    view.append_batches(std::move(group));
                    group.clear();
                }
            } else {
                view.append_lines(lines);
            }
            for (const QString &l : lines)
                expected += l + '\n';
            // Lines written on the UI thread in between keep their place too.
            if (from % 50000 == 0) {
                // Pending groups go in first, so the mark follows every line appended before it.
                view.append_batches(std::move(group));
                group.clear();
                // The leading line feed gives an empty line before the mark, and the view adds the
                // trailing one, as the expected text shows.
                view.append_line(QStringLiteral("\nmark %1").arg(from));
                expected += QStringLiteral("\nmark %1\n").arg(from);
            }
        }
        // Whatever groups are left, possibly none, are handed over before waiting.
        view.append_batches(std::move(group));
        QTRY_VERIFY_WITH_TIMEOUT(view.backlog() == 0, test_support::patience_ms);
        // Every line and mark must appear exactly once and in the order it was appended.
        QCOMPARE(view.toPlainText(), expected);
    }

    void a_small_batch_shows_at_once_and_a_large_one_lets_the_loop_run()
    {
        LogView view;
        view.append_lines(numbered(0, 10));
        // Ten lines go in before append_lines returns, with nothing left pending.
        QCOMPARE(view.backlog(), 0);
        QCOMPARE(view.toPlainText(), numbered(0, 10).join('\n') + '\n');

        // A timer due at once gets its turn while a large backlog goes in.
        bool ran = false;
        // The timer is queued before the large append, so it can only run if the insertion gives
        // the event loop a turn.
        QTimer::singleShot(0, [&] { ran = true; });
        QSignalSpy caught_up(&view, &LogView::caught_up);
        view.append_lines(numbered(10, 500000));
        QVERIFY(view.backlog() > 0);
        QTRY_VERIFY(ran);
        // Lines are still pending after the timer ran, so the insertion is spread over several
        // turns.
        QVERIFY(view.backlog() > 0);
        QVERIFY(caught_up.wait(test_support::patience_ms));
        // 500010 lines in all, each ending in a line feed.
        QCOMPARE(view.toPlainText().count('\n'), 500010);
    }

    void clearing_drops_the_backlog_too()
    {
        LogView view;
        view.append_lines(numbered(0, 300000));
        // After 20 ms some slices are in and the rest are still pending, so clear_log meets a view
        // in the middle of inserting.
        QTest::qWait(20); // some slices in, between two repaints
        view.clear_log();
        // clear_log drops the pending lines at once, not on a later turn.
        QCOMPARE(view.backlog(), 0);
        view.append_line("after");
        // Only "after" may be left; none of the cleared backlog comes back.
        QTRY_COMPARE(view.toPlainText(), QString("after\n"));
        // The pane paints again, as it did before the backlog.
        QVERIFY(view.viewport()->updatesEnabled());
    }

    void long_lines_stand_alone_and_short_ones_share_a_block()
    {
        LogView view;
        // A line of 2000 characters, long enough to be given a block of its own.
        const QString long_line(2000, 'x');
        view.append_lines(numbered(0, 20) + QStringList{long_line, "a", long_line, long_line, "b"});
        const QTextDocument *doc = view.document();
        // No block holds more than a few lines, and a long one shares with none.
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            // Lines inside one block are joined by QChar::LineSeparator, so splitting on it yields
            // the lines the block holds.
            const QStringList in_block = b.text().split(QChar(QChar::LineSeparator));
            QVERIFY(in_block.size() <= 8);
            if (b.text().contains(long_line))
                QCOMPARE(in_block, QStringList{long_line});
        }
        // Packing lines into blocks must not change the plain text: each line still ends in one
        // line feed.
        QCOMPARE(
            view.toPlainText(),
            (numbered(0, 20) + QStringList{long_line, "a", long_line, long_line, "b"}).join('\n')
                + '\n');
    }

    void line_feed_rules()
    {
        LogView view;
        // "ends\n" keeps a single line feed, "" becomes an empty line, and a leading "\n" puts an
        // empty line before its text, so four entries make five lines.
        view.append_lines({"abc", "ends\n", "", "\nafter a gap"});
        QCOMPARE(view.toPlainText(), QString("abc\nends\n\n\nafter a gap\n"));
    }

    void reads_as_a_log()
    {
        LogView view;
        QVERIFY(view.tabChangesFocus());
        QVERIFY(!view.isReadOnly());
        // Long lines are not wrapped, so each log line stays on one row.
        QCOMPARE(view.lineWrapMode(), QPlainTextEdit::NoWrap);
    }
};

QTEST_MAIN(TestLogView)
#include "test_log_view.moc"
