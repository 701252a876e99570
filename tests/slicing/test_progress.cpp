/*
 * Checks the ffmpeg-output parsers and the progress display against fixed lines and numbers. Each
 * data slot fills a table whose rows the matching slot fetches one at a time: parse_duration_line
 * and parse_time_line read single log lines, parse_speed_line reads the speed field,
 * ProgressTracker combines a duration with times into a percentage, and progress_text formats a
 * ProgressState together with the elapsed wall time.
 */
#include "slicing/job/progress.h"

#include <QTest>

#include <optional>

// QTest::addColumn and QFETCH need the column type known to Qt's metatype system; this declares
// std::optional<double> for the duration and time columns.
Q_DECLARE_METATYPE(std::optional<double>)

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void lines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::optional<double>>("duration");
        QTest::addColumn<std::optional<double>>("time");
        const std::optional<double> none;
        QTest::newRow("duration") << "  Duration: 00:00:04.00, start: 0.000000, bitrate: 118 kb/s"
                                  << std::optional(4.0) << none;
        // Hours, minutes and seconds add up: 2*3600 + 3*60 + 4.5 = 7384.5.
        QTest::newRow("long duration")
            << "  Duration: 02:03:04.50, start: 0.0" << std::optional(7384.5) << none;
        // Hours are not held to two digits: 123*3600 = 442800.
        QTest::newRow("hundreds of hours")
            << "  Duration: 123:00:00.00, start: 0.0" << std::optional(442800.0) << none;
        QTest::newRow("duration n/a") << "  Duration: N/A, start: 0.0" << none << none;
        QTest::newRow("progress")
            << "frame=   50 fps=0.0 q=28.0 size=N/A time=00:00:01.96 bitrate=N/A speed=3.9x" << none
            << std::optional(1.96);
        QTest::newRow("progress over an hour")
            << "size=1kB time=01:00:00.00 bitrate=1" << none << std::optional(3600.0);
        // A time just before the start comes out negative rather than being refused.
        QTest::newRow("negative time")
            << "size=0kB time=-00:00:00.04 bitrate=N/A" << none << std::optional(-0.04);
        QTest::newRow("time n/a") << "frame=0 size=0kB time=N/A bitrate=N/A" << none << none;
        QTest::newRow("no time") << "Press [q] to stop" << none << none;
        // Only a line that opens, after spaces, with Duration: counts; the same word after other
        // text is not taken.
        QTest::newRow("duration word elsewhere")
            << "Metadata: Duration: 00:00:01.00" << none << none;
        // Minutes past 59 make the whole time invalid instead of carrying into the hours.
        QTest::newRow("bad minutes") << "time=00:75:00.00" << none << none;
    }
    void lines()
    {
        QFETCH(QString, line);
        QFETCH(std::optional<double>, duration);
        QFETCH(std::optional<double>, time);
        const auto d = slicer::parse_duration_line(line);
        const auto t = slicer::parse_time_line(line);
        QCOMPARE(d.has_value(), duration.has_value());
        QCOMPARE(t.has_value(), time.has_value());
        if (d)
            QVERIFY(qFuzzyCompare(*d, *duration));
        if (t)
            QVERIFY(qFuzzyCompare(*t, *time));
    }

    void tracker_follows_a_job()
    {
        slicer::ProgressTracker tracker;
        QVERIFY(!tracker.percent());
        tracker.feed(u"frame=1 time=00:00:01.00 bitrate=1");
        QVERIFY(!tracker.percent()); // no length known yet
        QVERIFY(tracker.feed(u"  Duration: 00:00:10.00, start: 0.0"));
        // The time fed before any duration was kept: 1 s of 10 s gives 10%.
        QCOMPARE(tracker.percent(), std::optional(10));
        // An output's "Duration" later on does not replace the input's.
        QVERIFY(!tracker.feed(u"  Duration: 00:00:20.00, start: 0.0"));
        QVERIFY(tracker.feed(u"frame=2 time=00:00:05.55 bitrate=1"));
        // 5.55 s of 10 s is 55.5%, reported as 55, so the percentage is cut down, not rounded.
        QCOMPARE(tracker.percent(), std::optional(55));
        tracker.feed(u"time=-00:00:01.00");
        // A negative time is held at 0% rather than going below it.
        QCOMPARE(tracker.percent(), std::optional(0));
        tracker.feed(u"time=00:00:12.00");
        // 12 s of a 10 s input would be 120%; it is held at 100.
        QCOMPARE(tracker.percent(), std::optional(100));
        tracker.reset();
        QVERIFY(!tracker.percent());
    }

    void speed_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("speed");
        QTest::newRow("plain") << "frame=1 time=00:00:01.00 bitrate=1 speed=1.62x" << 1.62;
        // Spaces between speed= and the number are allowed.
        QTest::newRow("padded") << "size=1kB time=00:00:01.00 speed= 452x" << 452.0;
        QTest::newRow("n/a") << "time=00:00:01.00 speed=N/A" << 0.0;
        QTest::newRow("none") << "time=00:00:01.00" << 0.0;
        QTest::newRow("zero") << "time=00:00:01.00 speed=0x" << 0.0;
    }
    void speed()
    {
        QFETCH(QString, line);
        QFETCH(double, speed);
        // value_or folds a missing speed into 0, so the n/a, absent and 0x rows all expect the
        // same result.
        QCOMPARE(slicer::parse_speed_line(line).value_or(0.0), speed);
    }

    void bar_text_data()
    {
        QTest::addColumn<double>("duration"); // < 0: not known yet
        QTest::addColumn<double>("time");
        QTest::addColumn<double>("speed"); // 0: ffmpeg did not say
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("text");
        QTest::newRow("length unknown") << -1.0 << 0.0 << 0.0 << 5.4 << "已用 0:05";
        QTest::newRow("length unknown, an hour in")
            << -1.0 << 0.0 << 0.0 << 3725.0 << "已用 1:02:05";
        // Remaining time is what is left of the input divided by the speed: (100 - 42) / 1.6 =
        // 36.25 s, shown as 0:36.
        QTest::newRow("the example") << 100.0 << 42.0 << 1.6 << 26.0 << "42%  剩余 0:36  1.6 倍速";
        // With no speed from ffmpeg it is worked out from the clock: 30 s of input in 10 s elapsed
        // is 3.0x, so the remaining 30 s take 0:10.
        QTest::newRow("speed from the clock")
            << 60.0 << 30.0 << 0.0 << 10.0 << "50%  剩余 0:10  3.0 倍速";
        // At time 0 the speed taken from the clock is 0, so only the percentage is shown.
        QTest::newRow("no speed at the start") << 60.0 << 0.0 << 0.0 << 0.2 << "0%";
        // 36000 s left at 2x is 18000 s, five hours.
        QTest::newRow("hours left") << 36000.0 << 0.0 << 2.0 << 1.0 << "0%  剩余 5:00:00  2.0 倍速";
        // At 100% nothing is left, so the remaining time and speed are dropped.
        QTest::newRow("done") << 10.0 << 10.0 << 5.0 << 2.0 << "100%";
    }
    void bar_text()
    {
        QFETCH(double, duration);
        QFETCH(double, time);
        QFETCH(double, speed);
        QFETCH(double, elapsed);
        QFETCH(QString, text);
        slicer::ProgressState state;
        // Only a known duration and a positive speed are set; otherwise those optionals stay
        // empty, as before ffmpeg reports them.
        if (duration >= 0)
            state.duration = duration;
        state.time = time;
        if (speed > 0)
            state.speed = speed;
        QCOMPARE(slicer::progress_text(state, elapsed), text);
    }
};

QTEST_GUILESS_MAIN(TestProgress)
#include "test_progress.moc"
