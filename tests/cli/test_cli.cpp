// The command-line program as a script meets it: the real ffmpeg on generated clips, its exit
// codes, what it writes where, signals in the middle of a job, and `check`.
#include "slicing/job/job_preparation.h"
#include "slicing/job/settings_validation.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#ifdef Q_OS_WIN
#include <QScopeGuard>

#include "slicing/files/windows_api.h"
#else
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace test_support;
using slicer::FormValues;
using slicer::validate_form;
namespace form_messages = slicer::form_messages;

namespace {

// The program under test; its path is built in through the SLICER_CLI macro.
QString cli()
{
    return QStringLiteral(SLICER_CLI);
}

struct Run
{
    // Stays -1 when the program did not exit normally, that is, when it crashed or was killed (see
    // finish).
    int code = -1;
    QString out;
    QString err;
    // Standard error's lines, without the CR that Windows puts before each line feed.
    QStringList lines;
    // Parses all of standard output as one document. Output that is empty or not JSON gives an
    // empty object, so any field looked up in it is undefined and the comparison fails.
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
    // An index past the end of "jobs" gives an empty object, not a crash.
    QJsonObject job(int i = 0) const { return json()["jobs"].toArray()[i].toObject(); }
    // Joined with line feeds, so checks such as contains("\n" + used + " -y ") can require that a
    // text starts a line.
    QString said() const { return lines.join('\n'); }
};

// For example, "a\r\nb\n" gives {"a", "b"}. An empty text gives an empty list: split yields one
// empty line, and it is removed.
QStringList lines_of(QString text)
{
    text.replace("\r\n", "\n");
    QStringList lines = text.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// Standard input is the null device, so a program that read it would see end of file at once
// instead of waiting on the test.
void prepare(QProcess &p, const QStringList &args, const QString &cwd)
{
    p.setProgram(cli());
    p.setArguments(args);
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    p.setStandardInputFile(QProcess::nullDevice());
}

// Waits for as long as the program takes by default: CTest's limit is what ends a run that hangs.
Run finish(QProcess &p, int timeout_ms = -1)
{
    Run r;
    // If the wait times out, the program is killed, and the second wait lets the kill take effect
    // before the exit status is read.
    if (!p.waitForFinished(timeout_ms))
        p.kill();
    p.waitForFinished(patience_ms);
    // A crash or kill is reported as -1, so it can never pass as a real exit code such as 0 or 2.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    r.lines = lines_of(r.err);
    return r;
}

Run run_cli(const QStringList &args,
            const QString &cwd = {},
            const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    prepare(p, args, cwd);
    // The default is the test's own environment; ffmpeg_is_found_as_the_window_finds_it passes one
    // with PATH changed.
    p.setProcessEnvironment(env);
    p.start();
    return finish(p);
}

// The files in `dir`, hidden and system ones too, in name order.
QStringList files_in(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList private_folders(const QString &dir)
{
    // The job's staging folders, named ".slicer-*" and listed even when hidden. Tests expect none
    // to remain once a job has finished, failed or been stopped.
    return QDir(dir).entryList({".slicer-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// The segment lines of a playlist, in order.
QStringList listed_in(const QString &playlist)
{
    QStringList names;
    for (const QString &line : lines_of(read_file(playlist)))
        if (!line.isEmpty() && !line.startsWith('#'))
            names << line;
    return names;
}

QStringList json_names(const QJsonObject &job)
{
    QStringList names;
    for (const QJsonValue &s : job["segments"].toArray())
        names << s["name"].toString();
    return names;
}

// Sums each segment's "seconds". A job without a segments array gives 0.
double json_seconds(const QJsonObject &job)
{
    double total = 0;
    for (const QJsonValue &s : job["segments"].toArray())
        total += s["seconds"].toDouble();
    return total;
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

#ifndef Q_OS_WIN
// What a terminal shows after the given output: enough of one to follow line feeds, carriage
// returns, "cursor up" and "erase below".
QStringList screen_after(const QByteArray &bytes)
{
    // Holds one string per screen row, with the cursor at row and col. Only "ESC [ n A" (up) and
    // "ESC [ J" (erase below) act; any other sequence is read past. For example,
    // "ab\r\nxy\x1b[1A\x1b[J" leaves {"ab"}: the cursor goes up to row 0 at column 2, row 0 is cut
    // at column 2, and row 1 is dropped.
    QStringList screen{QString()};
    qsizetype row = 0;
    qsizetype col = 0;
    const QString text = QString::fromUtf8(bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            qsizetype j = i + 2;
            while (j < text.size() && text[j].isDigit())
                ++j;
            // With no digits the count parses as 0, so a bare "ESC [ A" still moves up one row
            // through max(n, 1).
            const int n = text.mid(i + 2, j - i - 2).toInt();
            // Moving up never goes above the first row, and the column is kept as it was.
            if (j < text.size() && text[j] == 'A')
                row = std::max<qsizetype>(0, row - std::max(n, 1));
            else if (j < text.size() && text[j] == 'J') {
                // Erase below cuts the current row at the cursor and drops every row beneath it.
                screen[row] = screen[row].left(col);
                screen.resize(row + 1);
            }
            // Jumps to the sequence's final letter, which the loop's ++i then skips. A sequence
            // cut off at the end of the output ends the loop.
            i = j;
        } else if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            ++row;
            if (row == screen.size())
                screen << QString();
        } else {
            QString &line = screen[row];
            // Writing past the end of a row pads it with spaces up to the cursor, as a terminal
            // shows blank cells.
            if (line.size() <= col)
                line += QString(col - line.size(), ' ') + c;
            else
                line[col] = c;
            ++col;
        }
    }
    // Trailing empty rows are dropped, so back() is the last row with text, the one the terminal
    // test checks.
    while (!screen.isEmpty() && screen.back().isEmpty())
        screen.removeLast();
    return screen;
}
#endif

} // namespace

// Runs the built command-line program as a separate process, against clips made once in a
// temporary folder, and checks its exit code, its standard error lines and its JSON document.
class TestCli : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;
    QString m_ffmpeg;

    // A folder of its own for one case.
    QString folder(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        // Clears anything left by an earlier row or run, so every case starts from an empty
        // folder.
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }

    // Long enough to be stopped in the middle.
    QString long_clip() { return clip_of("long.mp4", 120.0); }
    // Long enough for its progress to be drawn a few times.
    QString medium_clip() { return clip_of("medium.mp4", 20.0); }
    // A clip is made only when its file is absent, so each length is generated once per run and
    // shared. It returns an empty string when ffmpeg fails, which callers check.
    QString clip_of(const QString &name, double seconds)
    {
        const QString path = native(m_dir.filePath(name));
        if (!QFileInfo::exists(path) && !make_clip(path, seconds, 25, "320x240"))
            return {};
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_clip = native(m_dir.filePath("clip.mp4"));
        // Four seconds with a keyframe every second: copy mode can cut on whole seconds.
        QVERIFY(make_clip(m_clip, 4.0, 25));
        m_ffmpeg = ffmpeg_program();
    }

    void one_video_is_the_windows_job()
    {
        // The window's defaults: strict mode, 3 s, .ts, a playlist, out_slices in the current
        // folder; the same command line the window runs, and the same log but ffmpeg's lines.
        const QString cwd = folder("defaults");
        // No -o is given, so the output goes to out_slices under cwd. No --json is given, so
        // standard output must stay empty.
        const Run run = run_cli({"--ffmpeg", m_ffmpeg, m_clip}, cwd);
        QVERIFY2(run.code == 0, qPrintable(run.said()));
        QVERIFY(run.out.isEmpty());

        // The window's form with the same values. Validating it and preparing the job gives the
        // lines the window would log before running, which the program must print first.
        FormValues form;
        form.input = m_clip;
        form.outdir = m_dir.filePath("defaults-window");
        form.seconds = "3";
        form.ext = "ts";
        form.playlist_name = "playlist.m3u8";
        form.ffmpeg = m_ffmpeg;
        const auto settings = validate_form(form).settings;
        QVERIFY(settings);
        const QStringList preamble = slicer::prepare_job(*settings).log;
        QCOMPARE(run.lines.mid(0, 3), preamble);
        // Strict mode is the default, so the video is re-encoded and not copied.
        QVERIFY(preamble[1].contains(" -c:v libx264 "));
        QCOMPARE(run.lines.mid(3, 3),
                 (QStringList{"", "完成：切片已保存到 out_slices", "m3u8：playlist.m3u8"}));
        // Three-second segments of the four-second clip: one of 3.0 and one of 1.0, a total of 4.0
        // and a longest of 3.0.
        QCOMPARE(run.lines.value(6),
                 QString("检查：共 2 个切片（H.264 High 8 位 4:2:0 + AAC），总时长 4.0 秒，"
                         "最长 3.0 秒（目标 3 秒），每片均以关键帧开头。"));
        // Exactly seven lines: at this verbosity none of ffmpeg's own output reaches standard
        // error.
        QCOMPARE(run.lines.size(), 7);
        // Not a terminal: no rows drawn in place.
        QVERIFY(!run.err.contains('\x1b'));
        QVERIFY(!run.err.contains("剩余"));
        // Only the two segments and the playlist are left in the folder.
        QCOMPARE(files_in(QDir(cwd).filePath("out_slices")),
                 (QStringList{"clip_00000.ts", "clip_00001.ts", "playlist.m3u8"}));
        QVERIFY(private_folders(QDir(cwd).filePath("out_slices")).isEmpty());
    }

    void each_option_reaches_the_job_data()
    {
        QTest::addColumn<QStringList>("args");
        // An anchored regular expression for every segment name the document lists.
        QTest::addColumn<QString>("names"); // the segments' names, as a pattern
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("playlist");
        // Text that must appear in the second log line, the command line, with its spaces, so that
        // whole arguments are matched.
        QTest::addColumn<QString>("in_command");
        // What the check warns of the output, in its only warning; empty for none.
        QTest::addColumn<QString>("warning");
        // The row adds no options. Every row already passes --copy, so this shows the plain copy
        // command, with the default 3-second segments giving two.
        QTest::newRow("copy") << QStringList{} << "clip_0000[01]\\.ts" << 2 << "playlist.m3u8"
                              << " -c:v copy -c:a copy " << QString();
        // One-second segments of the four-second clip give four, and the command shows the value
        // with one decimal place.
        QTest::newRow("-t") << QStringList{"-t", "1"} << "clip_0000[0-3]\\.ts" << 4
                            << "playlist.m3u8"
                            << " -hls_time 1.0 " << QString();
        // The --name=value form is accepted as well as a separate value.
        QTest::newRow("--seconds=")
            << QStringList{"--seconds=2"} << "clip_0000[01]\\.ts" << 2 << "playlist.m3u8"
            << " -hls_time 2.0 " << QString();
        // The leading dot is dropped from ".mts". The check then warns that "ts" is the extension
        // to use.
        QTest::newRow("-e") << QStringList{"-e", ".mts"} << "clip_0000[01]\\.mts" << 2
                            << "playlist.m3u8"
                            << " clip_%05d.mts " << QString("扩展名请用 “ts”");
        // The prefix with spaces reaches ffmpeg's name pattern as typed, and the check warns about
        // the name.
        QTest::newRow("-p") << QStringList{"-p", "第 一 讲"} << "第 一 讲_0000[01]\\.ts" << 2
                            << "playlist.m3u8"
                            << " 第 一 讲_%05d.ts " << QString("切片名含有空格或非 ASCII 字符");
        // A name ffmpeg would read as an option still comes out as typed.
        QTest::newRow("--prefix=-")
            << QStringList{"--prefix=-x"} << "-x_0000[01]\\.ts" << 2 << "playlist.m3u8"
            << " -hls_segment_filename " << QString();
        // Random names are eight letters or digits, yet ffmpeg still writes clip_%05d.ts. The
        // names are changed only after it has run.
        QTest::newRow("--random") << QStringList{"--random"} << "[A-Za-z0-9]{8}\\.ts" << 2
                                  << "playlist.m3u8"
                                  << " clip_%05d.ts " << QString();
        // Without a playlist the segment muxer is used, "-l x" is ignored, the document's playlist
        // is null and the folder holds only segments.
        QTest::newRow("--no-m3u8")
            << QStringList{"--no-m3u8", "-l", "x"} << "clip_0000[01]\\.ts" << 2 << ""
            << " -f segment " << QString();
        // The name is trimmed and gets ".m3u8" added, so " list " becomes "list.m3u8".
        QTest::newRow("-l, corrected as the form corrects it")
            << QStringList{"-l", " list "} << "clip_0000[01]\\.ts" << 2 << "list.m3u8"
            << " -f hls " << QString();
        // A name already ending in .M3U8 keeps its case.
        QTest::newRow("--playlist=")
            << QStringList{"--playlist=A.M3U8"} << "clip_0000[01]\\.ts" << 2 << "A.M3U8"
            << " -f hls " << QString();
        // -j has no effect with a single video.
        QTest::newRow("-j with one video")
            << QStringList{"-j", "4"} << "clip_0000[01]\\.ts" << 2 << "playlist.m3u8"
            << " -c:v copy " << QString();
    }
    void each_option_reaches_the_job()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, names);
        QFETCH(int, count);
        QFETCH(QString, playlist);
        QFETCH(QString, in_command);
        QFETCH(QString, warning);
        const QString out = m_dir.filePath(QString("option %1").arg(QTest::currentDataTag()));
        // --json puts the document on standard output. The row's own options come between the
        // common ones and the clip.
        const Run run = run_cli(QStringList{"--copy", "--json", "-o", out, "--ffmpeg", m_ffmpeg}
                                + args + QStringList{m_clip});
        QVERIFY2(run.code == 0, qPrintable(run.said()));
        QVERIFY2(run.lines.value(1).contains(in_command), qPrintable(run.lines.value(1)));

        // The document says what the folder holds, under the final names.
        const QJsonObject job = run.job();
        QCOMPARE(run.json()["jobs"].toArray().size(), 1);
        QCOMPARE(job["input"].toString(), m_clip);
        // The document's outdir is absolute and uses native separators, even though out was given
        // as a plain path.
        QCOMPARE(job["outdir"].toString(), native(QFileInfo(out).absoluteFilePath()));
        QCOMPARE(job["ok"], QJsonValue(true));
        QCOMPARE(job["stopped"], QJsonValue(false));
        QCOMPARE(job["error"], QJsonValue(QJsonValue::Null));
        // Each row allows at most one warning, and it must contain the row's text.
        const QJsonArray warnings = job["warnings"].toArray();
        if (warning.isEmpty()) {
            QCOMPARE(warnings, QJsonArray());
        } else {
            QCOMPARE(warnings.size(), 1);
            QVERIFY2(warnings[0].toString().contains(warning), qPrintable(run.said()));
        }
        QCOMPARE(job["playlist"],
                 playlist.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(playlist));
        const QStringList segments = json_names(job);
        QCOMPARE(segments.size(), count);
        for (const QString &name : segments)
            QVERIFY2(QRegularExpression("^" + names + "$").match(name).hasMatch(),
                     qPrintable(name));
        // The folder must hold exactly the listed segments plus the playlist, if any. files_in
        // includes hidden files, so a stray file would fail the comparison.
        QStringList expected_files = segments;
        if (!playlist.isEmpty()) {
            QCOMPARE(listed_in(QDir(out).filePath(playlist)), segments);
            expected_files << playlist;
        }
        expected_files.sort();
        QStringList files = files_in(out);
        files.sort();
        QCOMPARE(files, expected_files);
        // Whatever the split, the segments together cover the four-second clip, within 0.1 s.
        QVERIFY2(qAbs(json_seconds(job) - 4.0) < 0.1, qPrintable(run.out));
    }

    void the_document_names_the_video_as_given_data()
    {
        // A collector matches the documents with its own list of names, which parallel and
        // schedulers hand over as typed: relative, with "./" or ".." in them.
        QTest::addColumn<QString>("given");
        // Where the named file lies relative to cwd. The document's input must be that file's full
        // native path.
        QTest::addColumn<QString>("in_cwd");
        QTest::newRow("plain") << "clip.mkv"
                               << "clip.mkv";
        // "./" and spaces, Chinese characters, a quote and an ampersand all stay in "given"
        // exactly as typed.
        QTest::newRow("dot, Chinese, quote, ampersand") << "./sub/第 1 讲 'a&b'.mkv"
                                                        << "sub/第 1 讲 'a&b'.mkv";
        // ".." is resolved in input, but given keeps "sub/../clip.mkv" as it was typed.
        QTest::newRow("up and back") << "sub/../clip.mkv"
                                     << "clip.mkv";
    }

    void the_document_names_the_video_as_given()
    {
        QFETCH(QString, given);
        QFETCH(QString, in_cwd);
        const QString cwd = folder(QString("given %1").arg(QTest::currentDataTag()));
        QVERIFY(QDir(cwd).mkpath("sub"));
        QVERIFY(QFile::copy(m_clip, QDir(cwd).filePath("clip.mkv")));
        QVERIFY(QFile::copy(m_clip, QDir(cwd).filePath("sub/第 1 讲 'a&b'.mkv")));
        // A relative -o is resolved against the program's working directory, which is cwd.
        const Run run
            = run_cli({"--copy", "-q", "--json", "-o", "out", "--ffmpeg", m_ffmpeg, given}, cwd);
        QVERIFY2(run.code == 0, qPrintable(run.said()));
        QCOMPARE(run.json()["jobs"].toArray().size(), 1);
        QCOMPARE(run.job()["given"].toString(), given);
        QCOMPARE(run.job()["input"].toString(), native(QDir(cwd).filePath(in_cwd)));
        QCOMPARE(run.job()["outdir"].toString(), native(QDir(cwd).filePath("out")));
    }

    void ffmpeg_is_found_as_the_window_finds_it_data()
    {
        // given adds --ffmpeg. there picks the real program for it or a path that does not exist.
        QTest::addColumn<bool>("given");
        QTest::addColumn<bool>("there");
        QTest::newRow("on PATH") << false << false;
        QTest::newRow("given") << true << true;
        QTest::newRow("given but missing") << true << false;
    }
    void ffmpeg_is_found_as_the_window_finds_it()
    {
        QFETCH(bool, given);
        QFETCH(bool, there);
        const QString out = m_dir.filePath(QString("found %1").arg(QTest::currentDataTag()));
        // This path is never created.
        const QString missing = native(m_dir.filePath("no-ffmpeg-here"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString sep = QDir::listSeparator();
#ifdef Q_OS_WIN
        // The program's DLLs are found on PATH.
        const QString without = env.value("PATH");
#else
        // Elsewhere PATH becomes a single folder that is never created, so only the folder added
        // below can supply ffmpeg.
        const QString without = native(m_dir.filePath("empty"));
#endif
        // If an ffmpeg can be found without the folder added below, the final run without one
        // could not be refused, so the test skips.
        if (!QStandardPaths::findExecutable("ffmpeg", without.split(sep)).isEmpty())
            QSKIP("an ffmpeg on the PATH the test starts from");
        // ffmpeg's own folder is put first on PATH.
        env.insert("PATH", native(QFileInfo(m_ffmpeg).absolutePath()) + sep + without);
        QStringList args{"--copy", "-o", out, m_clip};
        if (given)
            args << "--ffmpeg" << (there ? m_ffmpeg : missing);
        const Run run = run_cli(args, {}, env);
        if (given && !there) {
            // The form would take the one on PATH; a script that names one means that one.
            QCOMPARE(run.code, 2);
            // Exactly one line, naming the missing path. Exit code 2 and no output folder show the
            // refusal came before anything was made.
            QCOMPARE(run.lines,
                     QStringList{QString("错误：--ffmpeg 给出的 %1 不存在。").arg(missing)});
            QVERIFY(!QFileInfo::exists(out));
        } else {
            QVERIFY2(run.code == 0, qPrintable(run.said()));
            const QString used = native(QFileInfo(m_ffmpeg).absoluteFilePath());
            // Whether found on PATH or given, the command line starts a line with ffmpeg's
            // absolute native path followed by " -y ".
            QVERIFY2(run.said().contains("\n" + used + " -y "), qPrintable(run.said()));
            QVERIFY2(!run.said().contains("警告："), qPrintable(run.said()));
        }

        // With neither PATH nor --ffmpeg supplying one, the program refuses with code 2 and the
        // form's own message.
        env.insert("PATH", without);
        const Run none = run_cli({"-o", out, m_clip}, {}, env);
        QCOMPARE(none.code, 2);
        QCOMPARE(none.lines, QStringList{"错误：" + form_messages::no_ffmpeg()});
    }

    void a_batch_runs_as_many_at_once_as_asked_data()
    {
        QTest::addColumn<int>("jobs");
        QTest::newRow("-j 1") << 1;
        QTest::newRow("-j 2") << 2;
        QTest::newRow("-j 3") << 3;
    }
    void a_batch_runs_as_many_at_once_as_asked()
    {
        // Three videos, each into a folder named after it, in strict mode so that each job
        // lasts long enough to be seen running beside another.
        QFETCH(int, jobs);
        // One input folder per -j value, so the rows do not share files.
        const QString in = m_dir.filePath(QString("batch in %1").arg(jobs));
        const QStringList stems{"a", "b", "第 3 讲"};
        QStringList videos;
        for (const QString &stem : stems) {
            // "b" gets a different extension. Output folders are named after the stem without its
            // extension, so b.mkv still slices into "b".
            const QString video = native(QDir(in).filePath(stem + (stem == "b" ? ".mkv" : ".mp4")));
            QDir().mkpath(in);
            QVERIFY(QFile::copy(m_clip, video));
            videos << video;
        }
        const QString out = m_dir.filePath(QString("batch out %1").arg(jobs));
        const Run run = run_cli(
            QStringList{"-j", QString::number(jobs), "--json", "-o", out, "--ffmpeg", m_ffmpeg}
            + videos);
        QVERIFY2(run.code == 0, qPrintable(run.said()));

        // Every line names its job and no line holds two; each job's lines are the one job's.
        QStringList tags;
        for (const QString &video : videos)
            tags << "[" + QFileInfo(video).fileName() + "] ";
        QHash<QString, QStringList> per_job;
        QStringList order; // which job each "执行命令：" and "检查：" line belongs to
        // Every line except the last two, which are a blank line and the batch's totals, must
        // belong to a job.
        for (const QString &line : run.lines.mid(0, run.lines.size() - 2)) {
            const auto tag = std::find_if(
                tags.begin(), tags.end(), [&](const QString &t) { return line.startsWith(t); });
            // Every line starts with one job's tag, and no line contains another job's tag, so
            // lines of jobs running together are never mixed.
            QVERIFY2(tag != tags.end(), qPrintable(line));
            for (const QString &other : tags)
                QVERIFY2(other == *tag || !line.contains(other), qPrintable(line));
            const QString rest = line.mid(tag->size());
            per_job[*tag] << rest;
            // The order records, in log order, when each job printed its start line and when it
            // printed its check line.
            if (rest == "执行命令：")
                order << "start";
            else if (rest.startsWith("检查："))
                order << "end";
        }
        QCOMPARE(run.lines.mid(run.lines.size() - 2), (QStringList{"", "共 3 个视频：3 个完成。"}));
        for (int i = 0; i < 3; ++i) {
            const QStringList &mine = per_job[tags[i]];
            // The one with a space and Chinese in its name is warned of that, after its check.
            const bool plain_name = stems[i] != "第 3 讲";
            // Six lines for a plain name. The name with a space and Chinese has a seventh: the
            // name warning after the check.
            QCOMPARE(mine.size(), plain_name ? 6 : 7);
            if (!plain_name)
                QVERIFY2(mine[6].startsWith("警告：切片名含有空格或非 ASCII 字符"),
                         qPrintable(mine[6]));
            QCOMPARE(mine[0], QString("执行命令："));
            // The command holds the video's full native path with a space on each side.
            QVERIFY(mine[1].contains(" " + videos[i] + " "));
            // Each job's output goes to a folder under out named after its video's stem.
            QCOMPARE(mine[3], "完成：切片已保存到 " + native(QDir(out).filePath(stems[i])));
            QCOMPARE(mine[4], QString("m3u8：playlist.m3u8"));

            const QJsonObject job = run.job(i);
            QCOMPARE(job["given"].toString(), videos[i]);
            QCOMPARE(job["input"].toString(), videos[i]);
            const QString folder = QDir(out).filePath(stems[i]);
            QCOMPARE(job["outdir"].toString(), native(QFileInfo(folder).absoluteFilePath()));
            QCOMPARE(json_names(job),
                     (QStringList{stems[i] + "_00000.ts", stems[i] + "_00001.ts"}));
            QCOMPARE(listed_in(QDir(folder).filePath("playlist.m3u8")), json_names(job));
        }
        // Up to `jobs` start before the first ends, and the next only when one has ended.
        QStringList expected;
        // The order a pool of `jobs` workers would give. For -j 2 this is start, start, end,
        // start, end, end; for -j 1 it is start, end, start, ….
        for (int started = 0, running = 0, ended = 0; ended < 3;) {
            if (started < 3 && running < jobs) {
                expected << "start";
                ++started;
                ++running;
            } else {
                expected << "end";
                --running;
                ++ended;
            }
        }
        // Only the first jobs + 1 entries are compared (for -j 2: start, start, end), since the
        // order after the first end depends on timing.
        QCOMPARE(order.mid(0, jobs + 1), expected.mid(0, jobs + 1));
    }

    void refused_before_anything_starts_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("said");
        // Expected as a second line after errors in how the program was called.
        const QString usage = "用法：simple_slicer_cli [选项] 视频文件...";
        // Replaced by the real clip's path in both args and said before the run.
        const QString clip = "CLIP";
        // Without a video the error is followed by the usage line.
        QTest::newRow("no video") << QStringList{"--copy"}
                                  << QStringList{"错误：" + form_messages::input_missing(), usage};
        // input_missing()'s text is followed by the name and the reason it cannot be used.
        QTest::newRow("missing video")
            << QStringList{"missing.mp4"}
            << QStringList{"错误：" + form_messages::input_missing() + "missing.mp4 不存在。"};
        // "." names the working directory itself.
        QTest::newRow("a folder for a video")
            << QStringList{"."}
            << QStringList{"错误：" + form_messages::input_missing() + ". 是一个目录。"};
#ifndef Q_OS_WIN
        // Reading one would wait for a writer, or take the start of a stream from whoever reads
        // it next.
        QTest::newRow("a FIFO for a video")
            << QStringList{"fifo.mp4"}
            << QStringList{"错误：" + form_messages::input_missing()
                           + "fifo.mp4 不是普通文件，而是 FIFO、管道、设备或套接字。"};
        // A character device is refused with the same message as the FIFO.
        QTest::newRow("a device for a video")
            << QStringList{"/dev/null"}
            << QStringList{"错误：" + form_messages::input_missing()
                           + "/dev/null 不是普通文件，而是 FIFO、管道、设备或套接字。"};
#endif
        // Their folders would be the output folder's parent, or the output folder itself.
        QTest::newRow("a stem of two dots among several")
            << QStringList{clip, "sub/...mp4"}
            << QStringList{"[...mp4] 错误：sub/...mp4 去掉扩展名后是“..”，不能用作输出目录中的"
                           "文件夹名，它的切片会写到别处。请改名后再试。"};
        // A stem of "." would be the output folder itself. The error is tagged with the video's
        // file name, as in a batch.
        QTest::newRow("a stem of one dot among several")
            << QStringList{"sub/..mp4", clip}
            << QStringList{"[..mp4] 错误：sub/..mp4 去掉扩展名后是“.”，不能用作输出目录中的"
                           "文件夹名，它的切片会写到别处。请改名后再试。"};
        // A stem ending in a space is refused the same way.
        QTest::newRow("a stem ending in a space among several")
            << QStringList{"sub/a .mp4", clip}
            << QStringList{"[a .mp4] 错误：sub/a .mp4 去掉扩展名后是“a ”，不能用作输出目录中的"
                           "文件夹名，它的切片会写到别处。请改名后再试。"};
        // Zero seconds is refused with the form's duration message.
        QTest::newRow("bad seconds") << QStringList{"-t", "0", clip}
                                     << QStringList{"错误：" + form_messages::bad_duration()};
        // "." leaves an empty extension once the dot is removed.
        QTest::newRow("no extension")
            << QStringList{"-e", ".", clip} << QStringList{"错误：" + form_messages::empty_ext()};
        // The playlist name may not contain a path separator.
        QTest::newRow("a playlist elsewhere")
            << QStringList{"-l", "../list.m3u8", clip}
            << QStringList{"错误：" + form_messages::playlist_separator()};
        // With prefix x and extension m3u8, the second segment would be x_00001.m3u8, the same
        // name as the playlist.
        QTest::newRow("a playlist named as a segment")
            << QStringList{"-p", "x", "-e", "m3u8", "-l", "x_00001.m3u8", clip}
            << QStringList{"错误：" + form_messages::playlist_is_a_segment()};
        // A single missing video refuses the whole batch, and its error carries its own tag.
        QTest::newRow("one of several missing")
            << QStringList{clip, "missing.mp4"}
            << QStringList{"[missing.mp4] 错误：" + form_messages::input_missing()
                           + "missing.mp4 不存在。"};
        // Both stems are "clip", so both would slice into the same folder.
        QTest::newRow("two of one name")
            << QStringList{clip, "sub/clip.mkv"}
            << QStringList{"错误：CLIP 和 sub/clip.mkv 去掉扩展名后同名，会切到同一个目录 clip "
                           "中。请改名，或分两次切。"};
        // A prefix is allowed only with a single video.
        QTest::newRow("a prefix for several")
            << QStringList{"-p", "x", clip, "sub/clip.mkv"}
            << QStringList{"错误：-p/--prefix 只能用于一个视频：多个视频时，每个视频的切片都以它"
                           "自己的文件名为前缀。"};
        // Unknown options are followed by the usage line.
        QTest::newRow("unknown option")
            << QStringList{"--frob", clip} << QStringList{"错误：未知的选项 --frob。", usage};
        // -j must be an integer of at least 1; "0" is quoted back.
        QTest::newRow("jobs") << QStringList{"-j", "0", clip}
                              << QStringList{"错误：-j 要的是同时切几个视频，一个不小于 1 的整数，"
                                             "而不是“0”。",
                                             usage};
    }
    void refused_before_anything_starts()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, said);
        const QString cwd = folder(QString("refused %1").arg(QTest::currentDataTag()));
        QDir(cwd).mkpath("sub");
        // The files the rows name under sub, all copies of the real clip, so that only the name
        // can be the reason for a refusal.
        for (const char *name : {"sub/clip.mkv", "sub/...mp4", "sub/..mp4", "sub/a .mp4"})
            QVERIFY(QFile::copy(m_clip, QDir(cwd).filePath(name)));
#ifndef Q_OS_WIN
        // Made with owner-only permissions. Nothing ever opens it, which is why a program that
        // tried to read it would block.
        QCOMPARE(::mkfifo(QFile::encodeName(QDir(cwd).filePath("fifo.mp4")).constData(), 0600), 0);
#endif
        args.replaceInStrings("CLIP", m_clip);
        said.replaceInStrings("CLIP", m_clip);
        const Run run = run_cli(QStringList{"--ffmpeg", m_ffmpeg} + args, cwd);
        QCOMPARE(run.code, 2);
        // Only the first said.size() lines are compared; more may follow, as for the usage line.
        QCOMPARE(run.lines.mid(0, said.size()), said);
        QVERIFY(run.out.isEmpty());
        // No job ran: ffmpeg wrote nothing anywhere.
        QVERIFY(!run.said().contains("执行命令："));

        // With --json the refusal is a document too, naming why and every video given.
        const Run json = run_cli(QStringList{"--json", "--ffmpeg", m_ffmpeg} + args, cwd);
        // The same arguments with --json give the same code and the same lines on standard error.
        QCOMPARE(json.code, 2);
        QCOMPARE(json.lines.mid(0, said.size()), said);
        QJsonParseError parsed;
        const QJsonObject doc = QJsonDocument::fromJson(json.out.toUtf8(), &parsed).object();
        // The document is one line of JSON followed by a single line feed.
        QVERIFY2(parsed.error == QJsonParseError::NoError && json.out.count('\n') == 1,
                 qPrintable(json.out));
        // section("错误：", 1) takes the text after the first "错误：", dropping any "[name] " tag, and
        // the document's error must contain it.
        QVERIFY2(doc["error"].toString().contains(said.front().section("错误：", 1)),
                 qPrintable(json.out));
        // Each job the document lists is marked refused, with no segments. When no video was
        // given, the list is empty and this checks nothing.
        for (const QJsonValue &job : doc["jobs"].toArray()) {
            QCOMPARE(job["ok"], QJsonValue(false));
            QCOMPARE(job["refused"], QJsonValue(true));
            QVERIFY(job["segments"].toArray().isEmpty());
        }
        // The name of every entry in cwd except sub, plus the files one level inside each. None
        // may be a segment or a playlist.
        QStringList written;
        for (const QFileInfo &f : QDir(cwd).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
            if (f.fileName() != "sub")
                written += files_in(f.filePath()) << f.fileName();
        for (const QString &name : written)
            QVERIFY2(!name.endsWith(".ts") && !name.endsWith(".m3u8"), qPrintable(name));
    }

    void a_failed_job_is_exit_code_1_and_how_much_is_said_data()
    {
        QTest::addColumn<QString>("verbosity");
        QTest::newRow("normal") << "";
        QTest::newRow("quiet") << "-q";
        QTest::newRow("verbose") << "-v";
    }
    void a_failed_job_is_exit_code_1_and_how_much_is_said()
    {
        QFETCH(QString, verbosity);
        // Input and output folders are named after the data tag, so the rows never share them.
        const QString in = folder(QString("failing in %1").arg(QTest::currentDataTag()));
        const QString good = native(QDir(in).filePath("good.mp4"));
        QVERIFY(QFile::copy(m_clip, good));
        const QString bad = native(write_file(in, "bad.mp4", "not a video at all"));
        const QString out = m_dir.filePath(QString("failing out %1").arg(QTest::currentDataTag()));
        // good comes first, so it is job 0 in the document and bad is job 1.
        QStringList args{"--json", "-o", out, "--ffmpeg", m_ffmpeg, good, bad};
        if (!verbosity.isEmpty())
            args.prepend(verbosity);
        const Run run = run_cli(args);
        // Exit code 1 means at least one job failed after the batch had started.
        QCOMPARE(run.code, 1);
        const QString said = run.said();

        const qsizetype failure = run.lines.indexOf("[bad.mp4] 失败：ffmpeg 退出码 1");
        // Must be above 0 so that the line before it exists.
        QVERIFY2(failure > 0, qPrintable(said));
        // ffmpeg's last words, which say why, come before the failure whatever else is shown.
        QVERIFY2(run.lines[failure - 1].startsWith("[bad.mp4] ")
                     && run.lines[failure - 1].contains("Invalid data found"),
                 qPrintable(said));
        // Quiet mode hides the jobs' own lines and the totals. Verbose mode adds ffmpeg's output,
        // such as its "Stream mapping:" line.
        const bool shows_jobs = verbosity != "-q";
        QCOMPARE(said.contains("[good.mp4] 执行命令："), shows_jobs);
        QCOMPARE(said.contains("[good.mp4] 检查："), shows_jobs);
        QCOMPARE(said.contains("共 2 个视频：1 个完成，1 个失败（bad.mp4）。"), shows_jobs);
        QCOMPARE(said.contains("[good.mp4] Stream mapping:"), verbosity == "-v");
        // In quiet mode the failure is the last line.
        if (verbosity == "-q")
            QCOMPARE(run.lines.size(), failure + 1);

        QCOMPARE(run.job(0)["ok"], QJsonValue(true));
        QCOMPARE(run.job(1)["ok"], QJsonValue(false));
        QCOMPARE(run.job(1)["stopped"], QJsonValue(false));
        QCOMPARE(run.job(1)["error"], QJsonValue("ffmpeg 退出码 1"));
        // The failed job has no playlist.
        QCOMPARE(run.job(1)["playlist"], QJsonValue(QJsonValue::Null));
    }

    void help_and_version()
    {
        // Help goes to standard output with code 0, and nothing goes to standard error.
        const Run help = run_cli({"--help"});
        QCOMPARE(help.code, 0);
        QVERIFY(help.err.isEmpty());
        QVERIFY2(help.out.startsWith("用法：simple_slicer_cli [选项] 视频文件..."),
                 qPrintable(help.out));
        QVERIFY(help.out.contains("-o, --outdir 目录"));
        const Run version = run_cli({"--version"});
        QCOMPARE(version.code, 0);
        // A single line: the program's name followed by the build's SLICER_VERSION.
        QCOMPARE(lines_of(version.out),
                 QStringList{"simple_slicer_cli（视频切片工具）" SLICER_VERSION});
    }

#ifndef Q_OS_WIN
    void a_signal_stops_every_job_as_stop_does_data()
    {
        QTest::addColumn<int>("sig");
        QTest::addColumn<bool>("group");
        QTest::addColumn<int>("code");
        // The codes follow the shell's 128 + signal number: SIGINT is 2, giving 130, and SIGTERM
        // is 15, giving 143.
        QTest::newRow("SIGINT") << SIGINT << false << 130;
        QTest::newRow("Ctrl+C in a terminal: SIGINT to the group") << SIGINT << true << 130;
        QTest::newRow("SIGTERM") << SIGTERM << false << 143;
    }
    void a_signal_stops_every_job_as_stop_does()
    {
        // A long job and another that waits for it; the signal comes once the first has
        // written a segment.
        QFETCH(int, sig);
        QFETCH(bool, group);
        QFETCH(int, code);
        // Two minutes long, so it is still being sliced when the signal comes.
        const QString clip = long_clip();
        QVERIFY(!clip.isEmpty());
        // A copy of the short clip that the second job would slice; made only once.
        const QString second = native(m_dir.filePath("second.mp4"));
        if (!QFileInfo::exists(second))
            QVERIFY(QFile::copy(m_clip, second));
        const QString out = folder(QString("signal %1").arg(QTest::currentDataTag()));
        const QString first_out = QDir(out).filePath("long");
        QProcess p;
        // One-second segments make the first .ts appear soon after ffmpeg starts.
        prepare(p, {"--json", "-t", "1", "-o", out, "--ffmpeg", m_ffmpeg, clip, second}, {});
        // The leader of a group of its own, as a shell makes each command it runs.
        p.setChildProcessModifier([] { ::setpgid(0, 0); });
        p.start();
        QVERIFY(p.waitForStarted());
        qint64 ffmpeg = -1;
        // Polls every 50 ms until the first job's single staging folder holds a .ts. Only then is
        // ffmpeg's pid taken from the program's children.
        for (const QDeadlineTimer patience(patience_ms); ffmpeg < 0 && !patience.hasExpired();) {
            QTest::qWait(50);
            const QStringList staged = private_folders(first_out);
            if (staged.size() == 1
                && !files_in(QDir(first_out).filePath(staged[0])).filter(".ts").isEmpty())
                ffmpeg = running_children_of(p.processId(), "ffmpeg").value(0, -1);
        }
        QVERIFY2(ffmpeg > 0, "ffmpeg did not get going");
        ::kill(group ? -pid_t(p.processId()) : pid_t(p.processId()), sig);
        // A stop longer than 60 s is killed and counts as -1.
        const Run run = finish(p, 60000);
        QCOMPARE(run.code, code);
        QVERIFY2(run.lines.contains("[long.mp4] 正在停止 ffmpeg..."), qPrintable(run.said()));
        QVERIFY2(run.lines.contains("[long.mp4] 任务已停止。"), qPrintable(run.said()));
        // The second job never started, so it printed nothing.
        QVERIFY(!run.said().contains("[second.mp4]"));
        // No ffmpeg and no private folder left; what was written stays, as after a Stop.
        QVERIFY(process_gone(ffmpeg));
        QVERIFY(private_folders(first_out).isEmpty());
        // The waiting job's folder was made when it was validated, and nothing went into it.
        QVERIFY(files_in(QDir(out).filePath("second")).isEmpty());
        const QJsonObject first = run.job(0);
        QCOMPARE(first["ok"], QJsonValue(false));
        QCOMPARE(first["stopped"], QJsonValue(true));
        QVERIFY(!json_names(first).isEmpty());
        // The segments already written stay in the final folder, and the document lists exactly
        // those. Name order equals segment order for the numbered long_… names.
        QStringList kept = files_in(first_out);
        QCOMPARE(kept, json_names(first));
        const QJsonObject waiting = run.job(1);
        QCOMPARE(waiting["stopped"], QJsonValue(true));
        // The job that never ran is marked stopped, with an empty segments array.
        QCOMPARE(waiting["segments"], QJsonValue(QJsonArray()));
    }

    void a_document_that_cannot_be_written_fails_the_run_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("code");
        // Writes to /dev/full fail as if the disk were full. The job succeeds, yet the run's code
        // becomes 1.
        QTest::newRow("a full disk") << false << false << 1;
        // Standard output is closed in the child before the program starts.
        QTest::newRow("a closed standard output") << true << false << 1;
        // Refused it stays, with the code that says so.
        QTest::newRow("a full disk, refused") << false << true << 2;
    }
    void a_document_that_cannot_be_written_fails_the_run()
    {
        QFETCH(bool, closed);
        QFETCH(bool, refused);
        QFETCH(int, code);
        const QString out = folder(QString("no document %1").arg(QTest::currentDataTag()));
        QProcess p;
        // In the refused row the input does not exist, so the run's code 2 must survive the failed
        // write.
        prepare(
            p,
            {"--json", "--copy", "-o", out, "--ffmpeg", m_ffmpeg, refused ? "missing.mp4" : m_clip},
            {});
        if (closed)
            p.setChildProcessModifier([] { ::close(1); });
        else
            p.setStandardOutputFile("/dev/full");
        p.start();
        const Run run = finish(p);
        QCOMPARE(run.code, code);
        // The last line reports that the --json document could not be written.
        QVERIFY2(run.lines.back().startsWith("错误：--json 的结果没能写到标准输出："),
                 qPrintable(run.said()));
        // The job itself finished and said so before the document failed.
        if (!refused)
            QVERIFY(run.lines.contains("完成：切片已保存到 " + out));
    }

