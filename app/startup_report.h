#pragma once

class QWidget;

// When SIMPLE_SLICER_STARTUP_REPORT names a file, writes there, once `window` is on screen,
// what a packaged copy is checked for: the window's title, the window system plugin and style
// in use, the UI font, one of Qt's own texts as the installed translation gives it, the log's
// first line, and where the window with its frame lies on its screen. The
// package test sets the variable; without it nothing happens.
void report_startup_when_asked(QWidget *window);
