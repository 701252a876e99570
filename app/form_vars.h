#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QString>

// How a form value is read from and shown in its kind of widget.
template<typename Widget> struct WidgetValue;

template<> struct WidgetValue<QLineEdit>
{
    using Value = QString;
    static QString read(const QLineEdit *w) { return w->text(); }
    static void show(QLineEdit *w, const QString &v) { w->setText(v); }
};

template<> struct WidgetValue<QCheckBox>
{
    using Value = bool;
    static bool read(const QCheckBox *w) { return w->isChecked(); }
    static void show(QCheckBox *w, bool v) { w->setChecked(v); }
};

// A form value that lives on its own until it is bound to its widget, then through it: the
// widget shows the value and the user's edits change it.
template<typename Widget> class FormVar
{
public:
    using Value = typename WidgetValue<Widget>::Value;

    explicit FormVar(Value initial = {})
        : m_value(std::move(initial))
    {
    }
    Value get() const { return m_widget ? WidgetValue<Widget>::read(m_widget) : m_value; }
    void set(const Value &value)
    {
        m_value = value;
        if (m_widget)
            WidgetValue<Widget>::show(m_widget, value);
    }
    void bind(Widget *widget)
    {
        m_widget = widget;
        WidgetValue<Widget>::show(widget, m_value);
    }

private:
    Value m_value;
    Widget *m_widget = nullptr;
};

using TextVar = FormVar<QLineEdit>;
using BoolVar = FormVar<QCheckBox>;
