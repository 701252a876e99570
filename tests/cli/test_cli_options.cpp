// The command line as the program reads it, and the widths its rows and help are cut to.
#include "cli/console.h"
#include "cli/options.h"
#include "slicing/job/settings_validation.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <QTest>

using namespace slicer::cli;
using namespace test_support;
namespace form_messages = slicer::form_messages;

namespace {

// The request's fields as "name=value" words, in a fixed order, so that a row can name the
// few it is about.
QStringList fields(const SliceRequest &r)
{
    // The names follow the order of the verbosity enum's values, so int(r.verbosity) indexes the
    // matching name; each value the enum can take needs a name here.
    const char *verbosity[] = {"quiet", "normal", "verbose"};
    return {"videos=" + r.videos.join('|'),
            "outdir=" + r.outdir,
            "seconds=" + r.seconds,
            "ext=" + r.ext,
            "prefix=" + r.prefix.value_or("<none>"),
            QString("random=%1").arg(r.random),
            QString("m3u8=%1").arg(r.make_m3u8),
            "playlist=" + r.playlist,
            QString("strict=%1").arg(r.strict),
            "ffmpeg=" + r.ffmpeg,
            QString("jobs=%1").arg(r.jobs),
            QString("json=%1").arg(r.json),
            QString("verbosity=") + verbosity[int(r.verbosity)]};
}

} // namespace

