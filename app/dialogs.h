#pragma once

#include <QString>

class QWidget;

// Every modal question the window asks goes through here, so that tests can answer instead of
// a person. The program uses QtDialogs.
class UserDialogs
{
public:
    virtual ~UserDialogs() = default;
    virtual void error(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void information(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void warning(QWidget *parent, const QString &title, const QString &text) = 0;
    // Asks with OK and Cancel; true for OK.
    virtual bool question(QWidget *parent, const QString &title, const QString &text) = 0;
    // `filter` in QFileDialog's form; an empty result means the user cancelled.
    virtual QString open_file(QWidget *parent, const QString &title, const QString &filter) = 0;
    virtual QString choose_folder(QWidget *parent, const QString &title) = 0;
};

class QtDialogs final : public UserDialogs
{
public:
    void error(QWidget *parent, const QString &title, const QString &text) override;
    void information(QWidget *parent, const QString &title, const QString &text) override;
    void warning(QWidget *parent, const QString &title, const QString &text) override;
    bool question(QWidget *parent, const QString &title, const QString &text) override;
    QString open_file(QWidget *parent, const QString &title, const QString &filter) override;
    QString choose_folder(QWidget *parent, const QString &title) override;
};
