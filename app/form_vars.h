#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QString>

// A form value that lives on its own until it is bound to its widget, then through it: the
// widget shows the value and the user's edits change it.
class TextVar
{
public:
    explicit TextVar(QString initial = {})
        : m_value(std::move(initial))
    {
    }
    QString get() const { return m_edit ? m_edit->text() : m_value; }
    void set(const QString &value)
    {
        m_value = value;
        if (m_edit)
            m_edit->setText(value);
    }
    void bind(QLineEdit *edit)
    {
        m_edit = edit;
        edit->setText(m_value);
    }

private:
    QString m_value;
    QLineEdit *m_edit = nullptr;
};

class BoolVar
{
public:
    explicit BoolVar(bool initial = false)
        : m_value(initial)
    {
    }
    bool get() const { return m_box ? m_box->isChecked() : m_value; }
    void set(bool value)
    {
        m_value = value;
        if (m_box)
            m_box->setChecked(value);
    }
    void bind(QCheckBox *box)
    {
        m_box = box;
        box->setChecked(m_value);
    }

private:
    bool m_value;
    QCheckBox *m_box = nullptr;
};
