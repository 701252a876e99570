/*
 * Tests validate_form, which turns the raw text of the slicing form into JobSettings or one error
 * message, together with an optional corrected playlist name for the form to show. initTestCase
 * makes, in one temporary folder, a fake video, an executable script used as the ffmpeg path and,
 * outside Windows, a FIFO and a symlink to it. good_form returns a form over these that passes,
 * and each test changes a field or two. The rows pin down the order of checks (input before the
 * output folder, the folder before the duration), the fallbacks for ffmpeg, prefix and playlist
 * name, the limits on names, and the refusal of a job that would overwrite its own input.
 */
#include "slicing/job/playlist_files.h"
#include "slicing/job/settings_validation.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace test_support;
using slicer::FormValues;
using slicer::path_stem;
using slicer::validate_form;
namespace form_messages = slicer::form_messages;

class TestSettingsValidation : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The stem my.clip holds an inner dot, so the prefix fallback shows that only the last dot is
    // cut.
    QString m_video;
    QString m_ffmpeg;
    // Empty on Windows, where no FIFO is made and the rows that use these are not compiled.
    QString m_fifo;
    QString m_fifo_link;

    // The out folder does not exist yet, so passing includes validate_form creating it.
    FormValues good_form() const
    {
        FormValues f;
        f.input = m_video;
        f.outdir = m_dir.filePath("out");
        f.seconds = "3";
        f.ext = "ts";
        f.playlist_name = "playlist.m3u8";
        f.ffmpeg = m_ffmpeg;
        return f;
    }

private slots:
    void initTestCase()
    {
        // The path write_file returns is the input each good form uses and the one the settings
        // are compared with.
        m_video = write_file(m_dir.path(), "videos/my.clip.mp4", "not really a video");
        m_ffmpeg = write_file(m_dir.path(), "tools/ffmpeg", "#!/bin/sh\n", true);
#ifndef Q_OS_WIN
        m_fifo = m_dir.filePath("videos/fifo.mp4");
        // A FIFO exists but is not a regular file; a zero return is required for its rows to mean
        // anything.
        QCOMPARE(::mkfifo(QFile::encodeName(m_fifo).constData(), 0600), 0);
        m_fifo_link = m_dir.filePath("videos/link.mp4");
        QVERIFY(make_symlink(m_fifo, m_fifo_link));
#endif
    }

    // Shows the prefix trimmed, the input and ffmpeg paths in native separators, the duration
    // parsed to 3.0, and no write-back when the playlist name already ends in .m3u8.
    void a_good_form_gives_every_field()
    {
        FormValues f = good_form();
        f.prefix = "  pre  ";
        f.random = true;
        f.strict = false;
        const auto out = validate_form(f);
        QVERIFY(out.error.isEmpty());
        QVERIFY(out.settings);
        const auto &s = *out.settings;
        QCOMPARE(s.inp, QDir::toNativeSeparators(m_video));
        QCOMPARE(s.outdir, m_dir.filePath("out"));
        QCOMPARE(s.sec, 3.0);
        QCOMPARE(s.ext, QString("ts"));
        QCOMPARE(s.ffmpeg, QDir::toNativeSeparators(m_ffmpeg));
        QCOMPARE(s.strict, false);
        QCOMPARE(s.make_m3u8, true);
        QCOMPARE(s.playlist_name, QString("playlist.m3u8"));
        QCOMPARE(s.prefix, QString("pre"));
        QCOMPARE(s.random_mode, true);
        QVERIFY(!out.playlist_name_update);
    }

    // Each row puts one bad value in one field and names the exact message. The input rows fail
    // before the folder is made; the others fail after it.
    void failures_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty input") << "input"
                                     << "" << form_messages::input_missing();
        QTest::newRow("missing input") << "input"
                                       << "/no/such/file.mp4" << form_messages::input_missing();
