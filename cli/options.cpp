/*
 * Reads the command line into a Request: a slicing run, a check run, help or version, or a usage
 * error. One table of known options drives both the parsing and the help's aligned option column.
 * walk_arguments is the single pass shared by parse_arguments and parse_check: each passes one
 * lambda for operands and one for options, and a value returned from the option lambda ends the
 * walk. The file also holds the plain --json scan that lets a refused run still write its
 * document, and the wildcard expansion done for Windows.
 */
#include "cli/options.h"

#include "cli/console.h"
#include "slicing/job/job_messages.h"
#include "slicing/job/random_names.h"
#include "slicing/job/settings_validation.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace slicer::cli {

namespace {

// parse_arguments' switch has a case for every value and no default, so a new option needs a case
// there; parse_check refuses all but three.
enum class Opt {
    outdir,
    seconds,
    ext,
    prefix,
    random,
    no_m3u8,
    playlist,
    copy,
    ffmpeg,
    jobs,
    json,
    quiet,
    verbose,
    help,
    version
};

struct KnownOption
{
    Opt opt;
    char short_name; // 0 when it has none
    // Written without the leading dashes and compared whole against what follows "--".
    const char *long_name;
    const char *value; // what the help calls its value; nullptr for a flag
    // May hold '\n'; help_text puts each later row on its own line, indented to the option column.
    const char *help;
};

// --random's help names the length of the names it gives.
static_assert(random_name_length == 8, "say the new length in --random's help");

// The order here is the order the help lists the options in.
const KnownOption known_options[] = {
    {Opt::outdir,
     'o',
     "outdir",
     "目录",
     "输出目录（当前目录下的 out_slices）；\n"
     "几个视频时，每个视频切到其中以它的名字命名的目录里"},
    {Opt::seconds, 't', "seconds", "秒数", "每片时长（3）"},
    {Opt::ext, 'e', "ext", "扩展名", "切片的扩展名（ts）"},
    {Opt::prefix, 'p', "prefix", "前缀", "切片文件名的前缀（视频的文件名）；只能用于一个视频"},
    {Opt::random, 0, "random", nullptr, "切完后把每片改名为随机的 8 位字母和数字"},
    {Opt::no_m3u8, 0, "no-m3u8", nullptr, "不生成 m3u8 播放列表"},
    {Opt::playlist,
     'l',
     "playlist",
     "文件名",
     "m3u8 文件名（playlist.m3u8），不以 .m3u8 结尾时补上"},
    {Opt::copy,
     0,
     "copy",
     nullptr,
     "复制音视频流、不重新编码：快得多，但只能在原视频的\n"
     "关键帧处切开，切片可能更长；不加时为严格模式：\n"
     "重新编码为 H.264/AAC，每个切点都是关键帧"},
    {Opt::ffmpeg, 0, "ffmpeg", "路径", "用这个 ffmpeg（在 PATH 中和程序所在的目录中找）"},
    {Opt::jobs, 'j', "jobs", "数量", "同时切几个视频（1）"},
    {Opt::json, 0, "json", nullptr, "结束后在标准输出写一份 JSON 格式的结果"},
    {Opt::quiet, 'q', "quiet", nullptr, "只显示警告和错误"},
    {Opt::verbose, 'v', "verbose", nullptr, "也显示 ffmpeg 自己的输出"},
    {Opt::help, 'h', "help", nullptr, "显示这份说明"},
    {Opt::version, 0, "version", nullptr, "显示版本"},
};

// A linear search where long names must match exactly; a short name is compared only for entries
// that have one.
const KnownOption *find_option(const QString &name, bool is_long)
{
    for (const KnownOption &known : known_options) {
        if (is_long ? name == QLatin1String(known.long_name)
                    : (known.short_name && name == QLatin1Char(known.short_name)))
            return &known;
    }
    return nullptr;
}

// One option as written: what it is, and its value when it takes one.
struct Parsed
{
    const KnownOption *known = nullptr;
    // How the user named the option, "--name" or "-x", for use in messages.
    QString written;
    // Stays empty for a flag.
    QString value;
};

// Reads the option at args[i], and its value from the next argument when it is not attached;
// moves i past what it read. An error's message when it cannot.
std::variant<Parsed, QString> read_option(const QStringList &args, qsizetype &i)
{
    const QString &arg = args[i];
    Parsed p;
    std::optional<QString> attached;
    const bool is_long = arg.startsWith(QLatin1String("--"));
    QString name;
    if (is_long) {
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        // For "--seconds=5", eq is 9, so name is "seconds" and the attached value is "5"; with no
        // '=', mid(2, -1) takes the rest of the argument.
        name = arg.mid(2, eq < 0 ? -1 : eq - 2);
        if (eq >= 0)
            attached = arg.mid(eq + 1);
        p.written = QLatin1String("--") + name;
    } else {
        // Short options are not bundled: "-t5" is -t with the value "5", and "-qv" is -q with "v"
        // attached, which is refused below.
        name = arg.mid(1, 1);
        if (arg.size() > 2)
            attached = arg.mid(2);
        p.written = arg.left(2);
    }
    p.known = find_option(name, is_long);
    // A short option is reported with the whole argument as written, such as "-x5".
    if (!p.known)
        return QStringLiteral("未知的选项 %1。").arg(is_long ? p.written : arg);
    if (!p.known->value) {
        if (attached)
            return is_long ? QStringLiteral("选项 %1 不带值。").arg(p.written)
                           : QStringLiteral("未知的选项 %1。").arg(arg);
        ++i;
        return p;
    }
    // An attached value may be empty: "--prefix=" gives an empty prefix.
    if (attached) {
        p.value = *attached;
        ++i;
        return p;
    }
    if (i + 1 >= args.size())
        return QStringLiteral("选项 %1 后面要有一个%2。")
            .arg(p.written, QString::fromUtf8(p.known->value));
    // The next argument is taken even when it starts with '-', so "-o -x" makes "-x" the output
    // directory.
    p.value = args[i + 1];
    i += 2;
    return p;
}

bool is_option(const QString &arg)
{
    // A lone "-" is an operand, not an option.
    return arg.size() > 1 && arg.startsWith(QLatin1Char('-'));
}

// What ends the reading of the arguments before their end: help, the version or an error.
using Early = std::optional<Request>;

// Walks the arguments once: operands (and everything after "--") go to `on_operand`, each option
// read whole to `on_option`, which may end the walk early.
template<typename OnOperand, typename OnOption>
Early walk_arguments(const QStringList &args, OnOperand on_operand, OnOption on_option)
{
    bool options_end = false;
    // i advances by one for an operand or "--", and by however much read_option consumed for an
    // option.
    for (qsizetype i = 0; i < args.size();) {
        const QString &arg = args[i];
        if (options_end || !is_option(arg)) {
            on_operand(arg);
            ++i;
            continue;
        }
        if (arg == QLatin1String("--")) {
            options_end = true;
            ++i;
            continue;
        }
        const auto read = read_option(args, i);
        // The first bad option ends the walk, even though operands read before it have already
        // been passed on.
        if (const QString *error = std::get_if<QString>(&read))
            return UsageError{*error};
        if (Early early = on_option(std::get<Parsed>(read)))
            return early;
    }
    return std::nullopt;
}

Request parse_check(const QStringList &args)
{
    CheckRequest r;
    QStringList paths;
    const auto operand = [&](const QString &arg) { paths << arg; };
    // check takes only help, json and seconds; --version, like every other option, is a usage
    // error here.
    const Early early = walk_arguments(args, operand, [&](const Parsed &p) -> Early {
        switch (p.known->opt) {
        case Opt::help:
            return Info::help;
        case Opt::json:
            r.json = true;
            break;
        case Opt::seconds:
            r.seconds = p.value;
            break;
        default:
            return UsageError{QStringLiteral("check 不用选项 %1。").arg(p.written)};
        }
        return std::nullopt;
    });
    if (early)
        return *early;
    // Exactly one operand is required.
    if (paths.size() != 1)
        return UsageError{paths.isEmpty() ? QStringLiteral("check 要检查哪个播放列表或目录？")
                                          : QStringLiteral("check 一次只检查一个播放列表或目录。")};
    r.path = paths.front();
    return r;
}

QString option_column(const KnownOption &known)
{
    // Six characters either way, so the long names line up whether or not an option has a short
    // name: "  -t, " or six spaces.
    QString text = known.short_name ? QStringLiteral("  -%1, ").arg(QLatin1Char(known.short_name))
                                    : QStringLiteral("      ");
    text += QLatin1String("--") + QLatin1String(known.long_name);
    if (known.value)
        text += QLatin1Char(' ') + QString::fromUtf8(known.value);
    return text;
}

} // namespace

