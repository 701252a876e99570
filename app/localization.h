#pragma once

class QApplication;

// Makes Qt's own texts (dialog buttons, file dialogs) Chinese like the rest of the window.
// Without Qt's translation file the program still runs, in Qt's English. Returns whether the
// translation was found.
bool install_chinese_translation(QApplication &app);
