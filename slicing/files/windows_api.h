#pragma once

// <windows.h> the one way every file here takes it: without the min and max macros, which would
// break std::min and std::max, and without the rarely used parts (sockets, COM, the shell), which
// a file that needs them includes itself (<shellapi.h>, ...). Include it only on Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
