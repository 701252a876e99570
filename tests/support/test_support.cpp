/*
 * Helpers for the tests. They build fake programs from the fake child and a steps file, find and
 * run the real ffmpeg and ffprobe, check which ffmpeg features exist, inspect processes, make
 * links, and make scoped changes to the environment, a tmpfs mount and the system's folder-open
 * command. Paths to the fake child, the job host and the tools come from the build as the macros
 * FAKE_CHILD, JOB_HOST, TEST_FFMPEG and TEST_FFPROBE; an empty tool macro falls back to a PATH
 * search. ffmpeg is asked each feature question once, and the answer is cached for the rest of the
 * process. ScopedEnv, TmpfsMount and FakeFolderOpener undo their change in the destructor, so each
 * change lasts as long as the object.
 */
#include "test_support.h"

#include <QHash>
#include <QStandardPaths>

#include <chrono>
#include <thread>

#ifdef Q_OS_WIN
#include "slicing/files/windows_api.h"

#include <tlhelp32.h>
#else
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace test_support {

namespace {

// An empty given string means a search of PATH for name. findExecutable returns empty when nothing
// is found, and that stays empty after toNativeSeparators.
QString tool_for_tests(const char *given, const char *name)
{
    const QString path = *given ? QString::fromUtf8(given)
                                : QStandardPaths::findExecutable(QString::fromLatin1(name));
    return QDir::toNativeSeparators(path);
}

#ifdef Q_OS_WIN
// Under the current user's hive. It holds a copy of the folder open verb while FakeFolderOpener
// replaces the verb, and its existence marks that a backup was taken.
constexpr const wchar_t *backup_key = L"Software\\SimpleSlicerTests\\FolderOpen";

// Opens Folder\shell\open under HKEY_CLASSES_ROOT with full access, creating it if absent; both
// callers close the returned key.
HKEY open_verb()
{
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CLASSES_ROOT,
                    L"Folder\\shell\\open",
                    0,
                    nullptr,
                    0,
                    KEY_ALL_ACCESS,
                    nullptr,
                    &key,
                    nullptr);
    return key;
}
#endif

} // namespace

QString fake_child()
{
    // QStringLiteral needs a literal, so FAKE_CHILD and JOB_HOST must be string literals given by
    // the build.
    return QStringLiteral(FAKE_CHILD);
}

QString job_host()
{
    return QStringLiteral(JOB_HOST);
}

// ffmpeg becomes ffmpeg.exe on Windows and stays ffmpeg elsewhere; fake_program and the tests
// build expected names with it.
QString executable_name(const QString &name)
{
#ifdef Q_OS_WIN
    return name + QLatin1String(".exe");
#else
    return name;
#endif
}

// Copies the fake child under the platform's program name and writes the steps beside it as
// NAME.steps, which the child finds from its own path with .exe dropped. For example,
// dir/ffmpeg.exe reads dir/ffmpeg.steps.
QString fake_program(const QString &dir, const QString &name, const QStringList &steps)
{
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(executable_name(name));
    // QFile::copy does not overwrite, so an earlier copy of the same name is removed first.
    QFile::remove(path);
    if (!QFile::copy(fake_child(), path))
        return {};
    // Owner execute is added so the copy can be started on POSIX.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    // Opening write-only truncates, so the steps of an earlier call are replaced; each step goes
    // out as one UTF-8 line.
    QFile list(QDir(dir).filePath(name + QLatin1String(".steps")));
    if (!list.open(QIODevice::WriteOnly))
        return {};
    for (const QString &step : steps)
        list.write(step.toUtf8() + '\n');
    return QDir::toNativeSeparators(path);
}

QString ffmpeg_program()
{
    return tool_for_tests(TEST_FFMPEG, "ffmpeg");
}

QString ffprobe_program()
{
    return tool_for_tests(TEST_FFPROBE, "ffprobe");
}

// Creates any missing parent folders, including those inside name. Returns the path as built, not
// in native form, or an empty string if the file cannot be opened.
QString
write_file(const QString &dir, const QString &name, const QByteArray &content, bool executable)
{
    const QString path = QDir(dir).filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(content);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return path;
}

