#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace slicer::cli {

// How many terminal columns a text takes: two for each wide (East Asian) character, none for a
// control character, one for the rest.
int display_width(QStringView text);

// The text cut to at most `columns` columns.
QString fit_width(const QString &text, int columns);

// The program's standard error and standard output. Only the thread that made it writes, and
// every call writes whole lines at once, so lines never break apart. On a terminal a few rows at
// the bottom of standard error can be kept up to date in place, below the lines written.
class Console
{
public:
    Console();
    // Takes the rows away.
    ~Console();
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // Whether standard error is a terminal that can show rows updated in place.
    bool live() const { return m_live; }

    // Lines for the user, on standard error, above the rows.
    void say(const QStringList &lines);
    void say(const QString &line) { say(QStringList{line}); }
    // Shows these rows in place of the last ones; nothing unless live().
    void show_rows(const QStringList &rows);
    // Text for standard output, where only what a program reads goes. False, with the reason in
    // `why`, when not all of it could be written (a closed pipe, a full disk).
    bool print(const QString &text, QString *why = nullptr);

private:
    void write_err(const QString &text);
    // Takes the rows off the screen; what to write first to finish doing so.
    QString rows_away() const;
    QString rows_text() const;

    bool m_live = false;
    QStringList m_rows;
};

} // namespace slicer::cli
