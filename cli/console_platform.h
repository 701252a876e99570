#pragma once

#include <QString>

// The platform's parts of console.cpp, in console_posix.cpp and console_win.cpp.
namespace slicer::cli {

enum class Stream { out, err };

// Writes all of `text`; false, with the system's reason in `why`, when it cannot.
bool write_to(Stream s, const QString &text, QString *why = nullptr);

// Whether standard error shows rows that can be rewritten in place.
bool can_update_in_place();

// What to write to standard error to take the last `count` rows off the screen, the cursor at
// the start of the line below them; the console's calls may do it at once and return nothing.
QString clear_rows(qsizetype count);

// How wide standard error's screen is, in columns.
int columns();

} // namespace slicer::cli
