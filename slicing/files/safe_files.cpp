// What both platforms share; safe_files_posix.cpp and safe_files_win.cpp hold the calls into
// each system.
#include "slicing/files/safe_files.h"

#include <QDir>

#include <algorithm>
#include <utility>

namespace slicer {

// Rejects any name that could reach outside this folder or name the folder itself, so each Dir
// call that takes a name touches one entry directly inside it.
bool plain_name(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // '/' separates on every system; Windows also takes its own '\'.
    for (QChar c : name) {
        // A NUL would end the encoded name early in the system calls, so the name used would
        // differ from the one checked.
        if (c == u'/' || c == QDir::separator() || c.unicode() == 0)
            return false;
    }
    return true;
}

QString error_text(int code)
{
    return qt_error_string(code);
}

// The old handle moves into `old`, which closes it on leaving the block, only after this object
// has taken the new value; the self check keeps a self-move from closing its own handle.
NativeHandle &NativeHandle::operator=(NativeHandle &&other) noexcept
{
    if (this != &other) {
        NativeHandle old(std::move(*this));
        m_value = std::exchange(other.m_value, invalid);
    }
    return *this;
}

// ReadFile -------------------------------------------------------------------------------------

QByteArray ReadFile::read_at(qint64 offset, qint64 n, bool *ok) const
{
    QByteArray out;
    if (ok)
        *ok = false;
    if (!is_open() || offset < 0 || n < 0)
        return out;
    // Clamps to the size recorded at open: with size 100, offset 90 and n 50, ten bytes are read;
    // an offset past the end reads none and still reports ok.
    n = std::min(n, std::max<qint64>(0, m_size - offset));
    out.resize(n);
    qint64 done = 0;
    while (done < n) {
        const qint64 got = read_some(m_handle.get(), out.data() + done, n - done, offset + done);
        if (got < 0)
            return {};
        if (got == 0)
            break; // the file shrank since it was opened
        done += got;
    }
    // A file that shrank gives its shorter contents with ok true; only a failed read gives
    // nothing.
    out.truncate(done);
    if (ok)
        *ok = true;
    return out;
}

std::optional<QByteArray> ReadFile::read_all(qint64 limit) const
{
    // `limit` is checked against the size recorded at open, and only that many bytes are read even
    // if the file has grown since.
    if (m_size > limit)
        return std::nullopt;
    bool ok = false;
    QByteArray data = read_at(0, m_size, &ok);
    if (!ok)
        return std::nullopt;
    return data;
}

// Dir ------------------------------------------------------------------------------------------

QString Dir::path_of(const QString &name) const
{
    return QDir::toNativeSeparators(QDir(m_path).filePath(name));
}

std::optional<Dir> Dir::open(const QString &path, int *error)
{
    Dir d;
    d.m_path = QDir::toNativeSeparators(QDir::cleanPath(QDir(path).absolutePath()));
    const int code = d.open_chosen();
    return opened(std::move(d), code, error);
}

std::optional<Dir> Dir::open_folder(const QString &name, Hold hold, int *error) const
{
    Dir d;
    d.m_path = path_of(name);
    // m_path is set even for a bad name; opened() drops the object on any nonzero code.
    const int code = plain_name(name) ? d.open_inside(*this, name, hold) : bad_name;
    return opened(std::move(d), code, error);
}

std::optional<Dir> Dir::opened(Dir d, int code, int *error)
{
    // The code is written even on success, so callers can read 0 there.
    if (error)
        *error = code;
    if (code != 0)
        return std::nullopt;
    return d;
}

std::optional<QStringList> Dir::list(int *error) const
{
    const auto listed = list_kinds(error);
    if (!listed)
        return std::nullopt;
    QStringList names;
    names.reserve(listed->size());
    for (const Listed &l : *listed)
        names.append(l.name);
    return names;
}

Entry Dir::entry(const QString &name) const
{
    if (!plain_name(name))
        return Entry{EntryKind::other, FileId(), 0, bad_name};
    return look_up(name);
}

Opened Dir::open_read(const QString &name) const
{
    if (!plain_name(name))
        return Opened{ReadFile(), OpenFault::failed, bad_name};
    Opened o = open_plain(name);
    if (o.fault != OpenFault::none)
        o.file = ReadFile();
    return o;
}

int Dir::remove_folder(const QString &name, Dir &held) const
{
    const Entry e = entry(name);
    // A missing name (kind none, no error) or another folder under it both close `held` and return
    // bad_name.
    if (e.kind != EntryKind::directory || !(e.id == held.id())) {
        held = Dir();
        return e.error ? e.error : bad_name;
    }
    return remove_held(name, held);
}

} // namespace slicer