Request parse_arguments(const QStringList &args)
{
    // "check" counts only as the first argument; anywhere else it is taken as a video name.
    if (!args.isEmpty() && args.front() == QLatin1String("check"))
        return parse_check(args.mid(1));
    SliceRequest r;
    bool quiet = false;
    bool verbose = false;
    const auto operand = [&](const QString &arg) { r.videos << arg; };
    const Early early = walk_arguments(args, operand, [&](const Parsed &p) -> Early {
        switch (p.known->opt) {
        case Opt::outdir:
            r.outdir = p.value;
            break;
        case Opt::seconds:
            r.seconds = p.value;
            break;
        case Opt::ext:
            r.ext = p.value;
            break;
        case Opt::prefix:
            r.prefix = p.value;
            break;
        case Opt::random:
            r.random = true;
            break;
        case Opt::no_m3u8:
            r.make_m3u8 = false;
            break;
        case Opt::playlist:
            r.playlist = p.value;
            break;
        case Opt::copy:
            r.strict = false;
            break;
        case Opt::ffmpeg:
            r.ffmpeg = p.value;
            break;
        case Opt::jobs: {
            bool ok = false;
            // toInt fails on "2.5" or an empty value; "0" parses but is below 1, so both are
            // refused.
            r.jobs = p.value.toInt(&ok);
            if (!ok || r.jobs < 1)
                return UsageError{
                    QStringLiteral("%1 要的是同时切几个视频，一个不小于 1 的整数，而不是“%2”。")
                        .arg(p.written, p.value)};
            break;
        }
        case Opt::json:
            r.json = true;
            break;
        case Opt::quiet:
            quiet = true;
            break;
        case Opt::verbose:
            verbose = true;
            break;
        case Opt::help:
            return Info::help;
        case Opt::version:
            return Info::version;
        }
        return std::nullopt;
    });
    if (early)
        return *early;
    // Checked after the walk, so the message is the same whichever flag came first.
    if (quiet && verbose)
        return UsageError{QStringLiteral("-q/--quiet 和 -v/--verbose 只能选一个。")};
    // With neither flag the verbosity is normal.
    r.verbosity = quiet ? Verbosity::quiet : verbose ? Verbosity::verbose : Verbosity::normal;
    if (r.videos.isEmpty())
        return UsageError{form_messages::input_missing()};
    // --playlist "" is the default too.
    if (r.playlist.isEmpty())
        r.playlist = FormValues().playlist_name;
    return r;
}

