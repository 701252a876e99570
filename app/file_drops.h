#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

// Takes a file dragged onto the window: the entries and the log would take drops of their own
// and paste a dropped file's URL as text. Only one local file is taken; several files, folders
// and remote URLs are refused.
class FileDrops : public QObject
{
public:
    // `use(target, path)` is called for each file dropped, with the widget it landed on.
    FileDrops(QWidget *window, std::function<void(QObject *target, const QString &path)> use);

    // Takes the drops that land on `widget` as well.
    void watch(QObject *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void(QObject *, const QString &)> m_use;
};
