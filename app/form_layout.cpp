/*
 * Builds the window's form from group boxes, rows, labels, entries, buttons and check boxes. Each
 * is created without a parent and handed to a layout, which gives it a parent once the layout sits
 * on a widget. Widths asked for in characters become pixels from the width of '0' in the widget's
 * own font.
 */
#include "app/form_layout.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

namespace form_layout {

namespace {

int char_width(const QWidget *w)
{
    // The digit zero stands for one character: 10 characters at a 7-pixel zero give 70 pixels.
    return w->fontMetrics().horizontalAdvance(QLatin1Char('0'));
}

} // namespace

QVBoxLayout *add_group(QBoxLayout *parent, const QString &title, QMargins gaps, int stretch)
{
    auto *group = new QGroupBox(title);
    group->setAccessibleName(title);
    auto *box = new QVBoxLayout(group);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    // The gaps around the box live on this outer layout, since the box's own layout has zero
    // margins.
    auto *pad = new QVBoxLayout;
    pad->setContentsMargins(gaps);
    pad->addWidget(group);
    parent->addLayout(pad, stretch);
    return box;
}

QHBoxLayout *add_row(QBoxLayout *parent)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(0);
    parent->addLayout(row);
    return row;
}

QLabel *add_label(QHBoxLayout *row, const QString &text, int width_chars)
{
    auto *label = new QLabel(text);
    if (width_chars > 0)
        label->setMinimumWidth(width_chars * char_width(label));
    row->addWidget(label);
    return label;
}

QLineEdit *add_entry(QHBoxLayout *row, QLabel *buddy, const char *name, int width_chars)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    buddy->setBuddy(edit);
    QString accessible = buddy->text();
    // The full-width colon that ends each label is dropped, so the label 视频文件： names its entry
    // 视频文件 for screen readers.
    accessible.remove(QStringLiteral("："));
    edit->setAccessibleName(accessible);
    if (width_chars > 0) {
        // The frame and text margins come on top of the characters, as the style says.
        QStyleOptionFrame opt;
        opt.initFrom(edit);
        opt.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit);
        // Four pixels are added to the characters, and sizeFromContents then adds the style's
        // frame and text margins. The entry's fixed width therefore leaves room for that many
        // zeros inside its frame.
        const QSize text(width_chars * char_width(edit) + 4, edit->fontMetrics().height());
        edit->setFixedWidth(
            edit->style()->sizeFromContents(QStyle::CT_LineEdit, &opt, text, edit).width());
        row->addWidget(edit);
    } else {
        // A stretch of 1 gives an entry with no width the free space of its row.
        row->addWidget(edit, 1);
    }
    return edit;
}

QPushButton *add_button(QHBoxLayout *row, const QString &text, const char *name, int gap_each_side)
{
    auto *button = new QPushButton(text);
    button->setObjectName(QLatin1String(name));
    row->addSpacing(gap_each_side);
    row->addWidget(button);
    row->addSpacing(gap_each_side);
    return button;
}

void add_hint(QHBoxLayout *row, QLineEdit *entry, const QString &text)
{
    row->addSpacing(8);
    row->addWidget(new QLabel(text));
    row->addSpacing(8);
    entry->setAccessibleDescription(text);
}

QCheckBox *add_check(QHBoxLayout *row, const QString &text, const char *name, BoolVar &var)
{
    auto *box = new QCheckBox(text);
    box->setObjectName(QLatin1String(name));
    row->addWidget(box);
    var.bind(box);
    return box;
}

QString with_keys(const QString &what, std::initializer_list<QKeySequence> keys)
{
    QStringList names;
    for (const QKeySequence &k : keys)
        names << k.toString(QKeySequence::NativeText);
    // Each key is named in the platform's own notation, and the names are joined with 或. On
    // Windows, Return and Ctrl+Return give 开始切片（Return 或 Ctrl+Return）.
    return QStringLiteral("%1（%2）").arg(what, names.join(QStringLiteral(" 或 ")));
}

} // namespace form_layout
