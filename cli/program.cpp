#include "cli/program.h"

#include "cli/batch.h"
#include "cli/check_command.h"
#include "cli/cli_texts.h"
#include "cli/console.h"
#include "cli/json_report.h"
#include "program/end_signals.h"

#include <QCoreApplication>

#ifndef Q_OS_WIN
#include <csignal>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace slicer::cli {

namespace {

QString usage_hint()
{
    return QStringLiteral("用法：simple_slicer_cli [选项] 视频文件...\n"
                          "      simple_slicer_cli check 播放列表或目录 [--json]\n"
                          "详细的说明：simple_slicer_cli --help");
}

int refused(Console &console, const QStringList &args, const QString &message)
{
    console.say(cli_texts::error_line(message) + QLatin1Char('\n') + usage_hint());
    if (!asks_for_json(args))
        return 2;
    const bool check = !args.isEmpty() && args.front() == QLatin1String("check");
    return write_document(console, usage_error_document(check, message), 2);
}

int slice(const SliceRequest &request, Console &console)
{
    Batch batch(request, console);
    if (!batch.prepare())
        return request.json ? write_document(console, batch.document(), 2) : 2;
    // From here on a request to end is a Stop of every running job; a second one ends the
    // program at once.
    EndSignals asked;
    QObject::connect(&asked, &EndSignals::requested, &batch, &Batch::stop);
    QObject::connect(&batch, &Batch::finished, qApp, &QCoreApplication::quit);
    batch.start();
    QCoreApplication::exec();
    // How the run ended is settled here: a signal from now on changes nothing of it.
    int code = batch.exit_code();
    if (request.json)
        code = write_document(console, batch.document(), code);
    // Every job has ended and put its files away, and the document is out; a closed console
    // may take the program now.
    asked.ended();
    return code;
}

} // namespace

int run(const QStringList &args, const QList<qsizetype> &not_carried)
{
#ifdef __GLIBC__
    // The check after each job reads every segment into buffers of a few hundred KiB and frees
    // them again. glibc would give that memory back to the system each time and fault it in
    // anew, which over a job's segments costs more than the reading itself.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
#ifndef Q_OS_WIN
    // A reader that goes away (a pager closed early) costs it its messages, not its jobs. A
    // handler rather than SIG_IGN, which ffmpeg would inherit.
    std::signal(SIGPIPE, [](int) {});
#endif
    Console console;
    if (!not_carried.isEmpty())
        return refused(console,
                       args,
                       QStringLiteral("第 %1 个参数（%2）不是 UTF-8 编码的文本，程序无法原样读出"
                                      "这样的文件名。请先把文件改名后再试。")
                           .arg(not_carried.front() + 1)
                           .arg(args.value(not_carried.front())));
    Request request = parse_arguments(args);
    if (const auto *error = std::get_if<UsageError>(&request))
        return refused(console, args, error->message);
    if (const auto *info = std::get_if<Info>(&request))
        return write_document(console, *info == Info::help ? help_text() : version_text(), 0);
    if (const auto *check = std::get_if<CheckRequest>(&request))
        return run_check(*check, console);
    SliceRequest &slicing = std::get<SliceRequest>(request);
#ifdef Q_OS_WIN
    slicing.videos = expand_wildcards(slicing.videos);
#endif
    return slice(slicing, console);
}

} // namespace slicer::cli
