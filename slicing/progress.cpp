/*
 * Turns ffmpeg's text output into a completion percentage. The two line readers find their key and
 * pass the token after it to parse_clock. ProgressTracker::feed keeps the first positive duration
 * it sees and the latest time, and percent divides one by the other.
 */
#include "slicing/progress.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cmath>

namespace slicer {

namespace {

std::optional<double> read_field(QStringView line, QLatin1StringView key)
{
    const qsizetype at = line.indexOf(key);
    if (at < 0)
        return std::nullopt;
    QStringView rest = line.mid(at + key.size()).trimmed();
    qsizetype end = 0;
    // The token ends at white space or a comma, so "01:02:03.45, start" yields "01:02:03.45".
    while (end < rest.size() && !rest[end].isSpace() && rest[end] != QLatin1Char(','))
        ++end;
    return parse_clock(rest.left(end));
}

} // namespace

std::optional<double> parse_clock(QStringView text)
{
    bool negative = false;
    if (text.startsWith(QLatin1Char('-'))) {
        negative = true;
        text = text.mid(1);
    }
    const auto parts = text.split(QLatin1Char(':'));
    if (parts.size() != 3)
        return std::nullopt;
    bool ok_h = false, ok_m = false, ok_s = false;
    const double h = parts[0].toULongLong(&ok_h);
    const double m = parts[1].toUInt(&ok_m);
    const double s = parts[2].toDouble(&ok_s);
    if (!ok_h || !ok_m || !ok_s || parts[1].size() != 2 || m >= 60 || s < 0 || s >= 60
        || !parts[2].front().isDigit())
        return std::nullopt;
    // "01:02:03.45" gives 3600 + 120 + 3.45 = 3723.45.
    const double total = h * 3600 + m * 60 + s;
    return negative ? -total : total;
}

std::optional<double> parse_duration_line(QStringView line)
{
    if (!line.trimmed().startsWith(QLatin1String("Duration:")))
        return std::nullopt;
    return read_field(line, QLatin1StringView("Duration:"));
}

std::optional<double> parse_time_line(QStringView line)
{
    return read_field(line, QLatin1StringView("time="));
}

bool ProgressTracker::feed(QStringView line)
{
    if (!m_duration) {
        // A zero or negative length is skipped, so percent never divides by zero.
        if (const auto d = parse_duration_line(line); d && *d > 0) {
            m_duration = d;
            return true;
        }
    }
    if (const auto t = parse_time_line(line)) {
        const double clamped = std::max(0.0, *t);
        if (clamped != m_time) {
            m_time = clamped;
            return true;
        }
    }
    return false;
}

std::optional<int> ProgressTracker::percent() const
{
    if (!m_duration)
        return std::nullopt;
    // Flooring keeps 99.9% at 99, so 100 shows only at the end.
    const double p = std::floor(100.0 * m_time / *m_duration);
    return int(std::clamp(p, 0.0, 100.0));
}

} // namespace slicer
