/*
 * Measures how many terminal columns text takes and cuts text to a column budget, and implements
 * Console, which writes lines for the user to standard error above a block of rows redrawn in
 * place. Each write to standard error begins with what takes the current rows off the screen, then
 * the new content, then the rows again, so the rows stay below the latest lines. m_rows holds what
 * is on screen now, and the destructor takes it away. Writing, terminal detection and clearing
 * come from the platform functions in console_platform.h.
 */
#include "cli/console.h"

#include "cli/console_platform.h"

#include <algorithm>

namespace slicer::cli {

namespace {

// Code points in these fixed ranges count as two columns; everything else that reaches here counts
// as one.
bool wide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E)
           || (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF)
           || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF)
           || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF)
           || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
           || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F)
           || (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

int char_width(char32_t c)
{
    // C0 controls, DEL and C1 controls take no column.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return 0;
    const QChar::Category category = QChar::category(c);
    // Non-spacing and enclosing marks draw on the character before them, so they add nothing.
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
        return 0;
    return wide(c) ? 2 : 1;
}

} // namespace

int display_width(QStringView text)
{
    int width = 0;
    // toUcs4 joins surrogate pairs, so a character outside the BMP is measured once, not as two
    // code units.
    for (const char32_t c : text.toUcs4())
        width += char_width(c);
    return width;
}

QString fit_width(const QString &text, int columns)
{
    int width = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        // A lone surrogate is measured as its own code unit rather than read together with its
        // neighbour.
        const bool pair = text[end].isHighSurrogate() && end + 1 < text.size()
                          && text[end + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text[end], text[end + 1])
                                : char32_t(text[end].unicode());
        width += char_width(c);
        // Stops before the character that would pass the limit: with columns 5, "ab中文" gives 1, 2,
        // 4, then 6, so end stays 3 and the result is "ab中".
        if (width > columns)
            break;
        // Advancing by whole characters means the cut never splits a surrogate pair.
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

Console::Console()
    : m_live(can_update_in_place())
{
}

Console::~Console()
{
    if (!m_rows.isEmpty())
        write_err(rows_away());
}

void Console::say(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    // The rows are cleared and then written again unchanged, so the new lines land above them.
    write_err(rows_away() + lines.join(QLatin1Char('\n')) + QLatin1Char('\n') + rows_text());
}

void Console::show_rows(const QStringList &rows)
{
    // Identical rows write nothing.
    if (!m_live || rows == m_rows)
        return;
    // Built before m_rows is replaced, because the clearing counts the rows now on screen.
    QString text = rows_away();
    m_rows = rows;
    write_err(text + rows_text());
}

bool Console::print(const QString &text, QString *why)
{
    return write_to(Stream::out, text, why);
}

void Console::write_err(const QString &text)
{
    write_to(Stream::err, text);
}

QString Console::rows_away() const
{
    return m_rows.isEmpty() ? QString() : clear_rows(m_rows.size());
}

QString Console::rows_text() const
{
    // One column short of the width: a row that filled it would wrap in some terminals, and the
    // way back up would miss a line.
    const int room = std::max(columns() - 1, 10);
    QString text;
    for (const QString &row : m_rows)
        text += fit_width(row, room) + QLatin1Char('\n');
    return text;
}

} // namespace slicer::cli
