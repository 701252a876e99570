#pragma once

#include "app/form_vars.h"

#include <QKeySequence>
#include <QMargins>
#include <QString>

#include <initializer_list>

class QBoxLayout;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The pieces the window's form is made of, each with the margins and widths the layout asks
// for. Widths are in characters of the widget's own font.
namespace form_layout {

// A group box whose own layout adds nothing around the rows it holds; the rows bring their own
// margins. The box is named after its title, which Qt would otherwise take from an outer box.
QVBoxLayout *add_group(QBoxLayout *parent, const QString &title, QMargins gaps, int stretch = 0);

// A horizontal strip inside a group: 8 pixels left and right, 4 above and below; widgets touch
// unless a gap is asked for.
QHBoxLayout *add_row(QBoxLayout *parent);

QLabel *add_label(QHBoxLayout *row, const QString &text, int width_chars = 0);

// An entry named `name` for screen readers after its label; without a width it takes the free
// width of its row.
QLineEdit *add_entry(QHBoxLayout *row, QLabel *buddy, const char *name, int width_chars = 0);

QPushButton *add_button(QHBoxLayout *row, const QString &text, const char *name, int gap_each_side);

// A hint beside an entry; screen readers read it as the entry's description.
void add_hint(QHBoxLayout *row, QLineEdit *entry, const QString &text);

QCheckBox *add_check(QHBoxLayout *row, const QString &text, const char *name, BoolVar &var);

// "开始切片（Ctrl+Return 或 …）", for a tool tip.
QString with_keys(const QString &what, std::initializer_list<QKeySequence> keys);

} // namespace form_layout
