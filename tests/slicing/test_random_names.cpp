/*
 * Exercises the random renaming of segments: the token generator, collect_segments' choice of
 * which file names belong to a prefix and extension, randomize_segments renaming them in a folder
 * and returning the old-to-new NameMapping, and rewrite_playlist_text replacing playlist lines
 * through that mapping. Test folders are filled by touch, which writes each file's own name as its
 * content, so reading a renamed file tells which segment it was. Scripted token sources force
 * collisions, a stop or a failing rename, and the last test runs a whole job through prepare_job
 * and run_job with random_mode on.
 */
#include "slicing/job/job_preparation.h"
#include "slicing/job/job_runner.h"
#include "slicing/job/job_shared.h"
#include "slicing/job/random_names.h"
#include "support/test_support.h"

#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace test_support;

namespace {

void touch(const QString &dir, const QStringList &names)
{
    for (const QString &n : names)
        write_file(dir, n, n.toUtf8());
}

// Hands out the given tokens in order, then fresh random ones.
slicer::TokenSource scripted(QStringList tokens)
{
    // The lambda is not mutable, so it cannot change a list captured by value; through the shared
    // pointer it can, and every copy of the returned function draws from the same queue.
    auto queue = std::make_shared<QStringList>(std::move(tokens));
    // The requested length n only reaches rand_token once the script is used up; scripted tokens
    // are returned as given, whatever their length.
    return [queue](int n) { return queue->isEmpty() ? slicer::rand_token(n) : queue->takeFirst(); };
}

// Matches a renamed segment: exactly eight letters or digits, then .ts.
const QRegularExpression token_name("^[a-zA-Z0-9]{8}\\.ts$");

// How a rewritten playlist ends its lines: as the platform's own text files do.
#ifdef Q_OS_WIN
const QString eol = "\r\n";
#else
const QString eol = "\n";
#endif

} // namespace

class TestRandomNames : public QObject
{
    Q_OBJECT

private slots:
    void tokens_are_uniform_over_the_alphabet()
    {
        QCOMPARE(slicer::alphabet_size, 62);
        const QString alphabet = QString::fromLatin1(slicer::alphabet);
        QCOMPARE(QSet<QChar>(alphabet.begin(), alphabet.end()).size(), 62);
        QCOMPARE(slicer::rand_token().size(), 8);
        QCOMPARE(slicer::rand_token(3).size(), 3);
        // 62,000 draws: each character expected 1000 times; a biased or missing one shows.
        QHash<QChar, int> counts;
        for (int i = 0; i < 1000; ++i)
            for (QChar c : slicer::rand_token(62))
                ++counts[c];
        // Every one of the 62 characters must turn up at least once.
        QCOMPARE(counts.size(), 62);
        // The band 820..1180 around the expected 1000 is close to six standard deviations each
        // side (sd = sqrt(62000 * 1/62 * 61/62), about 31), so a fair generator stays inside it.
        for (auto it = counts.begin(); it != counts.end(); ++it)
            QVERIFY2(it.value() > 820 && it.value() < 1180, qPrintable(QString(it.key())));
    }

