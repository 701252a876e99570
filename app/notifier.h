#pragma once

class QWidget;

enum class JobEnd { done, stopped, failed };

// Tells a user who is looking at another window that the job has ended: the window asks for
// attention (the taskbar entry flashes on Windows, the urgency hint is set on X11), and on Linux
// a desktop notification says how it ended. Nothing happens while the window is active.
void announce_job_end(QWidget *window, JobEnd end);
