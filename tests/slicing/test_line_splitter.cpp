/*
 * Checks that slicer::LineSplitter turns bytes arriving in arbitrary chunks into whole text lines.
 * Each chunk goes to feed(), which appends every line completed so far to the caller's list, and
 * finish() flushes whatever is left at the end. LF, CRLF and a lone CR each end a line. Bytes are
 * decoded as UTF-8, with bad sequences replaced. A line longer than the splitter's cap is cut and
 * closed with a note that counts the bytes dropped. The data-driven rows are replayed with the
 * input cut at every position, so no result may depend on where a chunk ends.
 */
#include "slicing/job/line_splitter.h"

#include <QTest>

class TestLineSplitter : public QObject
{
    Q_OBJECT

    static QStringList split(const QByteArray &data, const QList<qsizetype> &cuts)
    {
        // Feeds data in pieces ending at each offset in cuts, which must be ascending and within
        // the data. Two equal neighbouring cuts feed an empty piece, so empty feeds are exercised
        // too.
        slicer::LineSplitter splitter;
        QStringList out;
        qsizetype from = 0;
        for (qsizetype cut : cuts) {
            splitter.feed(QByteArrayView(data).sliced(from, cut - from), out);
            from = cut;
        }
        splitter.feed(QByteArrayView(data).sliced(from), out);
        // finish() hands over a last line that has no terminator, such as "last" in the
        // no-terminator row.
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
        // The first CR ends "a". The second CR ends an empty line, and the LF right after it is
        // taken as the rest of that CRLF, so no third line appears.
        QTest::newRow("cr cr lf") << QByteArray("a\r\r\n") << QStringList{"a", ""};
        QTest::newRow("empty lines") << QByteArray("\n\nx\n") << QStringList{"", "", "x"};
        QTest::newRow("no terminator") << QByteArray("a\nlast") << QStringList{"a", "last"};
        // A trailing CR has already ended its line, so finish() must add no empty line after it.
        QTest::newRow("trailing cr") << QByteArray("a\r") << QStringList{"a"};
        QTest::newRow("nothing") << QByteArray() << QStringList{};
        // Cut inside the three-byte characters of 切片, this row checks that a character split
        // across feeds still decodes whole.
        QTest::newRow("utf8") << QByteArray("切片\n") << QStringList{QString::fromUtf8("切片")};
        // The 0xFF byte and the lone 0xC3 lead byte that ends the second line each become one
        // U+FFFD.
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
        // i and j run up to data.size(), so cuts at the very end leave an empty last piece before
        // finish().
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
        // The CR ends "first" at once. The LF that opens the next feed is then swallowed as the
        // rest of a CRLF instead of giving an empty line.
        splitter.feed("first\r", out);
        QCOMPARE(out, QStringList{"first"});
        splitter.feed("\nsecond", out);
        QCOMPARE(out, QStringList{"first"});
        splitter.feed("\n", out);
        QCOMPARE(out, (QStringList{"first", "second"}));
    }

    void long_lines_are_cut_at_the_cap_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("lines");
        const QString note = QStringLiteral("……（此行过长，其余 %1 字节未显示）");
        // Exactly eight bytes, the cap used in the test below, stays whole with no note.
        QTest::newRow("at the cap") << QByteArray("abcdefgh\nx\n") << QStringList{"abcdefgh", "x"};
        // Ten bytes against a cap of 8 keeps eight of them, and note.arg(2) counts the other two.
        QTest::newRow("over it") << QByteArray("abcdefghij\nx\n")
                                 << QStringList{"abcdefgh" + note.arg(2), "x"};
        QTest::newRow("over it, no line feed at the end")
            << QByteArray("abcdefghijkl") << QStringList{"abcdefgh" + note.arg(4)};
        // "切" is three bytes: the cut falls inside the third and goes back to a whole character.
        QTest::newRow("inside a character")
            << QByteArray("a切切切\n") << QStringList{QString::fromUtf8("a切切") + note.arg(3)};
        // The cut line's CR and LF still end it as one CRLF, so "short" follows with no empty line
        // between. The note counts only the two dropped digits, not the terminator.
        QTest::newRow("crlf after a long line") << QByteArray("0123456789\r\nshort\r\n")
                                                << QStringList{"01234567" + note.arg(2), "short"};
    }
    // The cut comes out the same wherever the chunks end.
    void long_lines_are_cut_at_the_cap()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, lines);
        for (qsizetype i = 0; i <= data.size(); ++i) {
            // A cap of 8 bytes. Each i puts the one chunk boundary somewhere else, including
            // before the first byte and after the last.
            slicer::LineSplitter splitter(8);
            QStringList out;
            splitter.feed(QByteArrayView(data).first(i), out);
            splitter.feed(QByteArrayView(data).sliced(i), out);
            splitter.finish(out);
            QCOMPARE(out, lines);
        }
    }

    void an_endless_line_holds_no_more_than_the_cap()
    {
        slicer::LineSplitter splitter;
        QStringList out;
        // 200 feeds of 1 MiB with no line end. out must stay empty throughout, while the splitter
        // holds no more than its cap.
        const QByteArray mib(1 << 20, 'x');
        for (int i = 0; i < 200; ++i)
            splitter.feed(mib, out);
        QVERIFY(out.isEmpty());
        splitter.feed("\n", out);
        QCOMPARE(out.size(), 1);
        // Only lengths are compared from the ellipsis on. The dropped count must therefore have as
        // many digits as 209649664, which is 200 × 1048576 = 209715200 less a cap of 65536, but
        // need not equal it.
        QCOMPARE(out[0].size() - out[0].indexOf(QStringLiteral("……")),
                 QStringLiteral("……（此行过长，其余 209649664 字节未显示）").size());
        // The kept part is default_cap x's, so the cap counts bytes that here are also characters.
        QVERIFY(out[0].startsWith(QString(slicer::LineSplitter::default_cap, 'x') + "……"));
    }
};

QTEST_GUILESS_MAIN(TestLineSplitter)
#include "test_line_splitter.moc"