#ifndef Q_OS_WIN
        // Read by ffprobe first, a pipe would give ffmpeg only what is left of it; a FIFO with
        // no writer would hold the job, its Stop and the program's end.
        QTest::newRow("a device for input") << "input"
                                            << "/dev/null" << form_messages::input_missing();
        // The words FIFO and LINK are swapped for the paths made in initTestCase when the row
        // runs.
        QTest::newRow("a FIFO for input") << "input"
                                          << "FIFO" << form_messages::input_missing();
        QTest::newRow("a link to a FIFO for input") << "input"
                                                    << "LINK" << form_messages::input_missing();
        // What Qt made of bytes that are not UTF-8 names no file; the user hears why.
        QTest::newRow("a name Qt cannot carry")
            << "input"
            << "/tmp/caf\uFFFD.mp4" << form_messages::input_name_not_carried();
#endif
        // Zero, negatives, text, NaN, infinity, 1e999 overflowing to infinity and negative zero
        // are all refused, so a duration must be finite and above zero.
        for (const char *bad : {"0", "-2", "abc", "nan", "inf", "", "1e999", "-0"})
            QTest::newRow(qPrintable(QString("duration '%1'").arg(bad)))
                << "seconds" << bad << form_messages::bad_duration();
        // Dots and spaces are stripped from the extension, so a single dot or blank space leaves
        // nothing.
        QTest::newRow("ext dot") << "ext"
                                 << "." << form_messages::empty_ext();
        QTest::newRow("ext empty") << "ext"
                                   << "  " << form_messages::empty_ext();
    }
    void failures()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, message);
        FormValues f = good_form();
        // A fresh folder per row, named from a hash of value and field, so the isDir check sees
        // only what this row's run made.
        const QString outdir = m_dir.filePath("created-" + QString::number(qHash(value + field)));
        f.outdir = outdir;
        f.playlist_name = "";
        if (field == "input")
            f.input = value.replace("FIFO", m_fifo).replace("LINK", m_fifo_link);
        else if (field == "seconds")
            f.seconds = value;
        else
            f.ext = value;
        const auto out = validate_form(f);
        QVERIFY(!out.settings);
        QCOMPARE(out.error, message);
        // Later checks never ran: the empty playlist name was not corrected.
        QVERIFY(!out.playlist_name_update);
        // The output folder is made before the duration is read, so it exists after a bad one.
        QCOMPARE(QFileInfo(outdir).isDir(), field != "input");
    }

    void no_ffmpeg_anywhere()
    {
        // PATH names a folder that does not exist, so the search finds no ffmpeg either.
        ScopedEnv path("PATH", m_dir.filePath("empty").toLocal8Bit());
        FormValues f = good_form();
        f.ffmpeg = m_dir.filePath("missing/ffmpeg");
        auto out = validate_form(f);
        QCOMPARE(out.error, form_messages::no_ffmpeg());
        // A missing custom path falls back to the search path without a word.
        const QString bin = m_dir.filePath("bin");
        // fake_program writes an ffmpeg into bin; once PATH points there, validation takes that
        // path instead of the missing custom one.
        const QString on_path = fake_program(bin, "ffmpeg", {});
        ScopedEnv path2("PATH", bin.toLocal8Bit());
        out = validate_form(f);
        QVERIFY(out.settings);
        QCOMPARE(out.settings->ffmpeg, on_path);
    }

    // Durations are trimmed and may use an exponent, a leading point or a full-width digit;
    // extensions lose surrounding spaces and any leading dots.
    void accepted_values_data()
    {
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<double>("sec");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("clean_ext");
        QTest::newRow("spaces") << " 3 " << 3.0 << "ts"
                                << "ts";
        QTest::newRow("exponent") << "1e1" << 10.0 << ".ts"
                                  << "ts";
        QTest::newRow("fraction") << ".5" << 0.5 << "..ts"
                                  << "ts";
        // U+FF12, the full-width two, is read as the number 2.
        QTest::newRow("full-width") << QString::fromUtf8("２") << 2.0 << " mp4 "
                                    << "mp4";
    }
    void accepted_values()
    {
        QFETCH(QString, seconds);
        QFETCH(double, sec);
        QFETCH(QString, ext);
        QFETCH(QString, clean_ext);
        FormValues f = good_form();
        f.seconds = seconds;
        f.ext = ext;
        const auto out = validate_form(f);
        QVERIFY(out.settings);
        QCOMPARE(out.settings->sec, sec);
        QCOMPARE(out.settings->ext, clean_ext);
    }

    // With a playlist on, a name ending in .m3u8 in any case is used as typed. Any other name gets
    // .m3u8 appended, so list.m3u becomes list.m3u.m3u8, and an empty one becomes playlist.m3u8;
    // these corrections are written back. Trimming spaces alone writes nothing back, and with the
    // playlist off the name is not corrected.
    void playlist_name_data()
    {
        QTest::addColumn<bool>("m3u8");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("used");
        QTest::addColumn<bool>("written_back");
        QTest::newRow("empty") << true << ""
                               << "playlist.m3u8" << true;
        QTest::newRow("no extension") << true << "list"
                                      << "list.m3u8" << true;
        QTest::newRow("m3u") << true << "list.m3u"
                             << "list.m3u.m3u8" << true;
        QTest::newRow("upper case") << true << "LIST.M3U8"
                                    << "LIST.M3U8" << false;
        QTest::newRow("spaces kept in the field") << true << " a.m3u8 "
                                                  << "a.m3u8" << false;
        QTest::newRow("spaces and fix") << true << " a "
                                        << "a.m3u8" << true;
        QTest::newRow("off and empty") << false << ""
                                       << "" << false;
        QTest::newRow("off and odd") << false << "list"
                                     << "list" << false;
    }
    void playlist_name()
    {
        QFETCH(bool, m3u8);
        QFETCH(QString, typed);
        QFETCH(QString, used);
        QFETCH(bool, written_back);
        FormValues f = good_form();
        f.make_m3u8 = m3u8;
        f.playlist_name = typed;
        const auto out = validate_form(f);
        QVERIFY(out.settings);
        QCOMPARE(out.settings->playlist_name, used);
        // has_value says the form field should be rewritten, and the value is then the name used.
        QCOMPARE(out.playlist_name_update.has_value(), written_back);
        if (written_back)
            QCOMPARE(*out.playlist_name_update, used);
    }

    void prefix_falls_back_to_the_input_stem()
    {
        FormValues f = good_form();
        // An ideographic space and a normal one count as blank when trimmed, so the prefix falls
        // back to the input's stem.
        f.prefix = QString::fromUtf8("\u3000 ");
        QCOMPARE(validate_form(f).settings->prefix, QString("my.clip"));
        // path_stem drops what follows the last dot, keeps whole a name that starts with its only
        // dot, and returns a name ending in a dot unchanged.
        QCOMPARE(path_stem("/videos/my.clip.mp4"), QString("my.clip"));
        QCOMPARE(path_stem("/videos/.hidden"), QString(".hidden"));
        QCOMPARE(path_stem("/videos/noext"), QString("noext"));
        QCOMPARE(path_stem("a."), QString("a."));
    }

    void relative_paths_and_an_empty_output_folder()
    {
        const QString old = QDir::currentPath();
        // Relative input and ffmpeg paths resolve against the working folder current at
        // validation.
        QDir::setCurrent(m_dir.path());
        FormValues f = good_form();
        f.input = "videos/my.clip.mp4";
        f.ffmpeg = "tools/ffmpeg";
        // A blank output folder becomes a single dot, the working folder.
        f.outdir = "   ";
        const auto out = validate_form(f);
        // Restored before any check, so a failing QVERIFY cannot leave later tests running in the
        // temporary folder.
        QDir::setCurrent(old);
        QVERIFY(out.settings);
        QCOMPARE(out.settings->inp, QDir::toNativeSeparators(m_video));
        QCOMPARE(out.settings->ffmpeg, QDir::toNativeSeparators(m_ffmpeg));
        QCOMPARE(out.settings->outdir, QString("."));
        // A folder counts as an existing input.
        f = good_form();
        f.input = m_dir.path();
        QVERIFY(validate_form(f).settings);
    }

    // The folder cannot be made beneath a regular file. The message joins the general folder text
    // with the reason, and the bad duration is never reached.
    void an_uncreatable_folder_says_why()
    {
        FormValues f = good_form();
        f.outdir = m_video + "/sub"; // under a file
        f.seconds = "bad";
        const auto out = validate_form(f);
        QVERIFY(!out.settings);
        QCOMPARE(out.error, form_messages::no_folder() + "路径中有同名的文件，不是目录");
    }

    void names_that_would_leave_the_folder_or_cannot_be_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<bool>("random");
        QTest::addColumn<QString>("message");
        // Separators in the prefix or extension give the segment message; separators in the
        // playlist give its own.
        QTest::newRow("prefix up and out")
            << "../esc"
            << "ts"
            << "p.m3u8" << false << form_messages::segment_separator();
        QTest::newRow("prefix into a folder")
            << "a/b"
            << "ts"
            << "p.m3u8" << false << form_messages::segment_separator();
        QTest::newRow("extension out") << "clip"
                                       << "ts/../../x"
                                       << "p.m3u8" << false << form_messages::segment_separator();
        QTest::newRow("playlist up and out")
            << "clip"
            << "ts"
            << "../evil" << false << form_messages::playlist_separator();
        // The last segment a job can reach has seven digits where the first has five.
        QTest::newRow("prefix too long") << QString(245, 'a') << "ts"
                                         << "p.m3u8" << false << form_messages::segment_too_long();
        QTest::newRow("random names too long")
            << "a" << QString(247, 'e') << "p.m3u8" << true << form_messages::segment_too_long();
        // 251 letters with .m3u8 appended make 256 bytes; the fine row's 250 letters plus .m3u8
        // make 255.
        QTest::newRow("playlist too long")
            << "clip"
            << "ts" << QString(251, 'p') << false << form_messages::playlist_too_long();
        QTest::newRow("fine") << QString(244, 'a') << "ts" << QString(250, 'p') + ".m3u8" << true
                              << "";
        // Dots inside a name do not leave the folder and are allowed.
        QTest::newRow("dots inside are fine") << "my..clip"
                                              << "ts"
                                              << "..m3u8" << false << "";
    }
    void names_that_would_leave_the_folder_or_cannot_be()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, ext);
        QFETCH(QString, playlist);
        QFETCH(bool, random);
        QFETCH(QString, message);
        FormValues f = good_form();
        f.prefix = prefix;
        f.ext = ext;
        f.playlist_name = playlist;
        f.random = random;
        const auto out = validate_form(f);
        QCOMPARE(out.error, message);
        // Settings come back exactly when no message is expected.
        QCOMPARE(out.settings.has_value(), message.isEmpty());
    }

    // The input is refused when its name is one the job would write in the output folder: a
    // segment of the same prefix with any number, however many digits, or the playlist name while
    // a playlist is made.
    void an_input_the_job_would_overwrite_is_refused_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("m3u8");
        QTest::addColumn<bool>("refused");
        QTest::newRow("a segment's name") << "v_00000.ts"
                                          << "v" << false << true;
        QTest::newRow("a later segment's name") << "v_00099.ts"
                                                << "v" << true << true;
        QTest::newRow("more digits") << "v_123456.ts"
                                     << "v" << false << true;
        QTest::newRow("the playlist's name") << "in.m3u8"
                                             << "v" << true << true;
        QTest::newRow("the playlist's name, no playlist") << "in.m3u8"
                                                          << "v" << false << false;
        QTest::newRow("another prefix") << "v_00000.ts"
                                        << "w" << false << false;
        QTest::newRow("not a number") << "v_0000x.ts"
                                      << "v" << false << false;
    }
    void an_input_the_job_would_overwrite_is_refused()
    {
        QFETCH(QString, input);
        QFETCH(QString, prefix);
        QFETCH(bool, m3u8);
        QFETCH(bool, refused);
        // A fresh folder per row, so the inputs of different rows never meet.
        QTemporaryDir dir;
        FormValues f = good_form();
        // The input is written into the folder that is also the output folder.
        f.input = write_file(dir.path(), input, "precious");
        f.prefix = prefix;
        f.make_m3u8 = m3u8;
        f.playlist_name = "in.m3u8";
        f.outdir = dir.path();
        QCOMPARE(validate_form(f).error, refused ? form_messages::input_overwritten() : QString());
        // The same folder reached by another path is the same folder.
        f.outdir = dir.path() + "/./";
        QCOMPARE(validate_form(f).error, refused ? form_messages::input_overwritten() : QString());
        // Elsewhere, the same name is harmless.
        f.outdir = dir.filePath("elsewhere");
        QCOMPARE(validate_form(f).error, QString());
    }

    void an_input_playlist_s_segments_are_part_of_the_input()
    {
        // An earlier output of this tool, sliced again into the same folder under another
        // playlist name: the segments it plays are the ones this job would write.
        QTemporaryDir dir;
        write_file(dir.path(), "c_00000.ts", "precious");
        write_file(dir.path(), "c_00001.ts", "precious");
        FormValues f = good_form();
        f.input = write_file(dir.path(),
                             "old.m3u8",
                             "#EXTM3U\n#EXTINF:2,\nc_00000.ts\n"
                             "#EXTINF:2,\nc_00001.ts\n#EXT-X-ENDLIST\n");
        f.outdir = dir.path();
        f.prefix = "c";
        f.playlist_name = "new.m3u8";
        // Segments listed by the playlist get their own message, apart from the one for the input
        // itself being overwritten.
        QCOMPARE(validate_form(f).error, form_messages::input_segments_overwritten());
        f.prefix = "d";
        QCOMPARE(validate_form(f).error, QString());
    }

    // A playlist that names itself is followed once; one that plays more than can be followed
    // is refused, as nothing could keep the job from overwriting what lies past the bound.
    void an_input_playlist_is_followed_within_bounds()
    {
        QTemporaryDir dir;
        FormValues f = good_form();
        // Two hundred entries all name the playlist itself; following it once ends the walk, and
        // the form passes.
        QByteArray self = "#EXTM3U\n";
        for (int i = 0; i < 200; ++i)
            self += "#EXTINF:1,\nin.m3u8\n";
        f.input = write_file(dir.path(), "in.m3u8", self);
        QCOMPARE(validate_form(f).error, QString());
        QByteArray many = "#EXTM3U\n";
        // i runs from 0 through most_played_files, one entry more than the bound allows.
        for (qsizetype i = 0; i <= slicer::most_played_files; ++i)
            many += "s_" + QByteArray::number(i) + ".ts\n";
        f.input = write_file(dir.path(), "many.m3u8", many);
        QCOMPARE(validate_form(f).error, form_messages::input_plays_too_much());
    }

    // With the extension m3u8, the playlist name c_00000.m3u8 is also segment 0's name.
    void a_playlist_named_like_a_segment_is_refused()
    {
        FormValues f = good_form();
        f.prefix = "c";
        f.ext = "m3u8";
        f.playlist_name = "c_00000.m3u8";
        QCOMPARE(validate_form(f).error, form_messages::playlist_is_a_segment());
        // The upper-case name collides only on Windows and macOS, whose file systems ignore case
        // by default; elsewhere it is another file.
        f.playlist_name = "C_00007.M3U8";
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
        QCOMPARE(validate_form(f).error, form_messages::playlist_is_a_segment());
#else
        QCOMPARE(validate_form(f).error, QString());
#endif
        // c.m3u8 carries no segment number and passes.
        f.playlist_name = "c.m3u8";
        QCOMPARE(validate_form(f).error, QString());
    }
};

QTEST_GUILESS_MAIN(TestSettingsValidation)
#include "test_settings_validation.moc"
