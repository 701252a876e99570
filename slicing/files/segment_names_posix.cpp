// The POSIX side of segment_names.h: a name may hold any byte but '/' and NUL, 255 of them.
#include "slicing/files/segment_names.h"

#include <QFile>

namespace slicer {

NameFault system_name_fault(const QString &name)
{
    return QFile::encodeName(name).size() > 255 ? NameFault::too_long : NameFault::none;
}

} // namespace slicer