bool asks_for_json(const QStringList &args)
{
    // Arguments after "--" are operands, and only an exact "--json" counts; "--json=1" does not.
    for (const QString &arg : args) {
        if (arg == QLatin1String("--"))
            return false;
        if (arg == QLatin1String("--json"))
            return true;
    }
    return false;
}

QString help_text()
{
    QStringList out{
        QStringLiteral("用法：simple_slicer_cli [选项] 视频文件..."),
        QStringLiteral("      simple_slicer_cli check 播放列表或目录 [-t 秒数] [--json]"),
        QString(),
        QStringLiteral(
            "用 ffmpeg 把视频切成一段接一段、时长相同的切片，可同时写出 HLS 点播播放列表"),
        QStringLiteral("（m3u8）。与“视频切片工具”的窗口做的是同一件事：同样的检查，同样的 ffmpeg"),
        QStringLiteral("命令，同样安全的输出。"),
        QString(),
        QStringLiteral("选项（括号里是默认值，与窗口的相同）："),
    };
    // Measured in display columns because the value names are CJK text taking two columns per
    // character: "  -l, --playlist 文件名" is 23 columns, the widest, so column becomes 25.
    int column = 0;
    for (const KnownOption &known : known_options)
        column = std::max(column, display_width(option_column(known)));
    column += 2;
    for (const KnownOption &known : known_options) {
        const QString left = option_column(known);
        const QStringList rows = QString::fromUtf8(known.help).split(QLatin1Char('\n'));
        // The padding is the column minus the display width rather than the string length, so the
        // help texts line up after CJK value names.
        out << left + QString(column - display_width(left), QLatin1Char(' ')) + rows.front();
        for (const QString &row : rows.mid(1))
            out << QString(column, QLatin1Char(' ')) + row;
    }
    out << QString() << QStringLiteral("check：检查已有的 HLS 点播")
        << QStringLiteral(
               "  给出一个 m3u8 播放列表，或一个目录：目录中有一个 m3u8 时检查它，没有时")
        << QStringLiteral(
               "  检查目录中的 .ts 切片（按文件名的顺序）。-t 给出切片应有的时长；不给时用")
        << QStringLiteral("  播放列表的 #EXT-X-TARGETDURATION，没有播放列表时用切片时长的中位数。")
        << QString()
        << QStringLiteral(
               "执行的命令、完成、检查、警告和失败都写到标准错误；标准输出只有 --json 的结果。")
        << QString() << QStringLiteral("退出码：")
        << QStringLiteral("  0    全部成功（可以有警告）")
        << QStringLiteral("  1    有任务失败；check：有警告；--json 的结果没能写到标准输出")
        << QStringLiteral("  2    用法或设置有误，什么都没有开始；check：没有能读的切片")
        << QStringLiteral("  129  终端关闭（SIGHUP），正在切的都已停止")
        << QStringLiteral("  130  被 Ctrl+C（SIGINT）打断，正在切的都已停止")
        << QStringLiteral(
               "  143  被 SIGTERM（Windows 上是 Ctrl+Break 或关闭控制台）结束，正在切的都已停止")
        << QStringLiteral("  信号来时每个任务都已放好切片的，退出码照常是 0 或 1。") << QString()
        << QStringLiteral("用了 --json 时每次运行都写出一份结果，被拒绝的也一样（带 \"error\"）。");
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString version_text()
{
    // SLICER_VERSION must expand to a string literal, since it is joined to the literals beside it
    // at compile time.
    return QStringLiteral("simple_slicer_cli（视频切片工具）" SLICER_VERSION "\n");
}

QStringList expand_wildcards(const QStringList &args)
{
    QStringList out;
    for (const QString &arg : args) {
        // '/' separators let fileName and the folder split work on Windows paths written with
        // backslashes.
        const QString path = QDir::fromNativeSeparators(arg);
        const QFileInfo info(path);
        const QString name = info.fileName();
        const bool pattern = name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
        // An existing file whose name contains '*' or '?' is taken literally.
        if (!pattern || info.exists()) {
            out << arg;
            continue;
        }
        // The folder keeps its trailing separator, so folder + match is a path; with no folder the
        // current directory is searched and the matches are given bare.
        const QString folder = path.left(path.size() - name.size());
        const QStringList found = QDir(folder.isEmpty() ? QStringLiteral(".") : folder)
                                      .entryList({name}, QDir::Files | QDir::Readable, QDir::Name);
        if (found.isEmpty()) {
            out << arg;
            continue;
        }
        for (const QString &match : found)
            out << QDir::toNativeSeparators(folder + match);
    }
    return out;
}

} // namespace slicer::cli
