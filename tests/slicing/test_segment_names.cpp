/*
 * Exercises the slicer's naming helpers: reading a segment number from a file name and writing it
 * back, the ffmpeg pattern and the longest name, the staged names that replace a prefix, extension
 * or playlist ffmpeg would misread, and the NameFault given to strings that cannot be file names.
 * Each slot ending in _data fills a table of rows, and Qt Test then runs the slot of the same name
 * without the suffix once per row, fetching each column by name. Rows that depend on the
 * platform's file name rules are chosen at compile time.
 */
#include "slicing/files/segment_names.h"

#include <QTest>

class TestSegmentNames : public QObject
{
    Q_OBJECT

private slots:
    // Rows show that a number has at least five digits and that numbers past five digits take no
    // leading zero, so each number has one spelling: 1 is c_00001.ts, never c_0001.ts or
    // c_000001.ts.
    void numbers_read_back_as_written_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qlonglong>("number"); // -1: not a segment of prefix "c", extension "ts"
        QTest::newRow("first") << "c_00000.ts" << 0ll;
        QTest::newRow("five digits") << "c_99999.ts" << 99999ll;
        QTest::newRow("six digits") << "c_100000.ts" << 100000ll;
        QTest::newRow("eight digits") << "c_12345678.ts" << 12345678ll;
        QTest::newRow("four digits") << "c_0001.ts" << -1ll;
        QTest::newRow("six with a leading zero") << "c_000001.ts" << -1ll;
        QTest::newRow("letter") << "c_0000a.ts" << -1ll;
        // U+FF11 is a Unicode digit outside ASCII, and the row expects it to be refused like a
        // letter.
        QTest::newRow("full-width digit") << QString("c_0000") + QChar(0xFF11) + ".ts" << -1ll;
        QTest::newRow("other extension") << "c_00000.mp4" << -1ll;
        QTest::newRow("no underscore") << "c00000.ts" << -1ll;
        QTest::newRow("no dot") << "c_00000ts" << -1ll;
        QTest::newRow("other prefix") << "cc_00000.ts" << -1ll;
    }
    void numbers_read_back_as_written()
    {
        QFETCH(QString, name);
        QFETCH(qlonglong, number);
        const auto n = slicer::segment_number(name, u"c", u"ts");
        // A missing number maps to -1, so one column covers both outcomes.
        QCOMPARE(n ? qlonglong(*n) : -1ll, number);
        // Round trip: every name that parses must equal what formatting its number gives, which
        // holds the reader and the writer to the same spelling.
        if (n)
            QCOMPARE(slicer::segment_file_name(u"c", *n, u"ts"), name);
    }

    void the_longest_name_is_the_last_segment_s()
    {
        // The %05d pattern pads to five digits and widens past them, as the six- and eight-digit
        // rows above need; seven nines is the widest name expected here.
        QCOMPARE(slicer::longest_segment_name(u"c", u"ts"), QString("c_9999999.ts"));
        QCOMPARE(slicer::seg_pattern("c", "ts"), QString("c_%05d.ts"));
        // The optional case argument lets an upper-case name match a lower-case prefix and
        // extension.
        QVERIFY(slicer::segment_number(u"C_00001.TS", u"c", u"ts", Qt::CaseInsensitive));
    }

    // Each row says which of prefix, extension and playlist name come through unchanged; false
    // means output_names put another name in its place. Percent signs, a leading hash or dash, a
    // colon, a protocol-like word before a comma, %v in a playlist and control characters are
    // replaced, while spaces, Chinese text, brackets, wildcards and a comma after other text are
    // kept.
    void names_ffmpeg_would_misread_get_stand_ins_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<bool>("prefix_kept");
        QTest::addColumn<bool>("ext_kept");
        QTest::addColumn<bool>("playlist_kept");
        QTest::newRow("ordinary") << "clip"
                                  << "ts"
                                  << "playlist.m3u8" << true << true << true;
        QTest::newRow("spaces and chinese") << "名字 带空格"
                                            << "ts"
                                            << "列表.m3u8" << true << true << true;
        QTest::newRow("brackets") << "in [1080p] *?"
                                  << "ts"
                                  << "p.m3u8" << true << true << true;
        QTest::newRow("percent d") << "x%d"
                                   << "ts"
                                   << "p.m3u8" << false << true << true;
        QTest::newRow("lone percent") << "50%"
                                      << "ts"
                                      << "p.m3u8" << false << true << true;
        QTest::newRow("percent in extension") << "clip"
                                              << "t%d"
                                              << "p.m3u8" << true << false << true;
        QTest::newRow("variant in playlist") << "clip"
                                             << "ts"
                                             << "p%v.m3u8" << true << true << false;
        QTest::newRow("leading hash") << "#1 intro"
                                      << "ts"
                                      << "#list.m3u8" << false << true << false;
        QTest::newRow("colon") << "a:b"
                               << "ts"
                               << "http:x.m3u8" << false << true << false;
        QTest::newRow("protocol options") << "file,a"
                                          << "ts"
                                          << "file,p.m3u8" << false << true << false;
        QTest::newRow("comma after other text") << "a b,c"
                                                << "ts"
                                                << "p.m3u8" << true << true << true;
        QTest::newRow("dash") << "-dash"
                              << "ts"
                              << "-p.m3u8" << false << true << false;
        QTest::newRow("line feed") << "a\nb"
                                   << "t\rs"
                                   << "p.m3u8" << false << false << true;
    }
    void names_ffmpeg_would_misread_get_stand_ins()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, ext);
        QFETCH(QString, playlist);
        QFETCH(bool, prefix_kept);
        QFETCH(bool, ext_kept);
        QFETCH(bool, playlist_kept);
        // Kept names are compared for exact equality, so a replaced one must differ from what was
        // typed.
        const auto n = slicer::output_names(prefix, ext, playlist);
        QCOMPARE(n.staged_prefix == prefix, prefix_kept);
        QCOMPARE(n.staged_ext == ext, ext_kept);
        QCOMPARE(n.staged_playlist == playlist, playlist_kept);
        // Whether they were replaced or kept, the prefix and the playlist must both pass
        // ffmpeg_takes_literally.
        for (const QString &staged : {n.staged_prefix, n.staged_playlist})
            QVERIFY(slicer::ffmpeg_takes_literally(staged));
        // Builds what ffmpeg would write for segment 12 under the staged names, then checks that
        // it reads back as 12 and maps to the name with the user's own prefix and extension.
        const QString staged = n.staged_prefix + "_00012." + n.staged_ext;
        QCOMPARE(n.staged_number(staged), std::optional<qulonglong>(12));
        QCOMPARE(n.final_name(12), prefix + "_00012." + ext);
    }

    // Fault kinds are stored as int because the column is declared int, and the check below
    // compares them the same way.
    void file_names_that_cannot_be_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("fault");
        const int none = int(slicer::NameFault::none);
        const int separator = int(slicer::NameFault::separator);
        const int not_allowed = int(slicer::NameFault::not_allowed);
        const int too_long = int(slicer::NameFault::too_long);
        QTest::newRow("plain") << "clip_00000.ts" << none;
        QTest::newRow("dots inside") << "my..clip_00000.ts" << none;
        QTest::newRow("up and out") << "../esc_00000.ts" << separator;
        QTest::newRow("into a folder") << "a/b.m3u8" << separator;
        QTest::newRow("dot dot") << ".." << not_allowed;
        QTest::newRow("nul") << QString("a") + QChar(0) + "b" << not_allowed;
        // The limit is 255: 255 ASCII letters pass and 256 fail.
        QTest::newRow("255 bytes") << QString(255, 'a') << none;
        QTest::newRow("256 bytes") << QString(256, 'a') << too_long;
        // 86 Chinese characters are 258 bytes of UTF-8 but 86 UTF-16 units.
#ifdef Q_OS_WIN
        QTest::newRow("chinese") << QString(86, QChar(0x5207)) << none;
        // Under Windows rules the backslash separates, and a colon, a device name even with an
        // extension, and a trailing dot are refused.
        QTest::newRow("backslash") << "a\\b" << separator;
        QTest::newRow("colon") << "a:b" << not_allowed;
        QTest::newRow("device") << "con.m3u8" << not_allowed;
        QTest::newRow("trailing dot") << "a_00000.ts." << not_allowed;
#else
        // Elsewhere the byte count decides, so the same 86 characters are too long, while the
        // backslash and the colon are ordinary characters.
        QTest::newRow("chinese") << QString(86, QChar(0x5207)) << too_long;
        QTest::newRow("backslash") << "a\\b" << none;
        QTest::newRow("colon") << "a:b" << none;
#endif
    }
    void file_names_that_cannot_be()
    {
        QFETCH(QString, name);
        QFETCH(int, fault);
        QCOMPARE(int(slicer::file_name_fault(name)), fault);
    }
};

QTEST_GUILESS_MAIN(TestSegmentNames)
#include "test_segment_names.moc"
