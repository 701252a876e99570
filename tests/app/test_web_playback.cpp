// Whether a job's output will play in a browser, as the window tells it after each job: sources
// that browsers cannot play give their warning, those they can give none, and a warning never
// turns a finished job into a failed one or asks anything.
#include "app/dialogs.h"
#include "app/log_view.h"
#include "app/main_window.h"
#include "support/recording_dialogs.h"
#include "support/test_support.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace test_support;

// Each row makes its own source clip with ffmpeg, runs one job on it through the window, and then
// reads the window's log. It compares the single summary line and the warning lines that follow it
// with the row's expectations.
class TestWebPlayback : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // Every row writes its clip and its output folder under m_dir, so a folder that cannot be made
    // stops the whole run here rather than failing each row on its own.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // The rows of what a browser does with each kind of output (Chromium through hls.js, as
    // tests/browser/ shows, and what is known of Firefox, Safari and phones).
    void each_source_is_told_apart_data()
    {
        // The string is split on spaces and appended to ffmpeg's arguments after the two generated
        // inputs. A row can therefore hold no quoting and no token with a space inside; the filter
        // expressions of the timeline row have none.
        QTest::addColumn<QString>("codecs"); // ffmpeg's arguments for the source's streams
        // Passed to ffmpeg_lacks. Each word names an encoder, optionally followed by ":pixel
        // format", or takes the form "filter:name" as the timeline row shows. A row whose needs
        // this ffmpeg lacks is skipped, not failed.
        QTest::addColumn<QString>("needs");  // encoder[:pixel format] ...
        // Sets the window's strict mode. The High 10 rows show its effect: the same source gives a
        // 10-bit summary with a warning in copy mode, and an 8-bit 4:2:0 summary with none in
        // strict mode.
        QTest::addColumn<bool>("strict");
        // The segment prefix. The row with spaces and Chinese expects a warning that quotes the
        // first segment's name, prefix + "_00000.ts".
        QTest::addColumn<QString>("prefix");
        // Escaped before it goes into the pattern, so the dots, slashes and plus signs of a clause
        // such as "HEVC/H.265 Main 8 位 4:2:0 + AAC" match literally inside the summary's
        // parentheses.
        QTest::addColumn<QString>("streams"); // the summary's clause
        // The exact list of "警告：" lines after the summary, in order. An empty list means the log
        // must hold no such line at all.
        QTest::addColumn<QStringList>("warnings");
        // Ends in a space, while aac begins with one. The doubled space in h264 + aac is dropped
        // because the split uses Qt::SkipEmptyParts.
        const QString h264 = "-c:v libx264 -preset veryfast -pix_fmt yuv420p ";
        const QString aac = " -c:a aac";
        // The copy row and the strict row give the same summary and no warning. For a source that
        // is already H.264 High 8-bit 4:2:0 with AAC, strict mode changes nothing a browser would
        // see.
        QTest::newRow("H.264 + AAC, copy") << h264 + aac << "libx264 aac" << false << "clip"
                                           << "H.264 High 8 位 4:2:0 + AAC" << QStringList{};
        QTest::newRow("H.264 + AAC, strict") << h264 + aac << "libx264 aac" << true << "clip"
                                             << "H.264 High 8 位 4:2:0 + AAC" << QStringList{};
        // Only the video is warned of here; AAC audio adds no second line.
        QTest::newRow("HEVC + AAC")
            << "-c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p" + aac
            << "libx265 aac" << false << "clip"
            << "HEVC/H.265 Main 8 位 4:2:0 + AAC"
            << QStringList{"警告：视频是 HEVC/H.265 Main，只有部分浏览器和设备能播放：没有 HEVC "
                           "硬件解码时，Chrome、Edge 等 Chromium 内核的浏览器都不能播放。请勾选"
                           "“更接近严格按秒切”（严格模式）重新切片，视频会转成 H.264 High 8 位 "
                           "4:2:0。"};
        // Two warnings, video first and audio second. The comparison is on the whole list, so
        // their order matters.
        QTest::newRow("MPEG-2 + AC-3")
            << "-c:v mpeg2video -c:a ac3"
            << "mpeg2video ac3" << false << "clip"
            << "MPEG-2 8 位 4:2:0 + AC-3"
            << QStringList{"警告：视频是 MPEG-2，浏览器都不能播放这种视频。请勾选“更接近严格按秒切”"
                           "（严格模式）重新切片，视频会转成 H.264 High 8 位 4:2:0。",
                           "警告：音频是 AC-3（杜比数字），Chrome、Firefox 等多数浏览器的网页播放器"
                           "会丢掉这条音轨而不报错：即使画面能播放，也没有声音。请勾选"
                           "“更接近严格按秒切”（严格模式）重新切片，音频会转成 AAC。"};
        // The AC-3 warning is worded differently from the MPEG-2 row's: here the picture plays and
        // only the sound is lost. The row expects the wording to follow whether the video itself
        // plays.
        QTest::newRow("H.264 + AC-3, the silent one")
            << h264 + "-c:a ac3"
            << "libx264 ac3" << false << "clip"
            << "H.264 High 8 位 4:2:0 + AC-3"
            << QStringList{"警告：音频是 AC-3（杜比数字），Chrome、Firefox 等多数浏览器的网页播放器"
                           "会丢掉这条音轨而不报错：画面照常播放，但没有声音。请勾选"
                           "“更接近严格按秒切”（严格模式）重新切片，音频会转成 AAC。"};
        // Whether MP2 is warned of depends on its channels and bitrate, not on the codec alone.
        // Mono at ffmpeg's default bitrate gets the warning, and the next row, stereo at 192
        // kbit/s, gets none.
        QTest::newRow("H.264 + MP2 mono at ffmpeg's default 384 kbit/s")
            << h264 + "-c:a mp2 -ac 1"
            << "libx264 mp2" << false << "clip"
            << "H.264 High 8 位 4:2:0 + MP2"
            << QStringList{"警告：音频是 MP2（MPEG-1 Layer II），单声道 384 kbit/s，而 Layer II "
                           "不允许单声道用这个码率，Chromium 等浏览器会报错、无法播放。请勾选"
                           "“更接近严格按秒切”（严格模式）重新切片，音频会转成 AAC。"};
        QTest::newRow("H.264 + MP2 stereo at 192 kbit/s")
            << h264 + "-c:a mp2 -ac 2 -b:a 192k"
            << "libx264 mp2" << false << "clip"
            << "H.264 High 8 位 4:2:0 + MP2" << QStringList{};
        // MP3 audio beside H.264 gives no warning.
        QTest::newRow("H.264 + MP3") << h264 + "-c:a libmp3lame"
                                     << "libx264 libmp3lame" << false << "clip"
                                     << "H.264 High 8 位 4:2:0 + MP3" << QStringList{};
        // "libx264:yuv444p" in needs asks that this ffmpeg's libx264 can encode that pixel format,
        // and not just that the encoder exists.
        QTest::newRow("H.264 4:4:4")
            << "-c:v libx264 -preset veryfast -pix_fmt yuv444p" + aac << "libx264:yuv444p aac"
            << false << "clip"
            << "H.264 High 4:4:4 Predictive 8 位 4:4:4 + AAC"
            << QStringList{
                   "警告：视频是 H.264 High 4:4:4 Predictive（4:4:4），Chrome、Edge 能播放，"
                   "但 Firefox、Safari 和手机上通常不能播放。请勾选“更接近严格按秒切”（严格"
                   "模式）重新切片，视频会转成 H.264 High 8 位 4:2:0。"};
        // A 10-bit 4:2:0 source shared by two rows. In copy mode it is warned of, and in strict
        // mode it is converted, so it gets no warning.
        const QString ten = "-c:v libx264 -preset veryfast -pix_fmt yuv420p10le" + aac;
        QTest::newRow("H.264 High 10, copy")
            << ten << "libx264:yuv420p10le aac" << false << "clip"
            << "H.264 High 10 10 位 4:2:0 + AAC"
            << QStringList{"警告：视频是 H.264 High 10（10 位），Chrome、Edge 能播放，但 Firefox、"
                           "Safari 和手机上通常不能播放。请勾选“更接近严格按秒切”（严格模式）重新"
                           "切片，视频会转成 H.264 High 8 位 4:2:0。"};
        // Strict mode is the mode for the web: it converts what browsers do not play.
        QTest::newRow("H.264 High 10, strict converts to 8-bit 4:2:0")
            << ten << "libx264:yuv420p10le aac" << true << "clip"
            << "H.264 High 8 位 4:2:0 + AAC" << QStringList{};
        // The name warning depends only on the prefix: the streams are the plain H.264 + AAC of
        // the first rows, which give no warning.
        QTest::newRow("spaces and Chinese in the names")
            << h264 + aac << "libx264 aac" << false << "我的 视频"
            << "H.264 High 8 位 4:2:0 + AAC"
            << QStringList{"警告：切片名含有空格或非 ASCII 字符（如 “我的 视频_00000.ts”），有些"
                           "播放器和服务器处理不了这样的名字；输出前缀只用英文字母、数字、“_”和“-”"
                           "就不会有这个问题。"};
        // A '%' in the prefix gives no warning, unlike a space or a non-ASCII character.
        QTest::newRow("a percent sign, which the playlist encodes")
            << h264 + aac << "libx264 aac" << false << "100%dark"
            << "H.264 High 8 位 4:2:0 + AAC" << QStringList{};
        // Timestamps kept across two dropped seconds, as a recording that lost its signal has.
        QTest::newRow("a hole in the source's timeline")
            << "-vf select='lt(t,2)+gte(t,4)' -af aselect='lt(t,2)+gte(t,4)' " + h264 + aac
            << "libx264 aac filter:select filter:aselect" << false << "clip"
            << "H.264 High 8 位 4:2:0 + AAC"
            << QStringList{
                   "警告：切片 clip_00000.ts 和 clip_00001.ts 之间的时间线有 2 秒的空缺，"
                   "播放到这里时画面会停住或出错。",
                   "警告：切片总时长 4.0 秒，与输入视频的 6.0 秒相差超过一个切片，可能有内容"
                   "缺失。"};
    }
    // Each run writes a new clip and output folder, even when a row is repeated, because the names
    // come from the static counter below.
    void each_source_is_told_apart()
    {
        QFETCH(QString, codecs);
        QFETCH(QString, needs);
        QFETCH(bool, strict);
        QFETCH(QString, prefix);
        QFETCH(QString, streams);
        QFETCH(QStringList, warnings);
        // Skips rather than fails when an encoder, pixel format or filter the row needs is missing
        // from this ffmpeg.
        if (const QString lacking = ffmpeg_lacks(needs); !lacking.isEmpty())
            QSKIP(qPrintable("this ffmpeg lacks " + lacking
                             + " (the Windows SDK's has no encoders but libx264 and aac)"));
        // Counts the rows run so far in this process, so each row gets its own file names in the
        // shared m_dir. For example, the third row run writes case3.mkv and slices into "case3
        // out".
        static int row = 0;
        const QString name = QString("case%1").arg(++row);
        const QString clip = m_dir.filePath(name + ".mkv");
        // Six seconds of 160x120 test picture at 25 fps, plus a 440 Hz tone. "-g 25" together with
        // "-sc_threshold 0" puts a keyframe exactly every 25 frames, so copy mode can cut whole
        // 2-second segments.
        QVERIFY(run_ffmpeg(m_dir.path(),
                           QStringList{"-f",
                                       "lavfi",
                                       "-i",
                                       "testsrc=size=160x120:rate=25:duration=6",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "sine=frequency=440:duration=6",
                                       "-g",
                                       "25",
                                       "-sc_threshold",
                                       "0"}
                               + codecs.split(' ', Qt::SkipEmptyParts) + QStringList{clip}));

        // The window takes ownership through the unique_ptr. The raw pointer stays valid while w
        // lives and is used to read what was asked.
        auto *dialogs = new RecordingDialogs;
        SimpleSlicerGUI w{std::unique_ptr<UserDialogs>(dialogs)};
        const QString out = m_dir.filePath(name + " out");
        w.var_input.set(QDir::toNativeSeparators(clip));
        w.var_outdir.set(QDir::toNativeSeparators(out));
        w.var_ffmpeg.set(ffmpeg_program());
        // Two-second segments: the 6-second clip gives three of them. The summary pattern below
        // accepts any count, so the timeline row passes too.
        w.var_seconds.set("2");
        w.var_prefix.set(prefix);
        w.var_strict.set(strict);
        // Created before start() so that a job that finishes quickly cannot emit the signal
        // unseen.
        QSignalSpy finished(&w, &SimpleSlicerGUI::job_finished);
        w.start();
        QVERIFY(finished.wait(patience_ms));
        const QString log = w.txt->toPlainText();
        // The signal's first argument is the job's success. A failure prints the whole log.
        QVERIFY2(finished.front().front().toBool(), qPrintable(log));
        // However it warns, the job is done and says so as always.
        QCOMPARE(dialogs->asked.size(), 1);
        // Exactly one dialog, the usual information box, whatever the warnings: a warning never
        // becomes an error box or a question.
        QCOMPARE(dialogs->asked[0].kind, QString("information"));
        QCOMPARE(dialogs->asked[0].text, QString("切片完成。"));

        const QStringList lines = log.split('\n');
        // Exactly one line starts with "检查：", so the summary is printed once per job.
        const QStringList summary = lines.filter(QRegularExpression("^检查："));
        QCOMPARE(summary.size(), 1);
        // Anchored at the start of the line. "\\d+" accepts any segment count, and the clause must
        // be followed directly by "），".
        QVERIFY2(QRegularExpression("^检查：共 \\d+ 个切片（" + QRegularExpression::escape(streams)
                                    + "），")
                     .match(summary[0])
                     .hasMatch(),
                 qPrintable(summary[0]));
        // The warnings follow the summary, each on a line of its own.
        const QStringList after = lines.mid(lines.indexOf(summary[0]) + 1);
        // Only lines after the summary are collected, so a warning printed before it would be
        // missing from found and fail the comparison.
        const QStringList found = after.filter(QRegularExpression("^警告："));
        QCOMPARE(found, warnings);
    }
};

// Uses the full application main because the window under test is a widget.
QTEST_MAIN(TestWebPlayback)
#include "test_web_playback.moc"