// A missing or unreadable file gives an empty string, the same as an empty file.
QString read_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// Hidden and system entries are listed too, sorted by name, so a test sees every file a job left
// behind.
QStringList names_in(const QString &dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Arguments for run_ffmpeg that copy every stream of upright into rotated unchanged and give the
// first video stream rotate=90 metadata.
QStringList rotated_copy(const QString &upright, const QString &rotated)
{
    return {QStringLiteral("-i"),
            upright,
            QStringLiteral("-map"),
            QStringLiteral("0"),
            QStringLiteral("-c"),
            QStringLiteral("copy"),
            QStringLiteral("-metadata:s:v:0"),
            QStringLiteral("rotate=90"),
            rotated};
}

// -v error and -y keep the output to errors and overwrite existing files. The result is true only
// for a normal exit with status 0 within patience_ms, so a crash, a timeout or a failed start
// gives false.
bool run_ffmpeg(const QString &cwd, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(cwd);
    p.start(ffmpeg_program(), QStringList{"-v", "error", "-y"} + args);
    return p.waitForFinished(patience_ms) && p.exitStatus() == QProcess::NormalExit
           && p.exitCode() == 0;
}

// For example, seconds 2, keyint 25 and size 320x240 give 50 frames at 25 frames a second, with a
// keyframe each second, plus a 440 Hz tone. -shortest ends the file with the shorter stream.
bool make_clip(const QString &path, double seconds, int keyint, const QString &size)
{
    // An empty cwd makes the process inherit the test's own working directory.
    return run_ffmpeg({},
                      {QStringLiteral("-f"),
                       QStringLiteral("lavfi"),
                       QStringLiteral("-i"),
                       QStringLiteral("testsrc=size=%1:rate=25:duration=%2").arg(size).arg(seconds),
                       QStringLiteral("-f"),
                       QStringLiteral("lavfi"),
                       QStringLiteral("-i"),
                       QStringLiteral("sine=frequency=440:duration=%1").arg(seconds),
                       QStringLiteral("-c:v"),
                       QStringLiteral("libx264"),
                       QStringLiteral("-preset"),
                       QStringLiteral("ultrafast"),
                       // What cameras and the web use; from the test source's RGB, libx264 would
                       // pick 4:4:4, which the output check warns about.
                       QStringLiteral("-pix_fmt"),
                       QStringLiteral("yuv420p"),
                       QStringLiteral("-g"),
                       QString::number(keyint),
                       QStringLiteral("-c:a"),
                       QStringLiteral("aac"),
                       QStringLiteral("-shortest"),
                       path});
}

// With -re, the endless source is read in real time, so the job never ends on its own. A keyframe
// every 25 frames at rate 25 lets each segment be about one second, giving clip_00000.ts,
// clip_00001.ts and so on until stopped.
slicer::JobParams endless_job(const QString &outdir)
{
    slicer::JobParams job;
    job.cmd = QStringList{ffmpeg_program(),
                          QStringLiteral("-y"),
                          QStringLiteral("-re"),
                          QStringLiteral("-f"),
                          QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("testsrc=size=320x240:rate=25"),
                          QStringLiteral("-c:v"),
                          QStringLiteral("libx264"),
                          QStringLiteral("-g"),
                          QStringLiteral("25"),
                          QStringLiteral("-f"),
                          QStringLiteral("segment"),
                          QStringLiteral("-segment_time"),
                          QStringLiteral("1.0"),
                          QStringLiteral("clip_%05d.ts")};
    job.outdir = outdir;
    job.names = slicer::output_names(
        QStringLiteral("clip"), QStringLiteral("ts"), QStringLiteral("playlist.m3u8"));
    return job;
}

// Drains the job's log every 20 ms until the collected text contains needle or timeout_ms has
// passed. It returns everything taken, so a caller can report what came when the needle never did.
QString log_until(slicer::JobShared &shared, const QString &needle, int timeout_ms)
{
    QStringList seen;
    QElapsedTimer timer;
    timer.start();
    // The needle is searched in the joined text, so a needle that spans lines, with its line feed,
    // also matches.
    while (timer.elapsed() < timeout_ms && !seen.join(QLatin1Char('\n')).contains(needle)) {
        seen += shared.log_queue.take_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen.join(QLatin1Char('\n'));
}

namespace {

// What `ffmpeg -h what` says, asked once.
const QString &ffmpeg_help(const QString &what)
{
    // A function static cache: each distinct what starts ffmpeg only once per process, even when
    // the answer was empty.
    static QHash<QString, QString> help;
    if (!help.contains(what)) {
        QProcess p;
        p.start(ffmpeg_program(), {QStringLiteral("-hide_banner"), QStringLiteral("-h"), what});
        // The wait's result is not checked; whatever standard output arrived is cached.
        p.waitForFinished(patience_ms);
        help.insert(what, QString::fromUtf8(p.readAllStandardOutput()));
    }
    return help[what];
}

// An encoder counts when the help names it as "Encoder NAME " followed by a space. A requested
// pixel format must also be a space-separated word on the "Supported pixel formats:" line.
bool ffmpeg_can_encode(const QString &encoder, const QString &pix_fmt)
{
    const QString &text = ffmpeg_help("encoder=" + encoder);
    if (!text.contains("Encoder " + encoder + " "))
        return false;
    if (pix_fmt.isEmpty())
        return true;
    const qsizetype at = text.indexOf(QLatin1String("Supported pixel formats:"));
    return at >= 0
           && text.mid(at, text.indexOf(QLatin1Char('\n'), at) - at)
                  .split(QLatin1Char(' '))
                  .contains(pix_fmt);
}

// The line feed after the name keeps a filter whose name only begins with filter from counting.
bool ffmpeg_has_filter(const QString &filter)
{
    return ffmpeg_help("filter=" + filter).contains("Filter " + filter + "\n");
}

bool ffmpeg_has_muxer(const QString &muxer)
{
    return ffmpeg_help("muxer=" + muxer).contains("Muxer " + muxer + " ");
}

// The list is built once per process from every trimmed line before the one starting with
// "Output:". Heading lines are included too, so only exact names match.
bool ffmpeg_has_input_protocol(const QString &protocol)
{
    static const QStringList inputs = [] {
        QProcess p;
        p.start(ffmpeg_program(), {QStringLiteral("-hide_banner"), QStringLiteral("-protocols")});
        p.waitForFinished(patience_ms);
        const QString text = QString::fromUtf8(p.readAllStandardOutput());
        QStringList names;
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Output:")))
                break;
            names << line.trimmed();
        }
        return names;
    }();
    return inputs.contains(protocol);
}

} // namespace

// Takes space-separated needs such as "filter:scale muxer:hls libx264:yuv420p" and returns the
// first that ffmpeg lacks, or an empty string when all are there. A kind other than filter, muxer
// or protocol is taken as an encoder, with an optional pixel format after the colon;
// parts.value(1) is empty when there is no colon.
QString ffmpeg_lacks(const QString &needs)
{
    for (const QString &need : needs.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = need.split(QLatin1Char(':'));
        const QString &what = parts[0];
        const bool has = what == QLatin1String("filter")  ? ffmpeg_has_filter(parts.value(1))
                         : what == QLatin1String("muxer") ? ffmpeg_has_muxer(parts.value(1))
                         : what == QLatin1String("protocol")
                             ? ffmpeg_has_input_protocol(parts.value(1))
                             : ffmpeg_can_encode(what, parts.value(1));
        if (!has)
            return need;
    }
    return {};
}

// Output is returned even after a timeout or failure. CR LF becomes LF so the same comparisons
// hold on Windows.
QString ffprobe(const QStringList &args)
{
    QProcess p;
    p.start(ffprobe_program(), args);
    p.waitForFinished(patience_ms);
    return QString::fromUtf8(p.readAllStandardOutput()).replace(QLatin1String("\r\n"), "\n");
}

// On POSIX, kill with signal 0 only tests whether the pid exists, so a zombie that has not been
// reaped still reads as not gone.
bool process_gone(qint64 pid)
{
#ifdef Q_OS_WIN
    // Without a handle, because the pid is unknown or cannot be opened, the process counts as
    // gone.
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!h)
        return true;
    // A handle open elsewhere keeps an ended process's entry; what counts is that it ended.
    const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
#else
    return ::kill(pid_t(pid), 0) != 0;
#endif
}

