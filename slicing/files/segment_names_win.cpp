// The Windows side of segment_names.h: what its file systems and its device names refuse.
#include "slicing/files/segment_names.h"

#include <QStringList>

namespace slicer {

NameFault system_name_fault(const QString &name)
{
    for (QChar c : name) {
        if (c.unicode() < 0x20 || QStringView(u"<>:\"|?*").contains(c))
            return NameFault::not_allowed;
    }
    // Windows drops a trailing dot or space, and keeps device names to itself.
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return NameFault::not_allowed;
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList devices{
        QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
    if (devices.contains(base)
        || (base.size() == 4
            && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))
            && base[3] >= QLatin1Char('1') && base[3] <= QLatin1Char('9')))
        return NameFault::not_allowed;
    if (name.size() > 255)
        return NameFault::too_long;
    return NameFault::none;
}

} // namespace slicer
