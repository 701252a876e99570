#include "slicing/job_preparation.h"
#include "slicing/job_runner.h"
#include "slicing/job_shared.h"
#include "slicing/output_check.h"
#include "slicing/ts_segment.h"
#include "support/test_support.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <future>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace test_support;

namespace {

bool ffmpeg(const QString &cwd, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(cwd);
    p.start(ffmpeg_program(), QStringList{"-v", "error", "-y"} + args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QStringList segments_in(const QString &dir)
{
    return QDir(dir).entryList({"*.ts"}, QDir::Files, QDir::Name);
}

std::optional<slicer::SegmentFacts> read_ts(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return slicer::read_ts_segment(slicer::MemorySource(f.readAll()));
}

// A segment's bytes followed by as many zeros as it takes to reach `size`, counting what is read.
class PaddedSource : public slicer::ByteSource
{
public:
    PaddedSource(QByteArray head, qint64 size)
        : m_head(std::move(head))
        , m_size(size)
    {
    }
    qint64 size() const override { return m_size; }
    QByteArray read(qint64 offset, qint64 n) const override
    {
        n = std::max<qint64>(0, std::min(n, m_size - offset));
        m_read += n;
        QByteArray out(n, '\0');
        if (offset < m_head.size())
            out.replace(0, std::min(n, m_head.size() - offset), m_head.mid(offset, n));
        return out;
    }
    qint64 bytes_read() const { return m_read; }

private:
    QByteArray m_head;
    qint64 m_size;
    mutable qint64 m_read = 0;
};

QStringList
check(const QString &dir, const slicer::CheckedJob &job, const slicer::StopFlag *stop = nullptr)
{
    const auto d = slicer::Dir::open(dir);
    return d ? slicer::check_output(*d, job, stop) : QStringList{"cannot open " + dir};
}

QString edit(const QString &path, const QString &from, const QString &to)
{
    QString text = read_file(path);
    text.replace(QRegularExpression(from), to);
    write_file(QFileInfo(path).absolutePath(), QFileInfo(path).fileName(), text.toUtf8());
    return text;
}

} // namespace

class TestOutputCheck : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;     // 10 s, keyframes every 5 s
    QString m_copy_out; // that clip cut in copy mode with a 2 s target

    slicer::CheckedJob copy_job() const
    {
        slicer::CheckedJob job;
        job.segments = segments_in(m_copy_out);
        job.make_m3u8 = true;
        job.playlist = "playlist.m3u8";
        job.target = 2.0;
        job.strict = false;
        job.input_duration = 10.0;
        return job;
    }

    // A fresh copy of the copy-mode output to spoil.
    QString spoilable(const QString &name) const
    {
        const QString out = m_dir.filePath(name);
        QDir().mkpath(out);
        for (const QString &f : QDir(m_copy_out).entryList(QDir::Files))
            QFile::copy(QDir(m_copy_out).filePath(f), QDir(out).filePath(f));
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_clip = m_dir.filePath("clip.mp4");
        QVERIFY(make_clip(m_clip, 10.0, 125));
        m_copy_out = m_dir.filePath("copy");
        QVERIFY(QDir().mkpath(m_copy_out));
        const slicer::JobSettings s{.inp = m_clip,
                                    .outdir = m_copy_out,
                                    .sec = 2.0,
                                    .ext = "ts",
                                    .ffmpeg = ffmpeg_program(),
                                    .strict = false,
                                    .make_m3u8 = true,
                                    .playlist_name = "playlist.m3u8",
                                    .prefix = "c",
                                    .random_mode = false};
        slicer::JobShared shared;
        QVERIFY(slicer::run_job(shared, slicer::prepare_job(s).params));
    }

    void reading_ts_segments_data()
    {
        QTest::addColumn<QStringList>("make");
        QTest::addColumn<bool>("is_ts");
        QTest::addColumn<bool>("video");
        QTest::addColumn<int>("key"); // 1 yes, 0 no, -1 unknown
        QTest::addColumn<double>("duration");
        const QString src = "testsrc=size=160x120:rate=25:duration=2";
        QTest::newRow("h264, keyframe first") << QStringList{"-f",
                                                             "lavfi",
                                                             "-i",
                                                             src,
                                                             "-c:v",
                                                             "libx264",
                                                             "-preset",
                                                             "ultrafast",
                                                             "-g",
                                                             "25",
                                                             "-f",
                                                             "mpegts",
                                                             "out.ts"}
                                              << true << true << 1 << 2.0;
        QTest::newRow("b-frames") << QStringList{"-f",
                                                 "lavfi",
                                                 "-i",
                                                 src,
                                                 "-c:v",
                                                 "libx264",
                                                 "-preset",
                                                 "medium",
                                                 "-bf",
                                                 "3",
                                                 "-g",
                                                 "50",
                                                 "-f",
                                                 "mpegts",
                                                 "out.ts"}
                                  << true << true << 1 << 2.0;
        QTest::newRow("with audio") << QStringList{"-f",
                                                   "lavfi",
                                                   "-i",
                                                   src,
                                                   "-f",
                                                   "lavfi",
                                                   "-i",
                                                   "sine=frequency=440:duration=2",
                                                   "-c:v",
                                                   "libx264",
                                                   "-preset",
                                                   "ultrafast",
                                                   "-c:a",
                                                   "aac",
                                                   "-shortest",
                                                   "-f",
                                                   "mpegts",
                                                   "out.ts"}
                                    << true << true << 1 << 2.0;
        QTest::newRow("audio only") << QStringList{"-f",
                                                   "lavfi",
                                                   "-i",
                                                   "sine=frequency=440:duration=2",
                                                   "-c:a",
                                                   "aac",
                                                   "-f",
                                                   "mpegts",
                                                   "out.ts"}
                                    << true << false << -1 << 2.0;
        QTest::newRow("mp4 is not ts") << QStringList{"-f",
                                                      "lavfi",
                                                      "-i",
                                                      src,
                                                      "-c:v",
                                                      "libx264",
                                                      "-preset",
                                                      "ultrafast",
                                                      "-f",
                                                      "mp4",
                                                      "out.ts"}
                                       << false << false << -1 << 0.0;
    }
    void reading_ts_segments()
    {
        QFETCH(QStringList, make);
        QFETCH(bool, is_ts);
        QFETCH(bool, video);
        QFETCH(int, key);
        QFETCH(double, duration);
        QTemporaryDir dir;
        QVERIFY(ffmpeg(dir.path(), make));
        const auto facts = read_ts(dir.filePath("out.ts"));
        QCOMPARE(facts.has_value(), is_ts);
        if (!facts)
            return;
        QCOMPARE(facts->has_video, video);
        QCOMPARE(facts->starts_with_keyframe.has_value(), key >= 0);
        if (key >= 0)
            QCOMPARE(*facts->starts_with_keyframe, key == 1);
        QVERIFY(facts->duration());
        // Video ends on its last frame; audio only on its last PES, which holds several frames.
        QVERIFY2(qAbs(*facts->duration() - duration) < (video ? 0.03 : 0.3),
                 qPrintable(QString::number(*facts->duration())));
    }

    void a_segment_cut_mid_gop_is_seen()
    {
        QTemporaryDir dir;
        // Copying from 0.4 s on with the frames before the next keyframe kept.
        QVERIFY(ffmpeg(dir.path(),
                       {"-i",
                        m_clip,
                        "-ss",
                        "0.4",
                        "-t",
                        "2",
                        "-c",
                        "copy",
                        "-copyinkf",
                        "-f",
                        "mpegts",
                        "mid.ts"}));
        const auto facts = read_ts(dir.filePath("mid.ts"));
        QVERIFY(facts);
        QCOMPARE(facts->starts_with_keyframe, std::optional(false));
        QVERIFY(!slicer::read_ts_segment(slicer::MemorySource({})));
    }

    void copy_mode_with_sparse_keyframes_warns_and_names_strict_mode()
    {
        const QStringList report = check(m_copy_out, copy_job());
        QVERIFY2(report[0].startsWith("检查：共 2 个切片，总时长 10.0 秒，最长 5.0 秒（目标 2 "
                                      "秒），每片均以关键帧开头。"),
                 qPrintable(report.join('\n')));
        QCOMPARE(report.size(), 3);
        for (const QString &w : report.mid(1))
            QVERIFY2(QRegularExpression(
                         "^警告：切片 c_0000[01]\\.ts 长 5\\.0 秒，超过目标 2 秒的 1\\.5 倍。"
                         ".*严格模式")
                         .match(w)
                         .hasMatch(),
                     qPrintable(w));
    }

    void spoiled_outputs_each_give_their_warning_data()
    {
        QTest::addColumn<QString>("spoil");
        QTest::addColumn<QString>("warning");
        QTest::newRow("target duration too small")
            << "target"
            << "警告：播放列表中 c_00000.ts 的时长 5 秒超过了 #EXT-X-TARGETDURATION 的 2 秒";
        QTest::newRow("segment not listed") << "unlisted"
                                            << "警告：切片 c_00001.ts 没有列在播放列表中";
        QTest::newRow("segment starts mid-gop") << "mid-gop"
                                                << "警告：切片 c_00001.ts 不是以关键帧开头";
        QTest::newRow("shorter than the input")
            << "short input"
            << "警告：切片总时长 10.0 秒，与输入视频的 30.0 秒相差超过一个切片";
    }
    void spoiled_outputs_each_give_their_warning()
    {
        QFETCH(QString, spoil);
        QFETCH(QString, warning);
        const QString out = spoilable("spoiled " + spoil);
        slicer::CheckedJob job = copy_job();
        const QString playlist = QDir(out).filePath(job.playlist);
        if (spoil == "target") {
            edit(playlist, "#EXT-X-TARGETDURATION:\\d+", "#EXT-X-TARGETDURATION:2");
        } else if (spoil == "unlisted") {
            edit(playlist, "#EXTINF:[^\\n]*\\nc_00001\\.ts\\n", "");
        } else if (spoil == "mid-gop") {
            const QString seg = QDir(out).filePath("c_00001.ts");
            QFile::remove(seg);
            QVERIFY(ffmpeg(out,
                           {"-i",
                            m_clip,
                            "-ss",
                            "5.4",
                            "-c",
                            "copy",
                            "-copyinkf",
                            "-f",
                            "mpegts",
                            "c_00001.ts"}));
        } else {
            job.input_duration = 30.0;
        }
        const QStringList report = check(out, job);
        QVERIFY2(report.filter(warning).size() == 1, qPrintable(report.join('\n')));
        // A warning is a warning: the check still sums up first.
        QVERIFY(report[0].startsWith("检查："));
    }

    void a_stop_ends_the_check_at_once()
    {
        slicer::StopFlag stop;
        stop.set();
        QCOMPARE(check(m_copy_out, copy_job(), &stop),
                 QStringList{"检查：已停止，切片已全部写好。"});
    }

    void segments_that_are_no_longer_files_are_reported_not_waited_on()
    {
        const QString out = spoilable("swapped");
        slicer::CheckedJob job = copy_job();
        QVERIFY(QFile::remove(QDir(out).filePath("c_00000.ts")));
        QVERIFY(QFile::remove(QDir(out).filePath("c_00001.ts")));
#ifndef Q_OS_WIN
        // A FIFO nobody writes to: opening it for reading the usual way waits for ever.
        QVERIFY(::mkfifo(QFile::encodeName(QDir(out).filePath("c_00000.ts")).constData(), 0600)
                == 0);
#endif
        auto report = std::async(std::launch::async, [&] { return check(out, job); });
        QVERIFY2(report.wait_for(std::chrono::seconds(20)) == std::future_status::ready,
                 "the check blocked");
        const QStringList lines = report.get();
#ifndef Q_OS_WIN
        QVERIFY2(lines.filter("警告：切片 c_00000.ts 已不是普通文件").size() == 1,
                 qPrintable(lines.join('\n')));
#endif
        QVERIFY2(lines.filter("警告：切片 c_00001.ts 不见了").size() == 1,
                 qPrintable(lines.join('\n')));
    }

    void crafted_segments_are_read_safely_data()
    {
        QTest::addColumn<QString>("craft");
        QTest::newRow("pes header longer than its packet") << "pes header";
        QTest::newRow("adaptation field longer than its packet") << "adaptation";
        QTest::newRow("tables longer than their packet") << "sections";
        QTest::newRow("64 KiB of SEI start codes") << "sei";
        QTest::newRow("600 MB without timestamps near its end") << "huge";
    }
    void crafted_segments_are_read_safely()
    {
        QFETCH(QString, craft);
        QFile f(QDir(m_copy_out).filePath("c_00000.ts"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray ts = f.read(slicer::ts_head_bytes);
        qint64 size = ts.size();
        for (qsizetype at = 0; at + 188 <= ts.size(); at += 188) {
            char *p = ts.data() + at;
            const bool start = (uchar(p[1]) & 0x40) != 0;
            const bool adaptation = (uchar(p[3]) & 0x20) != 0;
            const int payload = 4 + (adaptation ? 1 + uchar(p[4]) : 0);
            if (craft == "pes header" && start && payload + 9 <= 188 && p[payload] == 0
                && p[payload + 1] == 0 && p[payload + 2] == 1)
                p[payload + 8] = char(0xFF);
            else if (craft == "adaptation" && adaptation)
                p[4] = char(0xFF);
            else if (craft == "sections" && start && payload + 4 <= 188 && p[payload] == 0)
                p[payload + 2] = char(p[payload + 2] | 0x0F), p[payload + 3] = char(0xFF);
        }
        if (craft == "sei") {
            // After the tables, the first video packet's payload becomes nothing but SEI.
            QByteArray sei;
            for (int i = 0; sei.size() < 64 * 1024; ++i)
                sei += QByteArray::fromHex("00000106");
            ts += sei;
            size = ts.size();
        }
        if (craft == "huge")
            size = 600ll * 1024 * 1024;
        PaddedSource source(ts, size);
        const auto facts = slicer::read_ts_segment(source);
        // However the file looks, only its ends are read.
        QVERIFY2(source.bytes_read() <= slicer::ts_head_bytes + slicer::ts_tail_limit,
                 qPrintable(QString::number(source.bytes_read())));
        if (craft == "huge") {
            QVERIFY(facts);
            QVERIFY(facts->starts_with_keyframe == std::optional(true));
        }
    }
};

QTEST_GUILESS_MAIN(TestOutputCheck)
#include "test_output_check.moc"
