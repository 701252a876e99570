#pragma once

#include <QString>

namespace slicer {

// The folder holding the running program, absolute and with links resolved.
QString program_folder();

// Finds an ffmpeg executable: the custom path when it names an existing entry, then PATH,
// then the program's folder. Returns the path in native form, or an empty text.
QString find_ffmpeg(const QString &custom = {}, const QString &program_dir = program_folder());

// Finds ffprobe: PATH first, then beside the (link-resolved) ffmpeg. Empty when not found.
QString find_ffprobe(const QString &ffmpeg_path);

// Expands a leading "~" to the user's home folder.
QString expand_tilde(const QString &path);

} // namespace slicer
