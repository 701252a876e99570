// The Windows side of native_path.h: names are UTF-16, as QString holds them.
#include "slicing/files/native_path.h"

namespace slicer {

std::filesystem::path native_path(const QString &path)
{
    return std::filesystem::path(reinterpret_cast<const wchar_t *>(path.utf16()));
}

} // namespace slicer
