#pragma once

class SimpleSlicerGUI;

// Ends the program politely when it is asked to from outside, as a confirmed close: SIGTERM (a
// logout), SIGINT (Ctrl+C in the terminal that started it) and SIGHUP (that terminal closed) on
// POSIX, the session's end on Windows. The program quits once `window` says it may.
void end_politely_when_asked(SimpleSlicerGUI &window);
