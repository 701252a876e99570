// libFuzzer: the record a private folder holds, read as the next job reads a dead job's folder,
// and the recovery that trusts it. Whatever the record says, nothing outside the output folder
// is touched, a folder it does not prove ours keeps everything in it, and only the segments it
// names come out, under names of the output folder.
#include "slicing/files/segment_names.h"
#include "slicing/job/staging.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

QStringList names_in(const QString &dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void write(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        __builtin_trap();
}

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir root;
    static const QString out_path = root.filePath("out");
    static const QString beside = root.filePath("beside");
    if (!QFileInfo::exists(beside)) {
        QDir().mkpath(beside);
        write(QDir(beside).filePath("keep.txt"), "keep");
    }
    QDir(out_path).removeRecursively();
    QDir().mkpath(out_path);
    // The first byte says what else the folder holds; the rest is the record.
    const unsigned flags = size > 0 ? data[0] : 0;
    const QByteArray record
        = size > 0 ? QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1))
                   : QByteArray();
    const QString folder = QDir(out_path).filePath(".slicer-fuzz0000");
    QDir().mkpath(folder);
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    write(QDir(folder).filePath(".slicer-names"), record);
    const auto names = slicer::read_record(record);
    if (names) {
        write(QDir(folder).filePath(
                  slicer::segment_file_name(names->staged_prefix, 0, names->staged_ext)),
              "segment");
        write(QDir(folder).filePath(
                  slicer::segment_file_name(names->staged_prefix, 1, names->staged_ext)),
              "");
        if (!names->staged_playlist.isEmpty() && (flags & 1))
            write(QDir(folder).filePath(names->staged_playlist), "#EXTM3U\n");
    }
    if (flags & 2)
        write(QDir(folder).filePath("notes.txt"), "the user's");
    const QStringList before = names_in(folder);

    const auto out = slicer::Dir::open(out_path);
    check(out.has_value());
    const slicer::Leftovers left = slicer::recover_leftovers(*out);

    check(names_in(root.path()) == QStringList({"beside", "out"}));
    check(names_in(beside) == QStringList{"keep.txt"});
    const bool ours = names && !(flags & 2);
    if (!ours) {
        // Not touched at all, and said once.
        check(names_in(folder) == before);
        check(left.placed == 0 && left.not_kept == 0 && left.not_ours.size() == 1);
        return 0;
    }
    // The one segment with data is placed under its final name, and the folder is gone.
    check(left.placed == 1 && left.not_ours.isEmpty());
    check(names_in(out_path) == QStringList{names->final_name(0)});
    QFile placed(QDir(out_path).filePath(names->final_name(0)));
    check(placed.open(QIODevice::ReadOnly) && placed.readAll() == "segment");
    return 0;
}
