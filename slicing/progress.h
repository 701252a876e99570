#pragma once

#include <QStringView>

#include <optional>

namespace slicer {

// Reads "HH:MM:SS.ss" (hours may run past 99, a leading '-' makes it negative). Nothing for
// "N/A" or anything else.
std::optional<double> parse_clock(QStringView text);

// The input's length from a line such as "  Duration: 01:02:03.45, start: ...".
std::optional<double> parse_duration_line(QStringView line);

// The position from a progress line such as "frame=  50 ... time=00:00:02.00 bitrate=...".
std::optional<double> parse_time_line(QStringView line);

// Follows a job's output and tells how far it has got.
class ProgressTracker
{
public:
    void reset() { *this = ProgressTracker(); }
    // Returns true when the shown progress may have changed.
    bool feed(QStringView line);
    // 0..100, or nothing while the input's length is unknown.
    std::optional<int> percent() const;

private:
    std::optional<double> m_duration;
    double m_time = 0;
};

} // namespace slicer
