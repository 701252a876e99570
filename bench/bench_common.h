#pragma once

// What every benchmark needs, the window's and the command line's alike: Qt Core only.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A 30 fps H.264/AAC clip of ffmpeg's test sources with a keyframe every `keyint` frames, at
// `bitrate` when one is given (the test pattern alone compresses far better than any camera's
// picture). The container follows the file's extension.
inline bool make_clip(
    const QString &path, int seconds, const QString &size, int keyint, const QString &bitrate = {})
{
    QStringList args{"-v",
                     "error",
                     "-y",
                     "-f",
                     "lavfi",
                     "-i",
                     QString("testsrc2=size=%1:rate=30:duration=%2").arg(size).arg(seconds),
                     "-f",
                     "lavfi",
                     "-i",
                     QString("sine=frequency=440:duration=%1").arg(seconds),
                     "-c:v",
                     "libx264",
                     "-preset",
                     "veryfast",
                     "-g",
                     QString::number(keyint)};
    if (!bitrate.isEmpty())
        args << "-b:v" << bitrate << "-maxrate" << bitrate << "-bufsize" << bitrate;
    args << "-c:a"
         << "aac"
         << "-shortest" << path;
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
