#include "cli/console.h"

#include <algorithm>

#ifdef Q_OS_WIN
#include "slicing/files/windows_api.h"
#else
#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace slicer::cli {

namespace {

enum class Stream { out, err };

#ifdef Q_OS_WIN
HANDLE handle_of(Stream s)
{
    return GetStdHandle(s == Stream::err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool is_console(HANDLE h)
{
    DWORD mode = 0;
    return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// Writes all of `text`; false, with the system's reason in `why`, when it cannot.
bool write_to(Stream s, const QString &text, QString *why = nullptr)
{
    const auto failed = [why] {
        if (why)
            *why = qt_error_string(int(GetLastError()));
        return false;
    };
    const HANDLE h = handle_of(s);
    if (!h || h == INVALID_HANDLE_VALUE) {
        if (why)
            *why = QStringLiteral("没有标准输出");
        return text.isEmpty();
    }
    if (is_console(h)) {
        // The console takes UTF-16 as it is, whatever its code page.
        auto p = reinterpret_cast<const wchar_t *>(text.utf16());
        qsizetype left = text.size();
        while (left > 0) {
            DWORD n = 0;
            const DWORD chunk = DWORD(std::min<qsizetype>(left, 16384));
            if (!WriteConsoleW(h, p, chunk, &n, nullptr) || n == 0)
                return failed();
            p += n;
            left -= n;
        }
        return true;
    }
    // A file or a pipe gets UTF-8 with the line ends Windows' text files have.
    QString crlf = text;
    crlf.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    const QByteArray bytes = crlf.toUtf8();
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        DWORD n = 0;
        if (!WriteFile(h, p, DWORD(std::min<qsizetype>(left, 1 << 20)), &n, nullptr) || n == 0)
            return failed();
        p += n;
        left -= n;
    }
    return true;
}

bool can_update_in_place()
{
    return is_console(handle_of(Stream::err));
}

// Through the console's own calls, which every console takes; not all of them read a
// terminal's control sequences, and one that does not would print them.
QString clear_rows(qsizetype count)
{
    const HANDLE h = handle_of(Stream::err);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(h, &info))
        return {};
    const COORD top{0, SHORT(std::max<qsizetype>(0, info.dwCursorPosition.Y - count))};
    const DWORD cells = DWORD(info.dwSize.X) * DWORD(info.dwCursorPosition.Y - top.Y + 1);
    DWORD n = 0;
    FillConsoleOutputCharacterW(h, L' ', cells, top, &n);
    FillConsoleOutputAttribute(h, info.wAttributes, cells, top, &n);
    SetConsoleCursorPosition(h, top);
    return {};
}

int columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(handle_of(Stream::err), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}
#else
// Writes all of `text`; false, with the system's reason in `why`, when it cannot.
bool write_to(Stream s, const QString &text, QString *why = nullptr)
{
    const int fd = s == Stream::err ? 2 : 1;
    const QByteArray bytes = text.toUtf8();
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (why)
                *why = qt_error_string(n < 0 ? errno : EIO);
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

bool can_update_in_place()
{
    const QByteArray term = qgetenv("TERM");
    return ::isatty(2) && !term.isEmpty() && term != "dumb";
}

// The cursor is at the start of the line below the last row: up to the first, and the screen
// cleared from there down.
QString clear_rows(qsizetype count)
{
    return QStringLiteral("\r\x1b[%1A\x1b[J").arg(count);
}

int columns()
{
    winsize size{};
    if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}
#endif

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
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return 0;
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
        return 0;
    return wide(c) ? 2 : 1;
}

} // namespace

int display_width(QStringView text)
{
    int width = 0;
    for (const char32_t c : text.toUcs4())
        width += char_width(c);
    return width;
}

QString fit_width(const QString &text, int columns)
{
    int width = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair = text[end].isHighSurrogate() && end + 1 < text.size()
                          && text[end + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text[end], text[end + 1])
                                : char32_t(text[end].unicode());
        width += char_width(c);
        if (width > columns)
            break;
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
    write_err(rows_away() + lines.join(QLatin1Char('\n')) + QLatin1Char('\n') + rows_text());
}

void Console::show_rows(const QStringList &rows)
{
    if (!m_live || rows == m_rows)
        return;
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
