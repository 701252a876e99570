#pragma once

#include "slicing/job/job_preparation.h"
#include "slicing/job/job_runner.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <optional>

// What the tests share: stand-in programs, the real tools, clips, files and processes. Built once,
// as a library every test links.
namespace test_support {

// How long a test waits for anything that is bound to happen: as long as CTest lets the program
// run. A busy machine of two cores can make a second into a minute, so a wait of a test's own
// would fail a run that is only slow; one that never ends is CTest's to stop.
constexpr int patience_ms = 3'600'000;

// How long to wait for what would otherwise block for ever once the code under test is wrong (a
// read of a FIFO with no writer, an endless child that was not ended): far past what the
// busiest machine takes when it is right, short enough to fail the test instead of hanging it.
constexpr std::chrono::seconds stuck_after{60};

// The stand-in child program, for faults a real ffmpeg cannot show.
QString fake_child();

// The program a test kills the way a program dies, around one real job.
QString job_host();

// The name an executable called `name` has on disk here: Windows finds programs by extension.
QString executable_name(const QString &name);

// Makes a program called `name` in `dir` that runs the stand-in child's `steps` whatever it is
// started with: a copy of fake_child with its steps in a file beside it. Returns the program's
// path in native form, as the program itself would show a path it found.
QString fake_program(const QString &dir, const QString &name, const QStringList &steps);

// The real ffmpeg and ffprobe the tests run: the ones the build names (found when it was
// configured, or the SDK's ffmpeg.exe and ffprobe.exe in a Windows build), else the first on
// PATH. Absolute, native separators; independent of PATH changes a test makes.
QString ffmpeg_program();
QString ffprobe_program();

// Writes a small executable script (or any file) into `dir`.
QString write_file(const QString &dir,
                   const QString &name,
                   const QByteArray &content,
                   bool executable = false);

QString read_file(const QString &path);

// Of `needs` ("libx264", "libx264:yuv420p10le" for an encoder that takes a pixel format,
// "filter:select", "muxer:ipod", "protocol:concat" for an input protocol; space-separated), the
// first the real ffmpeg lacks, or nothing when it has them
// all: the Windows SDK's ffmpeg.exe has no encoders but libx264 and aac, and few filters.
QString ffmpeg_lacks(const QString &needs);

// Every name in `dir`, hidden and system ones too, but for . and .., in name order.
QStringList names_in(const QString &dir);

// What ffmpeg is given to copy `upright` to `rotated` with a 90° rotation. ffmpeg 5.1 has no
// -display_rotation; the MP4 muxer writes the rotate tag as a display matrix, which is what a
// phone writes, when the video is copied.
QStringList rotated_copy(const QString &upright, const QString &rotated);

// Runs the real ffmpeg quietly in `cwd` (empty: this process's folder), overwriting what it
// writes; true when it ended with status 0.
bool run_ffmpeg(const QString &cwd, const QStringList &args);

// Generates a short clip with ffmpeg's own test sources: 25 fps 4:2:0 video with a tone.
bool make_clip(const QString &path,
               double seconds = 4.0,
               int keyint = 25,
               const QString &size = QStringLiteral("160x120"));

// A job whose ffmpeg encodes an endless test source in real time into one-second segments, with
// a keyframe every second: only a stop ends it.
slicer::JobParams endless_job(const QString &outdir);

// Takes a running job's log lines until one contains `needle` or `timeout_ms` has passed, and
// returns all of them, joined by line feeds.
QString log_until(slicer::JobShared &shared, const QString &needle, int timeout_ms);

// Runs ffprobe and returns its standard output, lines ended by LF: ffprobe.exe writes CR LF,
// which would leave a lone CR where ffprobe prints an empty line.
QString ffprobe(const QStringList &args);

// How long a playlist (or any input ffprobe reads) plays, in seconds, as ffprobe says; `extra`
// goes before the input.
double playlist_duration(const QString &path_or_url, const QStringList &extra = {});

// Sets an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

#ifdef Q_OS_LINUX
// A small tmpfs for the duration of a test, to see what a full disk does. Mounting needs root;
// without it mounted() is false and the test skips.
class TmpfsMount
{
public:
    TmpfsMount(const QString &path, qint64 bytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;
    bool mounted() const { return m_mounted; }
    const QString &path() const { return m_path; }
    // Takes every byte that is left, in a file named "filler".
    void fill() const;

private:
    QString m_path;
    bool m_mounted = false;
};
#endif

// Whether the process with this id has ended (or never was).
bool process_gone(qint64 pid);

// The ids of a process's children that are still running; only those whose program's name
// begins with `name` when one is given.
QList<qint64> running_children_of(qint64 parent, const QString &name = {});

// The ids of this process's children that are still running.
QList<qint64> running_children();

// This process's id.
qint64 own_pid();

// Makes `link` a symbolic link to `target`; false where the system cannot make one (wine
// reports success for CreateSymbolicLinkW and makes nothing). QFile::link would make a .lnk
// shortcut on Windows, which no program can be started through.
bool make_symlink(const QString &target, const QString &link);

// Makes `link` a second name of the file `target`.
bool make_hard_link(const QString &target, const QString &link);

// Stands in, for one scope, for the program that shows a folder to the user, and writes the
// folder it was asked to show into `record`. With an empty `record` the opener cannot start.
// POSIX: an xdg-open on a PATH of just `dir`. Windows: the shell's command for folders, which
// ShellExecute runs; wine reads it from HKEY_CLASSES_ROOT only, and its default DDE step would
// fail after the command, so the whole verb is set aside and put back afterwards.
class FakeFolderOpener
{
public:
    FakeFolderOpener(const QString &dir, const QString &record);
    ~FakeFolderOpener();
    FakeFolderOpener(const FakeFolderOpener &) = delete;
    FakeFolderOpener &operator=(const FakeFolderOpener &) = delete;

private:
    std::optional<ScopedEnv> m_path;
};

} // namespace test_support
