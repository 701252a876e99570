#pragma once

#include <QString>

// Shows a folder in the user's file manager: through the shell on Windows, with xdg-open (open
// on macOS) elsewhere. Returns why it failed, or an empty text once the opener is on its way.
QString open_folder(const QString &path);