    void a_name_that_is_not_utf8_is_refused_as_such()
    {
        const QString cwd = folder("not utf-8");
        // Made by its bytes: Qt can neither write nor read this name.
        const std::string name = "caf\xe9.mp4";
        // Copied with std::filesystem because a QString path cannot hold this name's bytes.
        std::filesystem::copy_file(QFile::encodeName(m_clip).toStdString(),
                                   QFile::encodeName(cwd).toStdString() + "/" + name);
        QProcess p;
        p.setProgram("/bin/sh");
        // In sh -c, $0 is the program and $1 is ffmpeg. printf '\351' makes the same byte as the
        // file's name. The name is argument 4, counting the program as 0: program, --json,
        // --ffmpeg, ffmpeg path, name.
        p.setArguments({"-c",
                        "exec \"$0\" --json --ffmpeg \"$1\" \"$(printf 'caf\\351.mp4')\"",
                        cli(),
                        m_ffmpeg});
        p.setWorkingDirectory(cwd);
        p.start();
        const Run run = finish(p);
        QCOMPARE(run.code, 2);
        // The byte that is not UTF-8 is shown as U+FFFD in the message.
        QVERIFY2(run.lines.value(0).startsWith(
                     "错误：第 4 个参数（caf\uFFFD.mp4）不是 UTF-8 编码的文本"),
                 qPrintable(run.said()));
        // Refused before any job: an empty jobs array and an error that names UTF-8.
        QCOMPARE(run.json()["jobs"], QJsonValue(QJsonArray()));
        QVERIFY(run.json()["error"].toString().contains("UTF-8"));
        QVERIFY(!run.said().contains("执行命令："));
    }

