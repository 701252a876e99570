#pragma once

#include <QString>

#include <filesystem>

namespace slicer {

// The path the standard library's file calls take for `path`, in the system's own encoding of
// names: UTF-16 on Windows, the bytes QFile would use elsewhere.
std::filesystem::path native_path(const QString &path);

} // namespace slicer
