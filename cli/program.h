#pragma once

#include <QStringList>

namespace slicer::cli {

// The whole program, from its arguments (without its own name) to its exit code. Needs a
// QCoreApplication. `not_carried` are the indices of arguments whose bytes the text lost (not
// UTF-8): the run is refused rather than let them name some other file.
int run(const QStringList &args, const QList<qsizetype> &not_carried = {});

} // namespace slicer::cli
