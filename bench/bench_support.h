#pragma once

#include "app/dialogs.h"
#include "app/main_window.h"
#include "bench_common.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <vector>

// Answers every question at once, so a job's end costs nothing but the call.
class SilentDialogs final : public UserDialogs
{
public:
    void error(QWidget *, const QString &, const QString &) override {}
    void information(QWidget *, const QString &, const QString &) override {}
    void warning(QWidget *, const QString &, const QString &) override {}
    bool question(QWidget *, const QString &, const QString &) override { return true; }
    QString open_file(QWidget *, const QString &, const QString &) override { return {}; }
    QString choose_folder(QWidget *, const QString &) override { return {}; }
};

// Peak resident memory of this process, in KiB.
inline long peak_rss_kib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

inline QString write_script(const QString &path, const QString &body)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

// Points the window at a job whose "ffmpeg" is the stand-in child running `steps`, on an empty
// input in `dir`, in copy mode without a playlist.
inline void use_stand_in_ffmpeg(SimpleSlicerGUI &w, const QString &dir, const QString &steps)
{
    const QString input = QDir(dir).filePath(QStringLiteral("input.mp4"));
    QFile(input).open(QIODevice::WriteOnly);
    w.var_input.set(input);
    w.var_outdir.set(dir);
    w.var_strict.set(false);
    w.var_make_m3u8.set(false);
    w.var_ffmpeg.set(
        write_script(QDir(dir).filePath(QStringLiteral("ffmpeg")),
                     QStringLiteral("exec '%1' %2").arg(QStringLiteral(FAKE_CHILD), steps)));
}