    void collects_literally_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("collected");
        // Numbered names need at least five digits and no leading zero beyond five: clip_0001 and
        // clip_000001 are left out while clip_100000 is taken; other extensions, other prefixes
        // and non-digits are left out, and the result comes back sorted.
        QTest::newRow("exact only")
            << "clip"
            << "ts"
            << QStringList{"clip_00001.ts",
                           "clip_100000.ts",
                           "clip_00000.ts",
                           "clip_final.ts",
                           "clip_0001.ts",
                           "clip_00002.mp4",
                           "clip_000001.ts",
                           "other_00000.ts",
                           "clip_0000a.ts"}
            << QStringList{"clip_00000.ts", "clip_00001.ts", "clip_100000.ts"};
        // The prefix is matched as literal text: as a wildcard pattern [1080p] would stand for one
        // character such as 1 or p, and both impostors would be taken.
        QTest::newRow("brackets") << "movie [1080p]"
                                  << "ts"
                                  << QStringList{"movie [1080p]_00000.ts",
                                                 "movie 1_00000.ts",
                                                 "movie p_00000.ts"}
                                  << QStringList{"movie [1080p]_00000.ts"};
        // * and ? are literal too, so ab does not stand in for them.
        QTest::newRow("brackets and wildcards") << "movie [1080p] *?"
                                                << "ts"
                                                << QStringList{"movie [1080p] *?_00000.ts",
                                                               "movie 1_00000.ts",
                                                               "movie [1080p] ab_00000.ts"}
                                                << QStringList{"movie [1080p] *?_00000.ts"};
        // % is plain text in the prefix, not a placeholder.
        QTest::newRow("percent") << "50%"
                                 << "ts" << QStringList{"50%_00000.ts", "50x_00000.ts"}
                                 << QStringList{"50%_00000.ts"};
        // When no name has the numbered form, every prefix_*.ext name is taken instead, even one
        // with an empty middle, in sorted order; clip.ts lacks the underscore and clip_x.mp4 the
        // extension.
        QTest::newRow("fallback when none exact")
            << "clip"
            << "ts" << QStringList{"clip_b.ts", "clip_a.ts", "clip_.ts", "clip.ts", "clip_x.mp4"}
            << QStringList{"clip_.ts", "clip_a.ts", "clip_b.ts"};
        // The dot of the extension is literal, so tXs does not match.
        QTest::newRow("regex-like extension")
            << "a"
            << "t.s" << QStringList{"a_00000.t.s", "a_00000.tXs"} << QStringList{"a_00000.t.s"};
        // Both names fall to the fallback, since a fullwidth zero is not a digit here, and they
        // sort by code point: U+FF10 before U+1F600, although in UTF-16 the emoji's leading
        // surrogate 0xD83D sorts before 0xFF10.
        QTest::newRow("code point order")
            << "c"
            << "ts"
            << QStringList{QString::fromUtf8("c_\uFF10x.ts"), QString::fromUtf8("c_\U0001F600.ts")}
            << QStringList{QString::fromUtf8("c_\uFF10x.ts"), QString::fromUtf8("c_\U0001F600.ts")};
    }
    void collects_literally()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, ext);
        QFETCH(QStringList, present);
        QFETCH(QStringList, collected);
        QCOMPARE(slicer::collect_segments(present, prefix, ext), collected);
    }

    void renames_every_segment_and_the_rewrite_names_only_listed_ones()
    {
        QTemporaryDir dir;
        // Three segments of this job, one stale one from an earlier job, and a stranger.
        touch(dir.path(),
              {"clip_00000.ts", "clip_00001.ts", "clip_00002.ts", "clip_00007.ts", "notes.txt"});
        const auto out = slicer::Dir::open(dir.path());
        QVERIFY(out);
        const slicer::FileSet none;
        // The stale clip_00007.ts matches the prefix too and is renamed with the rest, giving four
        // entries; notes.txt is left alone.
        const slicer::NameMapping mapping = slicer::randomize_segments({*out, "clip", "ts", none});
        QCOMPARE(mapping.size(), size_t(4));

        const QStringList now = names_in(dir.path());
        QCOMPARE(now.size(), 5);
        QVERIFY(now.contains("notes.txt"));
        QStringList fresh;
        for (const QString &n : now)
            if (n != "notes.txt") {
                QVERIFY2(token_name.match(n).hasMatch(), qPrintable(n));
                fresh << n;
            }
        // Four distinct new names, so no two segments were renamed onto one name.
        QCOMPARE(QSet<QString>(fresh.begin(), fresh.end()).size(), 4);
        // touch wrote each file's old name into it, so the content under each new name must be the
        // name it came from.
        for (const auto &[from, to] : mapping)
            QCOMPARE(read_file(dir.filePath(to)), from);

        // The playlist mixes CRLF, a lone CR before the last entry, a blank line, a name padded
        // with spaces and no final line end.
        const QString playlist = "#EXTM3U\r\n#EXT-X-TARGETDURATION:3\r\n\r\n#EXTINF:3.0,\r\n"
                                 "clip_00000.ts\r\n#EXTINF:3.0,\r\n clip_00001.ts \r\n"
                                 "other.ts\r\n#EXTINF:1.0,\rclip_00002.ts";
        const QString text = slicer::rewrite_playlist_text(playlist, mapping, true);
        const QStringList lines = text.split(eol);
        QCOMPARE(lines.size(), 11); // last line gained its line feed
        QCOMPARE(lines[0], QString("#EXTM3U"));
        QCOMPARE(lines[2], QString(""));
        QCOMPARE(lines[7], QString("other.ts"));
        QCOMPARE(lines[8], QString("#EXTINF:1.0,"));
        QCOMPARE(lines[10], QString(""));
        QCOMPARE(lines[4], mapping.at("clip_00000.ts"));
        // The padded entry is still found and replaced by the bare new name, without its spaces.
        QCOMPARE(lines[6], mapping.at("clip_00001.ts"));
        QCOMPARE(lines[9], mapping.at("clip_00002.ts"));
        // Every line, the rewritten and the kept, ends the same way.
        QCOMPARE(text.count(eol), text.count('\n'));
        // With every eol removed no CR is left, so the lone CR became an eol rather than being
        // kept.
        QVERIFY(!QString(text).remove(eol).contains('\r'));
        // Without the platform's line ends, each line keeps its own.
        QCOMPARE(slicer::rewrite_playlist_text(u"a\r\nclip_00000.ts\rb", mapping, false),
                 "a\r\n" + mapping.at("clip_00000.ts") + "\rb");
    }

    void never_replaces_an_entry_nor_renames_the_input()
    {
        QTemporaryDir dir;
        touch(dir.path(), {"clip_00000.ts", "clip_00001.ts", "clip_00002.ts", "AAAAAAAA.ts"});
        // A directory named like a segment is not a file and is not renamed.
        QVERIFY(QDir(dir.path()).mkdir("clip_00003.ts"));
        const auto out = slicer::Dir::open(dir.path());
        QVERIFY(out);
        // The input's file identity goes in the set, so clip_00002.ts is skipped although its name
        // matches.
        slicer::FileSet input{*slicer::file_id(dir.filePath("clip_00002.ts"))};
        // The first draw hits a file already there, the third repeats a name just handed out.
        const auto mapping = slicer::randomize_segments(
            {*out,
             "clip",
             "ts",
             input,
             scripted({"AAAAAAAA", "BBBBBBBB", "BBBBBBBB", "CCCCCCCC"})});
        // AAAAAAAA collides with an existing file and the second BBBBBBBB with a name just handed
        // out; both draws are dropped and the next token taken, so two renames use four draws.
        QCOMPARE(mapping,
                 (slicer::NameMapping{{"clip_00000.ts", "BBBBBBBB.ts"},
                                      {"clip_00001.ts", "CCCCCCCC.ts"}}));
        QCOMPARE(
            names_in(dir.path()),
            (QStringList{
                "AAAAAAAA.ts", "BBBBBBBB.ts", "CCCCCCCC.ts", "clip_00002.ts", "clip_00003.ts"}));
        // The file already named AAAAAAAA.ts still holds its own content, so it was not
        // overwritten.
        QCOMPARE(read_file(dir.filePath("AAAAAAAA.ts")), QString("AAAAAAAA.ts"));
        QCOMPARE(read_file(dir.filePath("BBBBBBBB.ts")), QString("clip_00000.ts"));
    }

    void no_segments_is_no_rename()
    {
        QTemporaryDir dir;
        touch(dir.path(), {"other.ts"});
        const auto out = slicer::Dir::open(dir.path());
        QVERIFY(slicer::randomize_segments({*out, "clip", "ts", {}}).empty());
        // An empty mapping still rewrites every line end to the platform's.
        QCOMPARE(slicer::rewrite_playlist_text(u"#EXTM3U\nother.ts\n", {}, true),
                 "#EXTM3U" + eol + "other.ts" + eol);
    }

    void playlist_bytes_survive_the_rewrite()
    {
        // The bytes \xff and \xfe are not valid UTF-8, so fromUtf8 turns each into U+FFFD, whose
        // UTF-8 form the expected value holds; the rewrite keeps them and changes only the mapped
        // line.
        const QString text = QString::fromUtf8("#EXTM3U\n#T\xff\xfe\nclip_00000.ts\n");
        QCOMPARE(
            slicer::rewrite_playlist_text(text, {{"clip_00000.ts", "zzzzzzzz.ts"}}, true).toUtf8(),
            QByteArray("#EXTM3U\n#T\xef\xbf\xbd\xef\xbf\xbd\nzzzzzzzz.ts\n")
                .replace("\n", eol.toLatin1()));
    }

    // A stop between two renames leaves every file under one name, the ones renamed so far
    // under their new ones, and says which those are.
    void a_stop_leaves_what_is_renamed_named()
    {
        QTemporaryDir dir;
        touch(dir.path(), {"clip_00000.ts", "clip_00001.ts", "clip_00002.ts"});
        const auto out = slicer::Dir::open(dir.path());
        slicer::StopFlag stop;
        int drawn = 0;
        const slicer::TokenSource token = [&](int) {
            if (++drawn == 1)
                stop.set(); // as the first file is renamed
            return QString("token%1x").arg(drawn);
        };
        const slicer::NameMapping mapping
            = slicer::randomize_segments({*out, "clip", "ts", {}, token, &stop});
        // The stop raised inside the first draw does not cancel that rename; the two files after
        // it keep their old names.
        QCOMPARE(mapping, (slicer::NameMapping{{"clip_00000.ts", "token1x.ts"}}));
        QCOMPARE(names_in(dir.path()),
                 (QStringList{"clip_00001.ts", "clip_00002.ts", "token1x.ts"}));
        QCOMPARE(read_file(dir.filePath("token1x.ts")), QString("clip_00000.ts"));
        // Set before it begins, it renames nothing.
        QVERIFY(slicer::randomize_segments({*out, "clip", "ts", {}, token, &stop}).empty());
        QCOMPARE(names_in(dir.path()),
                 (QStringList{"clip_00001.ts", "clip_00002.ts", "token1x.ts"}));
    }

    void failure_part_way_is_undone()
    {
        QTemporaryDir dir;
        // The third rename fails: its new name is too long for the file system.
        touch(dir.path(), {"clip_00000.ts", "clip_00001.ts", "clip_00002.ts"});
        const auto out = slicer::Dir::open(dir.path());
        try {
            slicer::randomize_segments(
                {*out, "clip", "ts", {}, scripted({"aaaaaaaa", "bbbbbbbb", QString(300, 'x')})});
            QFAIL("no error");
        } catch (const slicer::RandomizeError &e) {
            // kept is empty: both earlier renames were reversed and none is left under a new name.
            QVERIFY(e.kept.empty());
        }
        QCOMPARE(names_in(dir.path()),
                 (QStringList{"clip_00000.ts", "clip_00001.ts", "clip_00002.ts"}));
        // clip_00001.ts holds its own name again, so each file went back under its own name, not
        // merely some file under each name.
        QCOMPARE(read_file(dir.filePath("clip_00001.ts")), QString("clip_00001.ts"));
    }

    void rewrite_reads_and_writes_lines_as_uris()
    {
        // Lines are percent-decoded before lookup, so %25, %23 and %20 find 100%dark and #1 intro,
        // a plain space still matches, and a new name containing % is written back as %25.
        QCOMPARE(
            slicer::rewrite_playlist_text(u"#EXTM3U\n100%25dark_00000.ts\n%231%20intro_00000.ts\n"
                                          u"my clip_00000.ts\n",
                                          {{"100%dark_00000.ts", "aaaaaaaa.ts"},
                                           {"#1 intro_00000.ts", "bbbbbbbb.ts"},
                                           {"my clip_00000.ts", "50%.ts"}},
                                          false),
            QString("#EXTM3U\naaaaaaaa.ts\nbbbbbbbb.ts\n50%25.ts\n"));
    }

    void end_to_end_playlist_still_plays()
    {
        QTemporaryDir dir;
        const QString clip = dir.filePath("in.mp4");
        QVERIFY(make_clip(clip, 3.0));
        // A folder and prefix with brackets, spaces and % exercise literal matching and URI
        // encoding on real ffmpeg output.
        const QString out = dir.filePath("out [1080p]");
        QVERIFY(QDir().mkpath(out));
        const slicer::JobSettings s{.inp = clip,
                                    .outdir = out,
                                    .sec = 1.0,
                                    .ext = "ts",
                                    .ffmpeg = ffmpeg_program(),
                                    .strict = true,
                                    .make_m3u8 = true,
                                    .playlist_name = "playlist.m3u8",
                                    .prefix = "in [1080p] 50%",
                                    .random_mode = true};
        const QString pl = QDir(out).filePath("playlist.m3u8");
        slicer::JobShared shared;
        const bool ok = slicer::run_job(shared, slicer::prepare_job(s).params).ok;
        const QStringList log = shared.log_queue.take_all();
        QVERIFY2(ok, qPrintable(log.join('\n')));
        QVERIFY(log.back().startsWith("检查："));
        // mid(size - 6, 5) takes the five lines just before the final check line confirmed above.
        QCOMPARE(log.mid(log.size() - 6, 5),
                 (QStringList{"\n开始随机化文件名（重命名切片）...",
                              "更新 m3u8 文件中的切片引用...",
                              "随机化完成。",
                              "\n完成：切片已保存到 " + QDir::toNativeSeparators(out),
                              "m3u8：playlist.m3u8"}));
        QStringList segments = names_in(out);
        segments.removeAll("playlist.m3u8");
        // Three seconds cut at one second give three segments, all under random names.
        QCOMPARE(segments.size(), 3);
        for (const QString &n : segments)
            QVERIFY2(token_name.match(n).hasMatch(), qPrintable(n));
        const double total = playlist_duration(pl);
        // The playlist's total length must stay within 0.1 s of the 3 s clip after the rewrite.
        QVERIFY2(qAbs(total - 3.0) < 0.1, qPrintable(QString::number(total)));
    }
};

QTEST_GUILESS_MAIN(TestRandomNames)
#include "test_random_names.moc"
