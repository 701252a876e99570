// The POSIX side of console_platform.h: bytes to the descriptors and a terminal's control
// sequences, where Windows uses the console's own calls in console_win.cpp.
#include "cli/console_platform.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

namespace slicer::cli {

// Writes all of `text`; false, with the system's reason in `why`, when it cannot.
bool write_to(Stream s, const QString &text, QString *why)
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

} // namespace slicer::cli
