// The Windows side of console_platform.h: the console's own calls, and UTF-8 with CRLF for a file
// or a pipe, where POSIX writes bytes and terminal control sequences in console_posix.cpp.
#include "cli/console_platform.h"

#include "slicing/files/windows_api.h"

#include <algorithm>

namespace slicer::cli {

namespace {

HANDLE handle_of(Stream s)
{
    return GetStdHandle(s == Stream::err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool is_console(HANDLE h)
{
    DWORD mode = 0;
    return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

} // namespace

// Writes all of `text`; false, with the system's reason in `why`, when it cannot.
bool write_to(Stream s, const QString &text, QString *why)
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

} // namespace slicer::cli
