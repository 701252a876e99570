#pragma once

#include "cli/options.h"

namespace slicer::cli {

class Console;

// `check`: the output check a job ends with, on an HLS VOD that exists already. Says the
// "检查：" and "警告：" lines; 0 without warnings, 1 with, 2 when there is nothing it can read.
int run_check(const CheckRequest &request, Console &console);

} // namespace slicer::cli