// Each test slot below with a matching "_data" slot runs once per row that the data slot adds.
class TestCliOptions : public QObject
{
    Q_OBJECT

private slots:
    void the_window_defaults_stand_until_an_option_changes_one_data()
    {
        QTest::addColumn<QStringList>("args");
        // The fields that differ from the defaults.
        QTest::addColumn<QStringList>("changed");
        // With only a video given, every field except videos and playlist must equal a
        // default-constructed SliceRequest.
        QTest::newRow("defaults") << QStringList{"a.mp4"} << QStringList{};
        // A short option takes the next argument as its value. A non-ASCII prefix must come
        // through unchanged.
        QTest::newRow("short with a value apart") << QStringList{"-o",
                                                                 "out",
                                                                 "-t",
                                                                 "2.5",
                                                                 "-e",
                                                                 "mts",
                                                                 "-p",
                                                                 "前缀",
                                                                 "-l",
                                                                 "list",
                                                                 "-j",
                                                                 "3",
                                                                 "a.mp4"}
                                                  << QStringList{"outdir=out",
                                                                 "seconds=2.5",
                                                                 "ext=mts",
                                                                 "prefix=前缀",
                                                                 "playlist=list",
                                                                 "jobs=3"};
        // "-oout" splits after the option letter, giving outdir "out".
        QTest::newRow("short with the value attached")
            << QStringList{"-oout", "-t2", "-j2", "a.mp4"}
            << QStringList{"outdir=out", "seconds=2", "jobs=2"};
        // "--prefix=" sets an empty prefix rather than leaving it unset.
        QTest::newRow("long with = and apart") << QStringList{"--outdir=o",
                                                              "--seconds",
                                                              "4",
                                                              "--ext=ts",
                                                              "--prefix=",
                                                              "--playlist",
                                                              "p.m3u8",
                                                              "--ffmpeg=/opt/ffmpeg",
                                                              "--jobs=2",
                                                              "a.mp4"}
                                               << QStringList{"outdir=o",
                                                              "seconds=4",
                                                              "prefix=",
                                                              "playlist=p.m3u8",
                                                              "ffmpeg=/opt/ffmpeg",
                                                              "jobs=2"};
        // --copy turns strict off and --no-m3u8 turns the playlist off, so each flag flips a
        // default.
        QTest::newRow("flags") << QStringList{"--random", "--no-m3u8", "--copy", "--json", "a.mp4"}
                               << QStringList{"random=1", "m3u8=0", "strict=0", "json=1"};
        QTest::newRow("quiet") << QStringList{"-q", "a.mp4"} << QStringList{"verbosity=quiet"};
        QTest::newRow("verbose") << QStringList{"--verbose", "a.mp4"}
                                 << QStringList{"verbosity=verbose"};
        // Options and videos may interleave. Videos keep their order, a name with a space stays
        // one video, and the second -t overrides the first.
        QTest::newRow("videos around options, the last option wins")
            << QStringList{"a.mp4", "-t", "1", "b.mp4", "-t", "2", "c d.mp4"}
            << QStringList{"videos=a.mp4|b.mp4|c d.mp4", "seconds=2"};
        // After "--", every argument is a video even if it starts with a dash.
        QTest::newRow("after --, names that look like options")
            << QStringList{"-t", "1", "--", "-t", "--json"}
            << QStringList{"videos=-t|--json", "seconds=1"};
        QTest::newRow("a lone dash is a name") << QStringList{"-"} << QStringList{"videos=-"};
        // A value is taken as given even when it starts with '-'. Seconds stay text at this stage,
        // so "-1" passes here, while the jobs rows below refuse "-1".
        QTest::newRow("a value that looks like an option")
            << QStringList{"-p", "-x", "-t", "-1", "a.mp4"}
            << QStringList{"prefix=-x", "seconds=-1"};
        // "check" is a subcommand only as the first argument; later it is a file name.
        QTest::newRow("check as a later argument is a video")
            << QStringList{"a.mp4", "check"} << QStringList{"videos=a.mp4|check"};
    }
    void the_window_defaults_stand_until_an_option_changes_one()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, changed);
        // The result is a variant. The slots in this file reach SliceRequest, UsageError, Info and
        // CheckRequest.
        const Request request = parse_arguments(args);
        // On failure the message shows the usage error's own reason when there is one.
        QVERIFY2(std::holds_alternative<SliceRequest>(request),
                 qPrintable(std::holds_alternative<UsageError>(request)
                                ? std::get<UsageError>(request).message
                                : "not a slicing request"));
        QStringList expected = fields(SliceRequest{});
        // Most rows pass only "a.mp4". Rows with other videos list them in changed, which replaces
        // this entry.
        expected[0] = "videos=a.mp4";
        // The parser's playlist when no -l is given.
        expected[7] = "playlist=playlist.m3u8";
        // Matching is on the text before the first '='. For example, "seconds=2.5" replaces
        // whatever "seconds=…" the defaults held and leaves the other twelve fields alone.
        for (const QString &field : changed)
            for (QString &e : expected)
                if (e.section('=', 0, 0) == field.section('=', 0, 0))
                    e = field;
        QCOMPARE(fields(std::get<SliceRequest>(request)), expected);
    }

    void bad_usage_is_refused_with_its_reason_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // Options alone do not make a request; at least one video is required.
        QTest::newRow("no video") << QStringList{} << form_messages::input_missing();
        QTest::newRow("only options") << QStringList{"--copy"} << form_messages::input_missing();
        QTest::newRow("unknown long") << QStringList{"--frob", "a"} << "未知的选项 --frob。";
        QTest::newRow("unknown short") << QStringList{"-x", "a"} << "未知的选项 -x。";
        // Single-letter flags cannot be combined, so "-qh" is refused as one unknown option
        // instead of being read as -q and -h.
        QTest::newRow("flags are not bundled") << QStringList{"-qh", "a"} << "未知的选项 -qh。";
        QTest::newRow("a flag with a value")
            << QStringList{"--copy=yes", "a"} << "选项 --copy 不带值。";
        // The message names the kind of value the option expects, not only that one is missing.
        QTest::newRow("a value missing") << QStringList{"a", "-o"} << "选项 -o 后面要有一个目录。";
        QTest::newRow("a long value missing")
            << QStringList{"a", "--seconds"} << "选项 --seconds 后面要有一个秒数。";
        // Jobs is checked as an integer of at least 1 while parsing. A fraction, zero, a negative
        // number and an empty string each get a row, named from the bad value and quoting it back
        // in the message.
        for (const char *bad : {"0", "-1", "x", "1.5", ""})
            QTest::newRow(qPrintable(QString("jobs '%1'").arg(bad)))
                << QStringList{"-j", bad, "a"}
                << QString("-j 要的是同时切几个视频，一个不小于 1 的整数，而不是“%1”。").arg(bad);
        QTest::newRow("quiet and verbose")
            << QStringList{"-q", "-v", "a"} << "-q/--quiet 和 -v/--verbose 只能选一个。";
        QTest::newRow("check without a path")
            << QStringList{"check", "--json"} << "check 要检查哪个播放列表或目录？";
        QTest::newRow("check with two")
            << QStringList{"check", "a", "b"} << "check 一次只检查一个播放列表或目录。";
        // Slicing-only options are refused after check. -t is still accepted there, as the check
        // request test shows.
        QTest::newRow("check with a slicing option")
            << QStringList{"check", "a", "--copy"} << "check 不用选项 --copy。";
    }
    void bad_usage_is_refused_with_its_reason()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Request request = parse_arguments(args);
        QVERIFY(std::holds_alternative<UsageError>(request));
        QCOMPARE(std::get<UsageError>(request).message, message);
    }

    void help_version_and_check_are_told_apart()
    {
        // Help wins wherever it appears and over anything else on the line, even an unknown
        // option, which would otherwise be a usage error.
        QCOMPARE(std::get<Info>(parse_arguments({"a.mp4", "-h"})), Info::help);
        QCOMPARE(std::get<Info>(parse_arguments({"--help", "--frob"})), Info::help);
        QCOMPARE(std::get<Info>(parse_arguments({"--version"})), Info::version);
        QCOMPARE(std::get<Info>(parse_arguments({"check", "--help"})), Info::help);
        // Options may come before or after the check path. "-t2" fills the optional seconds, which
        // stays unset when -t is absent.
        const auto check = std::get<CheckRequest>(parse_arguments({"check", "--json", "d", "-t2"}));
        QCOMPARE(check.path, QString("d"));
        QVERIFY(check.json);
        QCOMPARE(check.seconds, std::optional<QString>("2"));
        // After "--", "-d" is the path and not an option, so json stays false.
        QVERIFY(!std::get<CheckRequest>(parse_arguments({"check", "--", "-d"})).json);
        QCOMPARE(std::get<CheckRequest>(parse_arguments({"check", "--", "-d"})).path, "-d");
    }

    void widths_count_wide_characters_twice_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("cut_at");
        QTest::addColumn<QString>("cut");
        // display_width counts CJK and full-width characters as two columns, combining marks and
        // control characters as zero, and everything else as one. fit_width keeps whole characters
        // while the running width stays within the limit.
        QTest::newRow("ascii") << "42%  x" << 6 << 4 << "42% ";
        // Traced: "42%  " is 5 columns and 剩 brings it to 7. 余 would make 9, which is over 8, so
        // the cut ends there.
        QTest::newRow("progress") << "42%  剩余 0:35  1.6 倍速" << 24 << 8 << "42%  剩";
        // With a limit of 3, the second character would reach 4, so only the first is kept. A wide
        // character is never half-included.
        QTest::newRow("a wide character is not split") << "剩余" << 4 << 3 << "剩";
        QTest::newRow("full-width digits") << "２３" << 4 << 4 << "２３";
        // U+20000 is a surrogate pair in UTF-16 and counts as one wide character of 2 columns; the
        // cut does not separate its two halves.
        QTest::newRow("beyond the BMP")
            << QString::fromUcs4(U"\U00020000a") << 3 << 2 << QString::fromUcs4(U"\U00020000");
        // The accent adds zero columns, so it stays with its base "e" and the cut falls before
        // "x".
        QTest::newRow("a combining accent takes none") << "e\u0301x" << 2 << 1 << "e\u0301";
        // The tab adds nothing, so the width is 2 and a limit of 5 returns the whole text.
        QTest::newRow("control characters take none") << "a\tb" << 2 << 5 << "a\tb";
    }
    void widths_count_wide_characters_twice()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, cut_at);
        QFETCH(QString, cut);
        QCOMPARE(display_width(text), width);
        QCOMPARE(fit_width(text, cut_at), cut);
    }

    void the_help_is_in_chinese_and_fits_a_terminal()
    {
        const QStringList lines = help_text().split('\n');
        // Widths are measured with display_width, so each Chinese character counts as two of the
        // 80 columns.
        QVERIFY(lines.front().startsWith("用法：simple_slicer_cli [选项] 视频文件..."));
        for (const QString &line : lines)
            QVERIFY2(display_width(line) <= 80, qPrintable(line));
        // Every option the program reads, in the help.
        for (const char *option : {"-o, --outdir",
                                   "-t, --seconds",
                                   "-e, --ext",
                                   "-p, --prefix",
                                   "--random",
                                   "--no-m3u8",
                                   "-l, --playlist",
                                   "--copy",
                                   "--ffmpeg",
                                   "-j, --jobs",
                                   "--json",
                                   "-q, --quiet",
                                   "-v, --verbose",
                                   "-h, --help",
                                   "--version"})
            QVERIFY2(help_text().contains(QString(option) + ' '), option);
        // The two spaces on each side match exit codes laid out as a column in the help. They
        // avoid a match inside some other number or word.
        for (const char *code : {"  0  ", "  1  ", "  2  ", "  130  ", "  143  "})
            QVERIFY2(help_text().contains(code), code);
    }

    void wildcards_stand_for_the_files_they_match()
    {
        // The directory and its files are removed when dir goes out of scope.
        QTemporaryDir dir;
        for (const char *name : {"b.mp4", "a.mp4", "c.mkv", "[x].mp4"})
            write_file(dir.path(), name, "x");
        // A folder named like a video, which the pattern must not return.
        QDir().mkpath(dir.filePath("sub.mp4"));
        // The trailing separator lets the names be appended directly. Results come back in the
        // same native form as the input.
        const QString d = QDir::toNativeSeparators(dir.path()) + QDir::separator();
        // Folders are not videos; an unmatched pattern is left for the validation to refuse.
        QCOMPARE(expand_wildcards({d + "*.mp4"}),
                 (QStringList{d + "[x].mp4", d + "a.mp4", d + "b.mp4"}));
        // Each argument expands in place and the argument order is kept. "*.avi" matches nothing
        // and passes through unchanged.
        QCOMPARE(expand_wildcards({d + "?.mkv", d + "*.avi", d + "[x].mp4"}),
                 (QStringList{d + "c.mkv", d + "*.avi", d + "[x].mp4"}));
#ifndef Q_OS_WIN
        // Where a name may hold a wildcard, one that exists is taken as it is.
        write_file(dir.path(), "d?.mp4", "x");
        // The literal file "d?.mp4" exists, so the argument is returned as written.
        QCOMPARE(expand_wildcards({d + "d?.mp4"}), QStringList{d + "d?.mp4"});
#endif
        const QString before = QDir::currentPath();
        QDir::setCurrent(dir.path());
        // A relative pattern is matched against the current directory, and its results stay
        // relative.
        const QStringList here = expand_wildcards({"*.mkv"});
        // The old directory is restored before QCOMPARE, because a failing QCOMPARE returns at
        // once and would leave later tests in a directory that is about to be deleted.
        QDir::setCurrent(before);
        QCOMPARE(here, QStringList{"c.mkv"});
    }
};

// Runs the tests under a QCoreApplication with no GUI. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCliOptions)
#include "test_cli_options.moc"
