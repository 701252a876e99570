#pragma once

#include <QString>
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

// The speed from a progress line's "speed=1.6x", in seconds of media per second.
std::optional<double> parse_speed_line(QStringView line);

// How far a job has got, as its output tells.
struct ProgressState
{
    std::optional<double> duration; // the input's length, once ffmpeg has said it
    double time = 0;                // position reached
    std::optional<double> speed;    // as ffmpeg measures it
    // 0..100, or nothing while the input's length is unknown.
    std::optional<int> percent() const;
};

// Follows a job's output.
class ProgressTracker
{
public:
    void reset() { m_state = ProgressState(); }
    // Returns true when the shown progress may have changed.
    bool feed(QStringView line);
    std::optional<int> percent() const { return m_state.percent(); }
    const ProgressState &state() const { return m_state; }

private:
    ProgressState m_state;
};

// "0:35", or "1:02:03" from an hour on.
QString clock_text(double seconds);

// The progress bar's text: "42%  剩余 0:35  1.6 倍速" once the length is known, "已用 0:05"
// before. The speed is ffmpeg's own, or else measured from the wall clock.
QString progress_text(const ProgressState &state, double elapsed_seconds);

} // namespace slicer
