#pragma once

// What every benchmark needs, the window's and the command line's alike: Qt Core only.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

#ifdef Q_OS_LINUX
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

#ifdef Q_OS_LINUX
// User and system time this process has used so far: what the tool itself costs, apart from
// ffmpeg, and far steadier than wall time on a shared machine.
inline double own_cpu_s()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The same for the children this process has waited for: ffmpeg's own cost.
inline double children_cpu_s()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
#endif

// A child that reads nothing and whose output costs nothing to take: ffmpeg as measured, alone.
inline void quiet(QProcess &p)
{
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
}

// A 30 fps H.264/AAC clip of ffmpeg's test sources with a keyframe every `keyint` frames, at
// `bitrate` when one is given (the test pattern alone compresses far better than any camera's
// picture), without the tone when `audio` is off. The container follows the file's extension.
inline bool make_clip(const QString &path,
                      double seconds,
                      const QString &size,
                      int keyint,
                      const QString &bitrate = {},
                      bool audio = true)
{
    QStringList args{"-v",
                     "error",
                     "-y",
                     "-f",
                     "lavfi",
                     "-i",
                     QString("testsrc2=size=%1:rate=30:duration=%2").arg(size).arg(seconds)};
    if (audio)
        args << "-f"
             << "lavfi"
             << "-i" << QString("sine=frequency=440:duration=%1").arg(seconds);
    args << "-c:v"
         << "libx264"
         << "-preset"
         << "veryfast"
         << "-g" << QString::number(keyint);
    if (!bitrate.isEmpty())
        args << "-b:v" << bitrate << "-maxrate" << bitrate << "-bufsize" << bitrate;
    if (audio)
        args << "-c:a"
             << "aac"
             << "-shortest";
    args << path;
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A machine kept busy by our own plain loops, one on each of half its cores, each pinned to its
// core, for as long as this object lives: the load a user's browser or second encode puts
// beside the tool, the same in every run. Each loop is a child of ours and is ended by its pid.
class BusyMachine
{
public:
    explicit BusyMachine(bool on)
    {
#ifdef Q_OS_LINUX
        if (!on)
            return;
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < std::max(1L, cores / 2); ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(int(i), &set);
                sched_setaffinity(0, sizeof set, &set);
                volatile unsigned long n = 0;
                for (;;)
                    n = n + 1;
            }
            if (pid > 0)
                m_loops.push_back(pid);
        }
#else
        Q_UNUSED(on);
#endif
    }
    ~BusyMachine()
    {
#ifdef Q_OS_LINUX
        for (const pid_t pid : m_loops) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
#endif
    }
    BusyMachine(const BusyMachine &) = delete;
    BusyMachine &operator=(const BusyMachine &) = delete;
    int loops() const
    {
        return int(m_loops.size());
    }

private:
#ifdef Q_OS_LINUX
    std::vector<pid_t> m_loops;
#endif
};