    void progress_is_drawn_in_place_on_a_terminal_data()
    {
        QTest::addColumn<int>("videos");
        QTest::newRow("one job, one row") << 1;
        QTest::newRow("two jobs, a row each") << 2;
    }
    void progress_is_drawn_in_place_on_a_terminal()
    {
        QFETCH(int, videos);
        // A pseudo-terminal, so that the program's standard error is a terminal and it draws
        // progress rows.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        // A 100 x 40 window for the program to read. Without a size a terminal reports zero
        // columns.
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 40;
        ::ioctl(master, TIOCSWINSZ, &size);
        const QString clip = medium_clip();
        QVERIFY(!clip.isEmpty());
        QStringList inputs{clip};
        if (videos == 2) {
            const QString copy = native(m_dir.filePath("medium two.mp4"));
            if (!QFileInfo::exists(copy))
                QVERIFY(QFile::copy(clip, copy));
            inputs << copy;
        }
        const QString out = folder(QString("terminal %1").arg(videos));
        QProcess p;
        prepare(p, QStringList{"-j", "2", "-o", out, "--ffmpeg", m_ffmpeg} + inputs, {});
        // Only standard error goes to the terminal side; standard output stays a pipe.
        p.setStandardErrorFile(QString::fromLocal8Bit(::ptsname(master)));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TERM", "xterm");
        p.setProcessEnvironment(env);
        p.start();
        QVERIFY(p.waitForStarted());
        QByteArray shown;
        // Reads whenever output is waiting, which also keeps the terminal's buffer from filling
        // and blocking the program. It leaves only after a 100 ms poll brings nothing and the
        // process has ended.
        for (;;) {
            pollfd fd{master, POLLIN, 0};
            if (::poll(&fd, 1, 100) > 0) {
                char buf[4096];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) {
                    shown.append(buf, n);
                    continue;
                }
            }
            if (p.state() == QProcess::NotRunning || p.waitForFinished(0))
                break;
        }
        p.waitForFinished();
        ::close(master);
        QCOMPARE(p.exitCode(), 0);
        // While it ran, a row for each job with the bar's text...
        const QRegularExpression row(videos == 1 ? "\\d+%  剩余 \\d+:\\d\\d  [\\d.]+ 倍速\r\n"
                                                 : "\\[medium.mp4\\] \\d+%  剩余 ");
        QVERIFY2(row.match(QString::fromUtf8(shown)).hasMatch(), shown.constData());
        // The rows are redrawn in place: cursor up by one per row, then erase below, for example
        // "\x1b[2A\x1b[J" for two jobs.
        QVERIFY2(shown.contains(QString("\x1b[%1A\x1b[J").arg(videos).toLatin1()),
                 shown.constData());
        // ...and at the end only the log, the rows gone.
        const QStringList screen = screen_after(shown);
        // After the last redraw no progress row is left on the screen.
        QVERIFY2(!screen.join('\n').contains("剩余"), qPrintable(screen.join('\n')));
        // The screen ends with the log's last line: the check for one job, the totals for two.
        QVERIFY2(screen.back().startsWith(videos == 1 ? "检查：" : "共 2 个视频："),
                 qPrintable(screen.join('\n')));
    }
