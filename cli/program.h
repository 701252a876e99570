#pragma once

#include <QStringList>

namespace slicer::cli {

// The whole program, from its arguments (without its own name) to its exit code. Needs a
// QCoreApplication.
int run(const QStringList &args);

} // namespace slicer::cli
