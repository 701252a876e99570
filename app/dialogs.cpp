/*
 * Carries out UserDialogs with Qt's static message boxes and file dialogs. Each call is modal and
 * blocks until the user answers. The file and folder choosers return paths in the platform's own
 * separators, so a chosen path looks like one the user would type.
 */
#include "app/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

void QtDialogs::error(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::critical(parent, title, text);
}

void QtDialogs::information(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::information(parent, title, text);
}

void QtDialogs::warning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::warning(parent, title, text);
}

bool QtDialogs::question(QWidget *parent, const QString &title, const QString &text)
{
    // Cancel is the default: a stray Return must not end a running job.
    return QMessageBox::question(
               parent, title, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel)
           == QMessageBox::Ok;
}

QString QtDialogs::open_file(QWidget *parent, const QString &title, const QString &filter)
{
    // The empty start folder lets QFileDialog pick where to begin. A cancelled dialog gives an
    // empty string, which stays empty through toNativeSeparators, so callers test isEmpty.
    return QDir::toNativeSeparators(QFileDialog::getOpenFileName(parent, title, {}, filter));
}

QString QtDialogs::choose_folder(QWidget *parent, const QString &title)
{
    return QDir::toNativeSeparators(QFileDialog::getExistingDirectory(parent, title));
}
