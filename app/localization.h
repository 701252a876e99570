#pragma once

#include <QFont>
#include <QString>

class QApplication;

// Makes Qt's own texts (dialog buttons, file dialogs) Chinese like the rest of the window.
// Without Qt's translation file the program still runs, in Qt's English. Returns whether the
// translation was found.
bool install_chinese_translation(QApplication &app);

// Makes the application font one that draws Chinese itself, at the platform's size. Every text
// of the window is Chinese; in a Latin UI font each character comes from a fallback font whose
// taller glyphs the styles do not allow for, and the group boxes' titles lose their tops. Keeps
// the platform's font when it covers Chinese already (as on a Chinese Windows) or when none of
// the usual Chinese UI fonts is installed. Returns the family now in use. Needs the
// QApplication made.
QString use_chinese_ui_font();

// The log's font: ffmpeg lines up its columns with spaces, so a fixed-width face. After the
// system's own come the faces a Windows has, then those of a Linux desktop: wine has no Courier
// New, Windows's fixed font, and shows the host's fonts, and without them it would stand a
// proportional face in, whatever the style hint says. The UI font comes last, so that Chinese
// is drawn in it rather than in whatever face the platform falls back to. Call it after
// use_chinese_ui_font().
QFont fixed_width_font();