#endif

    void check_reads_a_good_and_a_spoiled_vod_data()
    {
        QTest::addColumn<QString>("spoil");
        // An empty target means the whole folder is passed to check.
        QTest::addColumn<QString>("target"); // a path in the folder, "" for the folder
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said"); // in the last line, or the first for a summary
        // The expected summary for the shared VOD: the four-second clip cut by --copy -t 1 into
        // four one-second segments.
        const QString good = "检查：共 4 个切片（H.264 Constrained Baseline 8 位 4:2:0 + AAC），"
                             "总时长 4.0 秒，最长 1.0 秒（目标 1 秒），每片均以关键帧开头。";
        QTest::newRow("good folder") << ""
                                     << "" << QStringList{} << 0 << good;
        QTest::newRow("good playlist") << ""
                                       << "playlist.m3u8" << QStringList{} << 0 << good;
        // Without a playlist, the folder's .ts files are checked, with the same summary.
        QTest::newRow("segments without a playlist") << "no playlist"
                                                     << "" << QStringList{} << 0 << good;
        // ffmpeg writes 0 for segments under half a second; holding them to it would warn of
        // every one.
        // The playlist itself is then wrong, and said so once; the segments are held to their
        // median length.
        QTest::newRow("a target of 0 in the playlist") << "zero target"
                                                       << "" << QStringList{} << 1 << good;
        // -t 0.5 sets the target: 1.0 s exceeds 1.5 × 0.5 = 0.75 s. The first offender is named
        // and the other three are counted.
        QTest::newRow("a target asked for")
            << ""
            << "" << QStringList{"-t", "0.5"} << 1
            << "警告：切片 clip_00000.ts 长 1.0 秒，超过目标 0.5 秒的 1.5 倍。另有 3 个切片也超过"
               "了。";
        // The playlist still names the removed segment.
        QTest::newRow("a segment gone")
            << "remove clip_00001.ts"
            << "" << QStringList{} << 1
            << "警告：切片 clip_00001.ts 不见了，可能被别的程序移走或删除。";
        // 200,000 bytes of 'x' are not MPEG-TS. Three segments are read for 3.0 s, and the summary
        // says one was skipped.
        QTest::newRow("a segment spoiled")
            << "garble clip_00002.ts"
            << "" << QStringList{} << 1
            << "检查：共 3 个切片（H.264 Constrained Baseline 8 位 4:2:0 + AAC），总时长 3.0 秒，"
               "最长 1.0 秒（目标 1 秒），每片均以关键帧开头。1 个切片不是 MPEG-TS 格式，未检查。";
        // 2.5 s in the playlist against a target of 1 s.
        QTest::newRow("a length past the target")
            << "stretch"
            << "" << QStringList{} << 1
            << "警告：播放列表中 clip_00000.ts 的时长 2.5 秒超过了 #EXT-X-TARGETDURATION 的 1 "
               "秒，严格的播放器会拒绝这个播放列表。";
        // Exit 2, yet unlike other refusals it goes on to the full document checks below.
        QTest::newRow("every segment spoiled")
            << "garble all"
            << "" << QStringList{} << 2 << "错误：没有一个切片能作为 MPEG-TS 读出来。";
        // Two playlists in one folder are refused; check asks which one is meant.
        QTest::newRow("two playlists") << "second playlist"
                                       << "" << QStringList{} << 2
                                       << "个 m3u8 播放列表（a.m3u8、playlist.m3u8），请给出要检查"
                                          "的那一个。";
        // A file that does not start with #EXTM3U is refused as a playlist.
        QTest::newRow("not a playlist")
            << ""
            << "clip_00000.ts" << QStringList{} << 2 << "不是 m3u8 播放列表：它不以 #EXTM3U 开头。";
        // A folder with neither a playlist nor .ts files.
        QTest::newRow("nothing there")
            << "empty"
            << "" << QStringList{} << 2 << "中既没有 m3u8 播放列表，也没有 .ts 切片。";
        // A path that does not exist.
        QTest::newRow("no such path") << ""
                                      << "missing" << QStringList{} << 2 << "错误：找不到 ";
    }
    void check_reads_a_good_and_a_spoiled_vod()
    {
        QFETCH(QString, spoil);
        QFETCH(QString, target);
        QFETCH(QStringList, extra);
        QFETCH(int, code);
        QFETCH(QString, said);
        // One VOD made by the program, copied for each row to spoil.
        const QString made = m_dir.filePath("vod");
        if (!QFileInfo::exists(made)) {
            const Run run
                = run_cli({"--copy", "-t", "1", "-o", made, "--ffmpeg", m_ffmpeg, m_clip});
            QVERIFY2(run.code == 0, qPrintable(run.said()));
        }
        const QString vod = folder(QString("vod %1").arg(QTest::currentDataTag()));
        for (const QString &name : files_in(made))
            QVERIFY(QFile::copy(QDir(made).filePath(name), QDir(vod).filePath(name)));
        QDir dir(vod);
        const QString playlist = dir.filePath("playlist.m3u8");
        if (spoil == "no playlist") {
            QVERIFY(QFile::remove(playlist));
        } else if (spoil.startsWith("remove ")) {
            QVERIFY(QFile::remove(dir.filePath(spoil.mid(7))));
        } else if (spoil.startsWith("garble ")) {
            for (const QString &name : files_in(vod))
                if (name.endsWith(".ts") && (spoil == "garble all" || name == spoil.mid(7)))
                    write_file(vod, name, QByteArray(200000, 'x'));
        } else if (spoil == "stretch") {
            QString text = read_file(playlist);
            const qsizetype at = text.indexOf("#EXTINF:");
            // Rewrites the first entry's length up to its comma, for example "#EXTINF:1.000000,"
            // becoming "#EXTINF:2.500000,".
            text.replace(at, text.indexOf(',', at) - at, "#EXTINF:2.500000");
            write_file(vod, "playlist.m3u8", text.toUtf8());
        } else if (spoil == "zero target") {
            QString text = read_file(playlist);
            // Sets the target duration to 0, whatever its number was.
            text.replace(QRegularExpression("#EXT-X-TARGETDURATION:\\d+"),
                         "#EXT-X-TARGETDURATION:0");
            write_file(vod, "playlist.m3u8", text.toUtf8());
        } else if (spoil == "second playlist") {
            QVERIFY(QFile::copy(playlist, dir.filePath("a.m3u8")));
        } else if (spoil == "empty") {
            for (const QString &name : files_in(vod))
                QVERIFY(dir.remove(name));
        }
        const QString path = native(target.isEmpty() ? vod : dir.filePath(target));
        const Run run = run_cli(QStringList{"check", "--json", path} + extra);
        QCOMPARE(run.code, code);
        QVERIFY(!run.lines.isEmpty());
        // A summary row is compared whole against the first line; any other row must appear within
        // the last line.
        const QString line = said.startsWith("检查：") ? run.lines.front() : run.lines.back();
        QVERIFY2(said.startsWith("检查：") ? line == said : line.contains(said),
                 qPrintable(run.said()));
        if (code == 2 && !spoil.startsWith("garble")) {
            // Refused, it still writes its document, with the reason.
            QCOMPARE("错误：" + run.json()["error"].toString(), run.lines.back());
            QCOMPARE(run.json()["segments"], QJsonValue(QJsonArray()));
            return;
        }
        // The document holds what the lines say.
        const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QCOMPARE(json["playlist"],
                 spoil == "no playlist" ? QJsonValue(QJsonValue::Null)
                                        : QJsonValue("playlist.m3u8"));
        QStringList warnings;
        // mid(3) drops the three characters of "警告：".
        for (const QString &l : run.lines)
            if (l.startsWith("警告："))
                warnings << l.mid(3);
        QCOMPARE(json["warnings"].toArray().toVariantList().size(), warnings.size());
        // Each warning is a finding with a kind, in the same order.
        QStringList problems;
        // Only findings of severity "problem" are warnings; notes are findings too and are left
        // out.
        for (const QJsonValue &f : json["findings"].toArray()) {
            QVERIFY(!f["kind"].toString().isEmpty());
            if (f["severity"] == "problem")
                problems << f["text"].toString();
        }
        QCOMPARE(problems, warnings);
        // Every row that gets this far, including the removed and garbled ones, expects four
        // segments in the document.
        QCOMPARE(json["segments"].toArray().size(), 4);
        // The 4.0 s total is checked only for rows that exit 0.
        if (code == 0)
            QVERIFY(qAbs(json_seconds(json) - 4.0) < 0.1);
    }

    // A master playlist is said to be one; each variant beside it is checked, one that leaves
    // the folder is not followed.
    void check_reads_a_master_playlist_s_variants()
    {
        const QString made = m_dir.filePath("vod");
        if (!QFileInfo::exists(made)) {
            const Run run
                = run_cli({"--copy", "-t", "1", "-o", made, "--ffmpeg", m_ffmpeg, m_clip});
            QVERIFY2(run.code == 0, qPrintable(run.said()));
        }
        const QString vod = folder("master");
        for (const QString &name : files_in(made))
            QVERIFY(QFile::copy(QDir(made).filePath(name), QDir(vod).filePath(name)));
        // Two variants: one beside the master and one outside its folder.
        write_file(vod,
                   "master.m3u8",
                   "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nplaylist.m3u8\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=1600000\n../elsewhere.m3u8\n");
        const Run run = run_cli({"check", "--json", native(QDir(vod).filePath("master.m3u8"))});
        // Code 1 comes from the warning about the variant outside the folder.
        QCOMPARE(run.code, 1);
        // Only one variant is counted; the one outside the folder is not.
        QVERIFY2(
            run.lines.value(0).startsWith("检查：master.m3u8 是主播放列表，列出 1 个变体播放列表"),
            qPrintable(run.said()));
        QVERIFY2(run.lines.value(1).startsWith(
                     "警告：主播放列表中的 ../elsewhere.m3u8 不在它所在的目录里"),
                 qPrintable(run.said()));
        // A heading for the variant, followed directly by its own summary.
        const qsizetype at = run.lines.indexOf("变体播放列表 playlist.m3u8：");
        QVERIFY2(at > 0, qPrintable(run.said()));
        QVERIFY2(run.lines.value(at + 1).startsWith("检查：共 4 个切片"), qPrintable(run.said()));
        // Every segment of the followed variant was read as MPEG-TS.
        QVERIFY(!run.said().contains("不是 MPEG-TS"));
        const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
        // The master and its one followed variant are reported in the document.
        QCOMPARE(json["master"], QJsonValue("master.m3u8"));
        const QJsonArray variants = json["variants"].toArray();
        QCOMPARE(variants.size(), 1);
        QCOMPARE(variants[0].toObject()["playlist"], QJsonValue("playlist.m3u8"));
        QCOMPARE(variants[0].toObject()["segments"].toArray().size(), 4);
    }

    // A playlist of a million lines naming segments that are not there: one line for the
    // missing ones with their count, one for what was not read.
    void check_says_each_problem_once_and_what_it_did_not_read()
    {
        const QString vod = folder("million");
        // Reserves 30,000,000 bytes. Each entry is about 29 bytes (11 for "#EXTINF:3,\n" plus up
        // to 18 for the name line), so a million fit.
        QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:3\n";
        text.reserve(30'000'000);
        for (int i = 0; i < 1'000'000; ++i)
            text += "#EXTINF:3,\nmissing_" + QByteArray::number(i) + ".ts\n";
        write_file(vod, "playlist.m3u8", text);
        const Run run = run_cli({"check", native(vod)});
        // Exit 2: no segment can be read.
        QCOMPARE(run.code, 2);
        QStringList warnings;
        for (const QString &l : run.lines)
            if (l.startsWith("警告："))
                warnings << l;
        // Exactly two warnings. One names the first missing segment and counts 99,999 others,
        // 100,000 in all. The other says reading stopped after the first 100,000.
        QCOMPARE(warnings.size(), 2);
        QVERIFY2(warnings[0].startsWith("警告：切片 missing_0.ts 不见了")
                     && warnings[0].endsWith("另有 99,999 个切片不存在。"),
                 qPrintable(warnings[0]));
        QVERIFY2(warnings[1].contains("只读了前 100,000 个切片"), qPrintable(warnings[1]));
    }

