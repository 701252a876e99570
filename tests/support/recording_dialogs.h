#pragma once

#include "app/dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace test_support {

struct Asked
{
    QString kind;
    QString title;
    QString text; // message, or the file filter
};

// Answers the window's questions instead of a person and remembers what was asked.
class RecordingDialogs final : public UserDialogs
{
public:
    QList<Asked> asked;
    QStringList answers; // for the choosers, taken in order; empty means cancelled

    void error(QWidget *, const QString &title, const QString &text) override
    {
        asked.append({"error", title, text});
    }
    void information(QWidget *, const QString &title, const QString &text) override
    {
        asked.append({"information", title, text});
    }
    void warning(QWidget *, const QString &title, const QString &text) override
    {
        asked.append({"warning", title, text});
    }
    QList<bool> questions; // answers, taken in order; none left means Cancel
    bool question(QWidget *, const QString &title, const QString &text) override
    {
        asked.append({"question", title, text});
        return !questions.isEmpty() && questions.takeFirst();
    }
    QString open_file(QWidget *, const QString &title, const QString &filter) override
    {
        asked.append({"open_file", title, filter});
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    QString choose_folder(QWidget *, const QString &title) override
    {
        asked.append({"choose_folder", title, {}});
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
};

} // namespace test_support
