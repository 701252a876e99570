/*
 * Checks that slicer::LineSplitter turns a byte stream into the same lines however the stream is
 * cut into pieces. LF, CR LF and a lone CR each end a line, bytes left at the end become a last
 * line once finish() is called, and bytes that are not UTF-8 become U+FFFD. A line is handed over
 * as soon as its end is seen, not when the next piece comes.
 */
#include "slicing/line_splitter.h"

#include <QTest>

class TestLineSplitter : public QObject
{
    Q_OBJECT

    static QStringList split(const QByteArray &data, const QList<qsizetype> &cuts)
    {
        slicer::LineSplitter splitter;
        QStringList out;
        qsizetype from = 0;
        // Each cut is an offset into data, not a length, and cuts must not decrease; {3, 3} feeds
        // an empty piece, which must change nothing.
        for (qsizetype cut : cuts) {
            splitter.feed(QByteArrayView(data).sliced(from, cut - from), out);
            from = cut;
        }
        splitter.feed(QByteArrayView(data).sliced(from), out);
        splitter.finish(out);
        return out;
    }

private slots:
    void lines_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("lf") << QByteArray("a\nb\n") << QStringList{"a", "b"};
        QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
        QTest::newRow("lone cr") << QByteArray("frame=1\rframe=2\rdone\n")
                                 << QStringList{"frame=1", "frame=2", "done"};
        // The first CR ends "a"; the second CR and the LF after it are one CR LF, which ends an
        // empty line.
        QTest::newRow("cr cr lf") << QByteArray("a\r\r\n") << QStringList{"a", ""};
        QTest::newRow("empty lines") << QByteArray("\n\nx\n") << QStringList{"", "", "x"};
        QTest::newRow("no terminator") << QByteArray("a\nlast") << QStringList{"a", "last"};
        // A CR at the very end has already ended its line, so finish() adds no empty one after it.
        QTest::newRow("trailing cr") << QByteArray("a\r") << QStringList{"a"};
        QTest::newRow("nothing") << QByteArray() << QStringList{};
        QTest::newRow("utf8") << QByteArray("切片\n") << QStringList{QString::fromUtf8("切片")};
        // The literal is split after \xff because a hex escape takes every hex digit that follows,
        // and "b" is one.
        QTest::newRow("invalid utf8")
            << QByteArray("a\xff"
                          "b\n\xc3\n")
            << QStringList{QString::fromUtf8("a\uFFFDb"), QString::fromUtf8("\uFFFD")};
    }
    // The same bytes cut at every possible place, once and twice, give the same lines.
    void lines()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, lines);
        QCOMPARE(split(data, {}), lines);
        for (qsizetype i = 0; i <= data.size(); ++i) {
            QCOMPARE(split(data, {i}), lines);
            for (qsizetype j = i; j <= data.size(); ++j)
                QCOMPARE(split(data, {i, j}), lines);
        }
    }

    void lines_are_handed_over_as_soon_as_complete()
    {
        slicer::LineSplitter splitter;
        QStringList out;
        splitter.feed("first\r", out);
        QCOMPARE(out, QStringList{"first"});
        splitter.feed("\nsecond", out);
        // The LF right after the CR ends nothing more; "second" waits for its own end.
        QCOMPARE(out, QStringList{"first"});
        splitter.feed("\n", out);
        QCOMPARE(out, (QStringList{"first", "second"}));
    }
};

QTEST_GUILESS_MAIN(TestLineSplitter)
#include "test_line_splitter.moc"