#ifdef Q_OS_WIN
    void wildcards_are_the_programs_own_to_expand()
    {
        const QString in = folder("wildcards");
        // Made in reverse order, so the jobs' order below comes from sorting the expanded names,
        // not from creation order.
        for (const char *name : {"b.mp4", "a.mp4"})
            QVERIFY(QFile::copy(m_clip, QDir(in).filePath(name)));
        const QString out = m_dir.filePath("wildcards out");
        // The pattern reaches the program unexpanded; the program must turn it into the two files,
        // a.mp4 first.
        const Run run = run_cli(
            {"--copy", "--json", "-o", out, "--ffmpeg", m_ffmpeg, native(in) + "\\*.mp4"});
        QVERIFY2(run.code == 0, qPrintable(run.said()));
        QCOMPARE(run.job(0)["input"].toString(), native(QDir(in).filePath("a.mp4")));
        QCOMPARE(run.job(1)["input"].toString(), native(QDir(in).filePath("b.mp4")));
    }

    void a_console_shows_the_text_and_ctrl_c_stops_the_job_data()
    {
        QTest::addColumn<DWORD>("event");
        QTest::addColumn<int>("code");
        // The same codes as SIGINT and SIGTERM elsewhere: 130 for Ctrl+C and 143 for Ctrl+Break.
        QTest::newRow("Ctrl+C") << DWORD(CTRL_C_EVENT) << 130;
        QTest::newRow("Ctrl+Break") << DWORD(CTRL_BREAK_EVENT) << 143;
    }
    void a_console_shows_the_text_and_ctrl_c_stops_the_job()
    {
        // The program in this test's own console, as a user starts it there: what it writes is
        // read back from the screen, and the console's events reach it as the keys would.
        QFETCH(DWORD, event);
        QFETCH(int, code);
        // Starts from a fresh console of the test's own.
        FreeConsole();
        QVERIFY(AllocConsole());
        const auto release = qScopeGuard([] { FreeConsole(); });
        if (!GetConsoleWindow())
            QSKIP("no console window here (wine makes one only with an X display)");
        // The events go to every program in the console, this one too.
        const PHANDLER_ROUTINE ignore = [](DWORD) -> BOOL { return TRUE; };
        // Keeps the test alive when the event reaches every program in the console. The guard
        // below removes the handler.
        SetConsoleCtrlHandler(ignore, TRUE);
        const auto restore = qScopeGuard([ignore] { SetConsoleCtrlHandler(ignore, FALSE); });
        // Inheritable, so the program started later can receive the handle.
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        // The console's screen buffer, opened for reading back what was written as well as for
        // writing.
        const HANDLE screen = CreateFileW(L"CONOUT$",
                                          GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inherited,
                                          OPEN_EXISTING,
                                          0,
                                          nullptr);
        QVERIFY(screen != INVALID_HANDLE_VALUE);
        const auto close = qScopeGuard([screen] { CloseHandle(screen); });
        // Makes the console the test's standard error.
        SetStdHandle(STD_ERROR_HANDLE, screen);
        // Reads each row from first up to the cursor's row, trimmed, as the console shows it.
        const auto rows_from = [screen](SHORT first) {
            CONSOLE_SCREEN_BUFFER_INFO info;
            GetConsoleScreenBufferInfo(screen, &info);
            QStringList rows;
            for (SHORT y = first; y < info.dwCursorPosition.Y; ++y) {
                std::wstring row(info.dwSize.X, L' ');
                DWORD n = 0;
                ReadConsoleOutputCharacterW(screen, row.data(), DWORD(row.size()), {0, y}, &n);
                rows << QString::fromStdWString(row.substr(0, n)).trimmed();
            }
            return rows;
        };
        // A console shows a text as its font allows (wine's shows no Chinese); these lines are
        // what the program's would look like here, written the way it writes them.
        const QStringList expected{"[clip.mp4] 检查：共 4 个切片（", "[long.mp4] 任务已停止。"};
        for (const QString &line : expected) {
            DWORD n = 0;
            const QString text = line + '\n';
            WriteConsoleW(screen, text.utf16(), DWORD(text.size()), &n, nullptr);
        }
        const QStringList shown_here = rows_from(0);
        // One row per line, so the program's rows start right after these.
        QCOMPARE(shown_here.size(), expected.size());

        const QString clip = long_clip();
        QVERIFY(!clip.isEmpty());
        const QString out = folder(QString("console %1").arg(QTest::currentDataTag()));
        QProcess p;
        // The short clip runs first and the long one second; -t 1 makes the long job's first
        // segment appear soon.
        prepare(p, {"-t", "1", "-o", out, "--ffmpeg", m_ffmpeg, m_clip, clip}, {});
        // Its standard handles are the console's, as when a user starts it there.
        p.setCreateProcessArgumentsModifier([event](QProcess::CreateProcessArguments *args) {
            // With STARTF_USESTDHANDLES cleared, the program uses the console's own handles, not
            // pipes.
            args->startupInfo->dwFlags &= ~STARTF_USESTDHANDLES;
            // Ctrl+Break goes to a process group; Ctrl+C to every program in the console.
            if (event == CTRL_BREAK_EVENT)
                args->flags |= CREATE_NEW_PROCESS_GROUP;
        });
        p.start();
        QVERIFY(p.waitForStarted());
        // Kills and reaps the program on any way out of the test, including a skip.
        const auto end = qScopeGuard([&p] {
            p.kill();
            p.waitForFinished();
        });
        const QString second = QDir(out).filePath("long");
        // Waits for the long job to stage a .ts. If the time runs out, the event is sent anyway.
        for (const QDeadlineTimer patience(patience_ms); !patience.hasExpired();) {
            QTest::qWait(50);
            const QStringList staged = private_folders(second);
            if (staged.size() == 1
                && !files_in(QDir(second).filePath(staged[0])).filter(".ts").isEmpty())
                break;
        }
        // Ctrl+Break goes to the group whose id is the program's pid; Ctrl+C with 0 goes to every
        // process in the console.
        if (!GenerateConsoleCtrlEvent(event,
                                      event == CTRL_BREAK_EVENT ? DWORD(p.processId()) : 0)) {
            const DWORD error = GetLastError();
            if (event == CTRL_BREAK_EVENT
                && GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
                QSKIP("wine 8 sends no Ctrl+Break to a process group");
            QFAIL(qPrintable(QString("no console event sent: error %1").arg(error)));
        }
        QVERIFY(p.waitForFinished(patience_ms));
        // Exit 130 or 143, as with the signals, and no staging folder left.
        QCOMPARE(p.exitCode(), code);
        QVERIFY(private_folders(second).isEmpty());

        // Only the rows written after the test's own lines.
        const QStringList rows = rows_from(SHORT(shown_here.size()));
        const QString shown = rows.join('\n');
        // The first job's summary and the second job's stop line each start some row.
        for (const QString &line : shown_here)
            QVERIFY2(std::any_of(rows.begin(),
                                 rows.end(),
                                 [&](const QString &row) { return row.startsWith(line); }),
                     qPrintable(line + "\n--\n" + shown));
        // The rows of progress were drawn with the console's own calls and are gone.
        QVERIFY2(!shown.contains(QChar(0x1b)), qPrintable(shown));
        // A tagged row showing a percentage, or a word followed by a time at the end, is a
        // leftover progress row.
        const QRegularExpression progress("^\\[(clip|long)\\.mp4\\] (\\d+%  |\\S+ \\d+:\\d\\d$)");
        for (const QString &row : rows)
            QVERIFY2(!progress.match(row).hasMatch(), qPrintable(row + "\n--\n" + shown));
    }
#endif
};

// The program under test is started as a process and no widget is made, so a main without widgets
// suffices.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
