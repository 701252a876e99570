/*
 * Turns ffmpeg's log lines into a progress bar's text. parse_clock reads the "HH:MM:SS.ss" clocks,
 * and the line parsers pick the Duration, time= and speed= fields out of a line.
 * ProgressTracker::feed keeps the latest length, position and speed, and progress_text turns them
 * into a percentage, time left and speed. A percentage exists only once a positive Duration line
 * has been fed.
 */
#include "slicing/job/progress.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cmath>

namespace slicer {

namespace {

// Takes the text after the first occurrence of `key`, skips spaces, and stops at a space or comma:
// "Duration: 01:02:03.45, start" gives "01:02:03.45". Empty when the key is absent.
QStringView field_value(QStringView line, QLatin1StringView key)
{
    const qsizetype at = line.indexOf(key);
    if (at < 0)
        return {};
    QStringView rest = line.mid(at + key.size()).trimmed();
    qsizetype end = 0;
    while (end < rest.size() && !rest[end].isSpace() && rest[end] != QLatin1Char(','))
        ++end;
    return rest.left(end);
}

std::optional<double> read_field(QStringView line, QLatin1StringView key)
{
    const QStringView value = field_value(line, key);
    if (value.isEmpty())
        return std::nullopt;
    return parse_clock(value);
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
    bool ok_h = false;
    bool ok_m = false;
    bool ok_s = false;
    // Hours and minutes are read as unsigned integers, so a sign inside either fails.
    const double h = parts[0].toULongLong(&ok_h);
    const double m = parts[1].toUInt(&ok_m);
    const double s = parts[2].toDouble(&ok_s);
    // Minutes must be exactly two digits, and seconds must start with a digit, so "+5" or ".5" are
    // refused. For "01:02:03.45" the total is 3600 + 120 + 3.45 = 3723.45.
    if (!ok_h || !ok_m || !ok_s || parts[1].size() != 2 || m >= 60 || s < 0 || s >= 60
        || !parts[2].front().isDigit())
        return std::nullopt;
    const double total = h * 3600 + m * 60 + s;
    return negative ? -total : total;
}

std::optional<double> parse_duration_line(QStringView line)
{
    // The trimmed line must start with the key, so a "Duration:" met mid-line is not taken for the
    // input's length.
    if (!line.trimmed().startsWith(QLatin1String("Duration:")))
        return std::nullopt;
    return read_field(line, QLatin1StringView("Duration:"));
}

std::optional<double> parse_time_line(QStringView line)
{
    return read_field(line, QLatin1StringView("time="));
}

std::optional<double> parse_speed_line(QStringView line)
{
    QStringView value = field_value(line, QLatin1StringView("speed="));
    // Without the trailing 'x' there is no speed: "speed=N/A" gives nothing.
    if (!value.endsWith(QLatin1Char('x')))
        return std::nullopt;
    bool ok = false;
    const double speed = value.chopped(1).toDouble(&ok);
    if (!ok || !std::isfinite(speed) || speed <= 0)
        return std::nullopt;
    return speed;
}

std::optional<int> ProgressState::percent() const
{
    if (!duration)
        return std::nullopt;
    // For example, time 50 of duration 120 gives floor(41.67) = 41. A position past the end still
    // shows 100.
    const double p = std::floor(100.0 * time / *duration);
    return int(std::clamp(p, 0.0, 100.0));
}

bool ProgressTracker::feed(QStringView line)
{
    if (!m_state.duration) {
        // Only the first positive length is kept; a zero length, or any later Duration line, falls
        // through to the time check.
        if (const auto d = parse_duration_line(line); d && *d > 0) {
            m_state.duration = d;
            return true;
        }
    }
    const auto t = parse_time_line(line);
    if (!t)
        return false;
    bool changed = false;
    // A negative clock counts as the start.
    const double clamped = std::max(0.0, *t);
    if (clamped != m_state.time) {
        m_state.time = clamped;
        changed = true;
    }
    if (const auto s = parse_speed_line(line); s && s != m_state.speed) {
        m_state.speed = s;
        changed = true;
    }
    // Repeating the same time and speed returns false, so nothing is redrawn.
    return changed;
}

QString clock_text(double seconds)
{
    // Beyond this, an estimate says nothing and the cast below would overflow.
    constexpr double longest = 99999.0 * 3600;
    // Rounded, then clamped: 3725.4 gives 3725, shown as "1:02:05"; NaN or infinity shows "0:00".
    const qint64 total
        = std::isfinite(seconds) ? qint64(std::clamp(std::round(seconds), 0.0, longest)) : 0;
    const qint64 h = total / 3600;
    const qint64 m = total / 60 % 60;
    const qint64 s = total % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QString progress_text(const ProgressState &state, double elapsed_seconds)
{
    const auto percent = state.percent();
    if (!percent)
        return QStringLiteral("已用 %1").arg(clock_text(elapsed_seconds));
    QString text = QStringLiteral("%1%").arg(*percent);
    double speed = state.speed.value_or(0);
    // With no speed from ffmpeg, the speed is media seconds per wall second, and only after half a
    // second has passed: 10 s reached in 5 s gives 2.0.
    if (speed <= 0 && elapsed_seconds > 0.5 && state.time > 0)
        speed = state.time / elapsed_seconds;
    if (speed > 0 && *percent < 100) {
        // For example, (120 - 50) / 2 = 35 seconds left, shown as "0:35".
        const double left = std::max(0.0, *state.duration - state.time) / speed;
        text += QStringLiteral("  剩余 %1  %2 倍速")
                    .arg(clock_text(left), QString::number(speed, 'f', 1));
    }
    return text;
}

} // namespace slicer