// Collects processes whose parent is parent and whose program name starts with name,
// case-insensitively on Windows. Ended processes are left out: on Windows through process_gone, on
// Linux by skipping zombies. An empty name matches every child.
QList<qint64> running_children_of(qint64 parent, const QString &name)
{
    QList<qint64> found;
#ifdef Q_OS_WIN
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == DWORD(parent) && !process_gone(entry.th32ProcessID)
            && QString::fromWCharArray(entry.szExeFile).startsWith(name, Qt::CaseInsensitive))
            found.append(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
#else
    const QString me = QString::number(parent);
    // Entries with no stat file fail to open and are skipped.
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold anything, so read after its end.
        const QByteArray line = stat.readAll();
        // For example, in "123 (my prog) S 45 ...", the text after the last ')' and its space
        // gives fields[0] the state S and fields[1] the parent id 45.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // A zombie has ended; it only waits to be reaped.
        const QString program
            = QString::fromUtf8(line.mid(line.indexOf('(') + 1)).section(QLatin1Char(')'), 0, 0);
        if (fields.size() > 1 && fields[1] == me.toLatin1() && fields[0] != "Z"
            && program.startsWith(name))
            found.append(pid.toLongLong());
    }
#endif
    return found;
}

QList<qint64> running_children()
{
#ifdef Q_OS_WIN
    return running_children_of(GetCurrentProcessId());
#else
    return running_children_of(::getpid());
#endif
}

