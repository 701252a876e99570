// The POSIX side of native_path.h: names are the bytes QFile encodes them to.
#include "slicing/files/native_path.h"

#include <QFile>

namespace slicer {

std::filesystem::path native_path(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace slicer