// The final check follows the link, so a link whose target is missing counts as failure.
bool make_symlink(const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    const DWORD unprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    const QString native_link = QDir::toNativeSeparators(link);
    const QString native_target = QDir::toNativeSeparators(target);
    if (!CreateSymbolicLinkW(reinterpret_cast<const wchar_t *>(native_link.utf16()),
                             reinterpret_cast<const wchar_t *>(native_target.utf16()),
                             unprivileged))
        return false;
#else
    if (!QFile::link(target, link))
        return false;
#endif
    return QFileInfo(link).isSymLink() && QFileInfo(link).exists();
}

// Asks ffprobe for the container duration in seconds as a bare number, with extra options before
// the input. Output that is empty or not a number reads as 0.
double playlist_duration(const QString &path_or_url, const QStringList &extra)
{
    return ffprobe(QStringList{"-v", "error"} + extra
                   + QStringList{"-show_entries",
                                 "format=duration",
                                 "-of",
                                 "csv=p=0",
                                 QDir::toNativeSeparators(path_or_url)})
        .trimmed()
        .toDouble();
}

qint64 own_pid()
{
#ifdef Q_OS_WIN
    return GetCurrentProcessId();
#else
    return ::getpid();
#endif
}

// A hard link needs both paths on one file system; the result only says whether the system call
// succeeded.
bool make_hard_link(const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    return CreateHardLinkW(
        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(link).utf16()),
        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(target).utf16()),
        nullptr);
#else
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
#endif
}

// The old state is recorded before setting, so the destructor can tell an unset variable from an
// empty one and restore either.
ScopedEnv::ScopedEnv(const char *name, const QByteArray &value)
    : m_name(name)
    , m_had(qEnvironmentVariableIsSet(name))
    , m_old(qgetenv(name))
{
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        qputenv(m_name, m_old);
    else
        qunsetenv(m_name);
}

#ifdef Q_OS_LINUX
// Only root may mount. For other users the folder is made but nothing is mounted, and the
// destructor unmounts only when m_mounted records a successful mount. The size is in bytes, so
// 1048576 gives a 1 MiB file system.
TmpfsMount::TmpfsMount(const QString &path, qint64 bytes)
    : m_path(path)
{
    QDir().mkpath(path);
    if (::geteuid() != 0)
        return;
    m_mounted = QProcess::execute(QStringLiteral("mount"),
                                  {QStringLiteral("-t"),
                                   QStringLiteral("tmpfs"),
                                   QStringLiteral("-o"),
                                   QStringLiteral("size=%1").arg(bytes),
                                   QStringLiteral("tmpfs"),
                                   path})
                == 0;
}

TmpfsMount::~TmpfsMount()
{
    // -l detaches lazily, so a file still open inside does not make the unmount fail.
    if (m_mounted)
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_path});
}

// Writes 4 KiB blocks until one is short, then single bytes until none fits, leaving the file
// system with no space. Unbuffered writes make each failure show at the write that caused it.
void TmpfsMount::fill() const
{
    QFile f(QDir(m_path).filePath(QStringLiteral("filler")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return;
    const QByteArray block(4096, 'f');
    while (f.write(block) == block.size()) {
    }
    // The last partial block.
    while (f.write(block.constData(), 1) == 1) {
    }
}

#endif

// With an empty record, opening a folder runs no program: on Windows the command names a file that
// does not exist, and elsewhere PATH holds no xdg-open. Otherwise a fake program writes its
// arguments to record. On Windows this changes the system's folder open command and keeps a backup
// under the current user's key; elsewhere only PATH changes.
FakeFolderOpener::FakeFolderOpener(const QString &dir, const QString &record)
{
    QDir().mkpath(dir);
#ifdef Q_OS_WIN
    const QString program = record.isEmpty()
                                ? QDir::toNativeSeparators(QDir(dir).filePath("no-opener.exe"))
                                : fake_program(dir,
                                               QStringLiteral("folder-opener"),
                                               {QStringLiteral("args"), record});
    HKEY verb = open_verb();
    HKEY backup = nullptr;
    // A backup left by a test that died is the original; keep it.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, backup_key, 0, KEY_READ, &backup) == ERROR_SUCCESS) {
        RegCloseKey(backup);
    } else if (RegCreateKeyExW(HKEY_CURRENT_USER,
                               backup_key,
                               0,
                               nullptr,
                               0,
                               KEY_ALL_ACCESS,
                               nullptr,
                               &backup,
                               nullptr)
               == ERROR_SUCCESS) {
        RegCopyTreeW(verb, nullptr, backup);
        RegCloseKey(backup);
    }
    // The verb is emptied before the command subkey is written, so none of its former values or
    // subkeys stay in effect.
    RegDeleteTreeW(verb, nullptr);
    HKEY command = nullptr;
    if (RegCreateKeyExW(verb, L"command", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &command, nullptr)
        == ERROR_SUCCESS) {
        // Gives "PROGRAM" "%1"; the shell puts the folder being opened in place of %1.
        const QString line = QStringLiteral("\"%1\" \"%2\"").arg(program, QStringLiteral("%1"));
        RegSetValueExW(command,
                       nullptr,
                       0,
                       REG_SZ,
                       reinterpret_cast<const BYTE *>(line.utf16()),
                       DWORD((line.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(command);
    }
    RegCloseKey(verb);
#else
    // Emplaced into a member so the changed PATH lasts as long as this object and is restored when
    // it is destroyed.
    m_path.emplace("PATH", dir.toLocal8Bit());
    if (!record.isEmpty())
        fake_program(dir, QStringLiteral("xdg-open"), {QStringLiteral("args"), record});
#endif
}

// Restores only when a backup exists: the verb is emptied, the saved tree is copied back, and the
// backup is removed so the next FakeFolderOpener takes a fresh one.
FakeFolderOpener::~FakeFolderOpener()
{
#ifdef Q_OS_WIN
    HKEY verb = open_verb();
    HKEY backup = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, backup_key, 0, KEY_READ, &backup) == ERROR_SUCCESS) {
        RegDeleteTreeW(verb, nullptr);
        RegCopyTreeW(backup, nullptr, verb);
        RegCloseKey(backup);
        RegDeleteTreeW(HKEY_CURRENT_USER, backup_key);
    }
    RegCloseKey(verb);
#endif
}

} // namespace test_support
