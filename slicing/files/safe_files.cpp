#include "slicing/files/safe_files.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <utility>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace slicer {

bool plain_name(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        if (c == u'/' || c.unicode() == 0)
            return false;
#ifdef Q_OS_WIN
        if (c == u'\\')
            return false;
#endif
    }
    return true;
}

namespace {

#ifdef Q_OS_WIN
constexpr int bad_name = ERROR_INVALID_NAME;

HANDLE as_handle(qintptr h)
{
    return reinterpret_cast<HANDLE>(h);
}

const wchar_t *wide(const QString &s)
{
    return reinterpret_cast<const wchar_t *>(s.utf16());
}

EntryKind kind_of(DWORD attrs)
{
    if (attrs & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return EntryKind::other;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY)
        return EntryKind::directory;
    return EntryKind::regular;
}

FileId id_of(const BY_HANDLE_FILE_INFORMATION &info)
{
    return FileId{info.dwVolumeSerialNumber,
                  (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Opens an entry itself, a link or junction as what it is, never what it points to.
HANDLE open_entry(const QString &path, DWORD access, DWORD share)
{
    return CreateFileW(wide(path),
                       access,
                       share,
                       nullptr,
                       OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool mark_for_deletion(HANDLE h)
{
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// A virus scanner or the search indexer opens a file that has just been written, and for that
// moment Windows refuses to rename or remove it; so such a refusal is tried again for a while.
template<typename Attempt> DWORD retried(Attempt attempt)
{
    DWORD pause = 10;
    for (DWORD waited = 0;; waited += pause, pause = std::min<DWORD>(pause * 2, 200)) {
        const DWORD code = attempt();
        const bool in_use = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION
                            || code == ERROR_ACCESS_DENIED;
        if (!in_use || waited >= 2000)
            return code;
        Sleep(pause);
    }
}
#else
constexpr int bad_name = EINVAL;

int fd_of(qintptr h)
{
    return int(h);
}
#endif

} // namespace

QString error_text(int code)
{
    return qt_error_string(code);
}

bool name_taken_error(int code)
{
#ifdef Q_OS_WIN
    return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
#else
    return code == EEXIST || code == ENOTEMPTY;
#endif
}

bool missing_error(int code)
{
#ifdef Q_OS_WIN
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
#else
    return code == ENOENT;
#endif
}

std::optional<FileId> file_id(const QString &path)
{
#ifdef Q_OS_WIN
    HANDLE h = CreateFileW(wide(QDir::toNativeSeparators(path)),
                           0,
                           share_all,
                           nullptr,
                           OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    return id_of(info);
#else
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileId{quint64(st.st_dev), quint64(st.st_ino)};
#endif
}

// ReadFile -------------------------------------------------------------------------------------

ReadFile::~ReadFile()
{
    if (m_handle == invalid)
        return;
#ifdef Q_OS_WIN
    CloseHandle(as_handle(m_handle));
#else
    ::close(fd_of(m_handle));
#endif
}

ReadFile::ReadFile(ReadFile &&other) noexcept
    : m_handle(std::exchange(other.m_handle, invalid))
    , m_size(other.m_size)
{
}

ReadFile &ReadFile::operator=(ReadFile &&other) noexcept
{
    if (this != &other) {
        ReadFile old(std::move(*this));
        m_handle = std::exchange(other.m_handle, invalid);
        m_size = other.m_size;
    }
    return *this;
}

QByteArray ReadFile::read_at(qint64 offset, qint64 n, bool *ok) const
{
    QByteArray out;
    if (ok)
        *ok = false;
    if (m_handle == invalid || offset < 0 || n < 0)
        return out;
    n = std::min(n, std::max<qint64>(0, m_size - offset));
    out.resize(n);
    qint64 done = 0;
    while (done < n) {
#ifdef Q_OS_WIN
        OVERLAPPED at = {};
        const quint64 where = quint64(offset + done);
        at.Offset = DWORD(where);
        at.OffsetHigh = DWORD(where >> 32);
        DWORD got = 0;
        const DWORD want = DWORD(std::min<qint64>(n - done, 1 << 30));
        if (!::ReadFile(as_handle(m_handle), out.data() + done, want, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return {};
        }
#else
        const ssize_t got
            = ::pread(fd_of(m_handle), out.data() + done, size_t(n - done), off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
#endif
        if (got == 0)
            break; // the file shrank since it was opened
        done += qint64(got);
    }
    out.truncate(done);
    if (ok)
        *ok = true;
    return out;
}

std::optional<QByteArray> ReadFile::read_all(qint64 limit) const
{
    if (m_size > limit)
        return std::nullopt;
    bool ok = false;
    QByteArray data = read_at(0, m_size, &ok);
    if (!ok)
        return std::nullopt;
    return data;
}

// Dir ------------------------------------------------------------------------------------------

Dir::~Dir()
{
    if (m_handle == invalid)
        return;
#ifdef Q_OS_WIN
    CloseHandle(as_handle(m_handle));
#else
    ::close(fd_of(m_handle));
#endif
}

Dir::Dir(Dir &&other) noexcept
    : m_handle(std::exchange(other.m_handle, invalid))
    , m_path(std::move(other.m_path))
    , m_id(other.m_id)
    , m_held(other.m_held)
{
}

Dir &Dir::operator=(Dir &&other) noexcept
{
    if (this != &other) {
        Dir old(std::move(*this));
        m_handle = std::exchange(other.m_handle, invalid);
        m_path = std::move(other.m_path);
        m_id = other.m_id;
        m_held = other.m_held;
    }
    return *this;
}

QString Dir::path_of(const QString &name) const
{
    return QDir::toNativeSeparators(QDir(m_path).filePath(name));
}

std::optional<Dir> Dir::open(const QString &path, int *error)
{
    int code = 0;
    Dir d;
    d.m_path = QDir::toNativeSeparators(QDir::cleanPath(QDir(path).absolutePath()));
#ifdef Q_OS_WIN
    // Held without FILE_SHARE_DELETE: nobody can rename or remove the folder while it is held,
    // so its path stays true for every operation that goes by path here.
    HANDLE h = CreateFileW(wide(d.m_path),
                           FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr,
                           OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    // The user's choice may be a link to a folder, which is followed here, once.
    code = h == INVALID_HANDLE_VALUE ? int(GetLastError())
                                     : d.take(reinterpret_cast<qintptr>(h), true);
#else
    const int fd = ::open(QFile::encodeName(d.m_path).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    code = fd < 0 ? errno : d.take(fd, true);
#endif
    return opened(std::move(d), code, error);
}

int Dir::take(qintptr handle, bool links_are_folders)
{
    m_handle = handle;
#ifdef Q_OS_WIN
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(as_handle(handle), &info))
        return int(GetLastError());
    const EntryKind kind = links_are_folders && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                               ? EntryKind::directory
                               : kind_of(info.dwFileAttributes);
    if (kind != EntryKind::directory)
        return ERROR_DIRECTORY;
    m_id = id_of(info);
#else
    Q_UNUSED(links_are_folders);
    struct stat st;
    if (::fstat(fd_of(handle), &st) != 0)
        return errno;
    m_id = FileId{quint64(st.st_dev), quint64(st.st_ino)};
#endif
    return 0;
}

bool Dir::private_to_user() const
{
    if (!is_open())
        return false;
#ifdef Q_OS_WIN
    return true;
#else
    struct stat st;
    return ::fstat(fd_of(m_handle), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
           && (st.st_mode & 07777) == 0700;
#endif
}

std::optional<Dir> Dir::opened(Dir d, int code, int *error)
{
    if (error)
        *error = code;
    if (code != 0)
        return std::nullopt;
    return d;
}

std::optional<Dir> Dir::open_folder(const QString &name, Hold hold, int *error) const
{
    int code = 0;
    Dir d;
    d.m_path = path_of(name);
    if (!plain_name(name)) {
        code = bad_name;
    } else {
#ifdef Q_OS_WIN
        DWORD access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
        DWORD share = share_all;
        // A rename or a removal must open the folder for deletion, which a handle without
        // FILE_SHARE_DELETE refuses. Asking for deletion ourselves is refused in turn while
        // another job pins the folder, or while a child works in it (Windows holds a working
        // folder without that share).
        if (hold != Hold::shared)
            share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        d.m_held = hold != Hold::shared;
        if (hold == Hold::claimed)
            access |= DELETE;
        HANDLE h = open_entry(d.m_path, access, share);
        code = h == INVALID_HANDLE_VALUE ? int(GetLastError())
                                         : d.take(reinterpret_cast<qintptr>(h), false);
#else
        Q_UNUSED(hold);
        const int fd = ::openat(fd_of(m_handle),
                                QFile::encodeName(name).constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        code = fd < 0 ? (errno == ELOOP ? ENOTDIR : errno) : d.take(fd, false);
#endif
    }
    return opened(std::move(d), code, error);
}

QString Dir::current_path() const
{
#ifdef Q_OS_WIN
    // A pinned folder cannot move, and an output folder holds a pinned one for the whole job.
    return m_path;
#elif defined(Q_OS_LINUX)
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd_of(m_handle));
    QByteArray buf(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(link.constData(), buf.data(), size_t(buf.size()));
    if (n <= 0 || n >= buf.size() || buf[0] != '/')
        return m_path;
    buf.truncate(n);
    if (buf.endsWith(" (deleted)"))
        return m_path;
    return QFile::decodeName(buf);
#elif defined(F_GETPATH)
    char buf[PATH_MAX];
    if (::fcntl(fd_of(m_handle), F_GETPATH, buf) != 0)
        return m_path;
    return QFile::decodeName(buf);
#else
    return m_path;
#endif
}

Entry Dir::entry(const QString &name) const
{
    Entry e;
    if (!plain_name(name)) {
        e.error = bad_name;
        e.kind = EntryKind::other;
        return e;
    }
#ifdef Q_OS_WIN
    HANDLE h = open_entry(path_of(name), FILE_READ_ATTRIBUTES, share_all);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (missing_error(int(code)))
            return e;
        // Something stands there that cannot even be looked at; it is not ours to replace.
        e.kind = EntryKind::other;
        e.error = int(code);
        return e;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        e.kind = kind_of(info.dwFileAttributes);
        e.id = id_of(info);
        e.size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
        if (e.kind == EntryKind::regular && GetFileType(h) != FILE_TYPE_DISK)
            e.kind = EntryKind::other;
    } else {
        e.kind = EntryKind::other;
        e.error = int(GetLastError());
    }
    CloseHandle(h);
#else
    struct stat st;
    if (::fstatat(fd_of(m_handle), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW)
        != 0) {
        if (errno == ENOENT)
            return e;
        e.kind = EntryKind::other;
        e.error = errno;
        return e;
    }
    e.kind = S_ISREG(st.st_mode)   ? EntryKind::regular
             : S_ISDIR(st.st_mode) ? EntryKind::directory
                                   : EntryKind::other;
    e.id = FileId{quint64(st.st_dev), quint64(st.st_ino)};
    e.size = qint64(st.st_size);
#endif
    return e;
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

std::optional<QList<Dir::Listed>> Dir::list_kinds(int *error) const
{
    QList<Listed> found;
#ifdef Q_OS_WIN
    // A handle of its own, so that the listing starts at the beginning; it lets others delete,
    // or it would be refused next to a claim of our own. The folder is pinned, so its path
    // still names it, and that is checked.
    HANDLE h = open_entry(m_path, FILE_LIST_DIRECTORY | SYNCHRONIZE, share_all);
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)
        || !(id_of(info) == m_id)) {
        if (error)
            *error = h == INVALID_HANDLE_VALUE ? int(GetLastError()) : ERROR_DIRECTORY;
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        return std::nullopt;
    }
    alignas(8) static thread_local char buffer[64 * 1024];
    DWORD code = 0;
    while (GetFileInformationByHandleEx(h, FileIdBothDirectoryInfo, buffer, sizeof buffer)) {
        for (const char *at = buffer;;) {
            const auto *entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(at);
            const QString name = QString::fromWCharArray(
                entry->FileName, int(entry->FileNameLength / sizeof(WCHAR)));
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                found.append({name, kind_of(entry->FileAttributes)});
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
    code = GetLastError();
    CloseHandle(h);
    if (code != ERROR_NO_MORE_FILES && code != ERROR_FILE_NOT_FOUND) {
        if (error)
            *error = int(code);
        return std::nullopt;
    }
#else
    // A descriptor of its own, so that the listing has its own position.
    const int fd = ::openat(fd_of(m_handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d) {
        if (error)
            *error = errno;
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    errno = 0;
    while (const dirent *e = ::readdir(d)) {
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        const QString name = QFile::decodeName(n);
        EntryKind kind = e->d_type == DT_REG   ? EntryKind::regular
                         : e->d_type == DT_DIR ? EntryKind::directory
                                               : EntryKind::other;
        // Some file systems do not say; then it is looked up.
        if (e->d_type == DT_UNKNOWN)
            kind = entry(name).kind;
        found.append({name, kind});
        errno = 0;
    }
    const int code = errno;
    ::closedir(d);
    if (code != 0) {
        if (error)
            *error = code;
        return std::nullopt;
    }
#endif
    return found;
}

Opened Dir::open_read(const QString &name) const
{
    Opened o;
    if (!plain_name(name)) {
        o.fault = OpenFault::failed;
        o.error = bad_name;
        return o;
    }
#ifdef Q_OS_WIN
    HANDLE h = open_entry(path_of(name), GENERIC_READ, share_all);
    if (h == INVALID_HANDLE_VALUE) {
        o.error = int(GetLastError());
        o.fault = missing_error(o.error) ? OpenFault::missing : OpenFault::failed;
        return o;
    }
    o.file.m_handle = reinterpret_cast<qintptr>(h);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        o.error = int(GetLastError());
        o.fault = OpenFault::failed;
    } else if (kind_of(info.dwFileAttributes) != EntryKind::regular
               || GetFileType(h) != FILE_TYPE_DISK) {
        o.fault = OpenFault::not_regular;
    } else {
        o.file.m_size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    }
#else
    // Non-blocking, so that a FIFO planted under the name cannot hold the open; no link is
    // followed, so nothing outside the folder is read.
    const int fd = ::openat(fd_of(m_handle),
                            QFile::encodeName(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        o.error = errno;
        o.fault = errno == ENOENT                    ? OpenFault::missing
                  : errno == ELOOP || errno == ENXIO ? OpenFault::not_regular
                                                     : OpenFault::failed;
        return o;
    }
    o.file.m_handle = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        o.error = errno;
        o.fault = OpenFault::failed;
    } else if (!S_ISREG(st.st_mode)) {
        o.fault = OpenFault::not_regular;
    } else {
        o.file.m_size = qint64(st.st_size);
    }
#endif
    if (o.fault != OpenFault::none)
        o.file = ReadFile();
    return o;
}

int Dir::make_folder(const QString &name) const
{
    if (!plain_name(name))
        return bad_name;
#ifdef Q_OS_WIN
    return CreateDirectoryW(wide(path_of(name)), nullptr) ? 0 : int(GetLastError());
#else
    return ::mkdirat(fd_of(m_handle), QFile::encodeName(name).constData(), 0700) == 0 ? 0 : errno;
#endif
}

int Dir::write_new(const QString &name, const QByteArray &data) const
{
    if (!plain_name(name))
        return bad_name;
#ifdef Q_OS_WIN
    HANDLE h = CreateFileW(wide(path_of(name)),
                           GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ,
                           nullptr,
                           CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return int(GetLastError());
    qsizetype done = 0;
    DWORD code = 0;
    while (done < data.size()) {
        DWORD wrote = 0;
        const DWORD want = DWORD(std::min<qsizetype>(data.size() - done, 1 << 30));
        if (!WriteFile(h, data.constData() + done, want, &wrote, nullptr) || wrote == 0) {
            code = GetLastError();
            break;
        }
        done += wrote;
    }
    if (code == 0 && !FlushFileBuffers(h))
        code = GetLastError();
    if (code != 0)
        mark_for_deletion(h);
    if (!CloseHandle(h) && code == 0)
        code = GetLastError();
    return int(code);
#else
    const QByteArray n = QFile::encodeName(name);
    const int fd = ::openat(fd_of(m_handle),
                            n.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                            0666);
    if (fd < 0)
        return errno;
    int code = 0;
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t wrote = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            code = wrote < 0 ? errno : ENOSPC;
            break;
        }
        done += wrote;
    }
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code != 0)
        ::unlinkat(fd_of(m_handle), n.constData(), 0);
    return code;
#endif
}

int Dir::remove_file(const QString &name) const
{
    if (!plain_name(name))
        return bad_name;
#ifdef Q_OS_WIN
    return int(retried([&]() -> DWORD {
        HANDLE h = open_entry(path_of(name), DELETE | FILE_READ_ATTRIBUTES, share_all);
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError();
        // What is removed is the very entry looked at: the check and the removal go through
        // one handle.
        BY_HANDLE_FILE_INFORMATION info;
        DWORD code = 0;
        if (!GetFileInformationByHandle(h, &info))
            code = GetLastError();
        else if (kind_of(info.dwFileAttributes) != EntryKind::regular)
            code = ERROR_FILE_EXISTS;
        else if (!mark_for_deletion(h))
            code = GetLastError();
        CloseHandle(h);
        return code;
    }));
#else
    const QByteArray n = QFile::encodeName(name);
    struct stat st;
    if (::fstatat(fd_of(m_handle), n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EEXIST;
    // Should the entry be swapped in between, unlinkat without AT_REMOVEDIR removes a link
    // itself, never what it points to, and refuses a folder.
    return ::unlinkat(fd_of(m_handle), n.constData(), 0) == 0 ? 0 : errno;
#endif
}

int Dir::move(const QString &from, const Dir &target, const QString &to, bool replace) const
{
    if (!plain_name(from) || !plain_name(to))
        return bad_name;
#ifdef Q_OS_WIN
    const QString src = path_of(from);
    const QString dst = target.path_of(to);
    const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    return int(retried(
        [&]() -> DWORD { return MoveFileExW(wide(src), wide(dst), flags) ? 0 : GetLastError(); }));
#else
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    const int sfd = fd_of(m_handle);
    const int dfd = fd_of(target.m_handle);
    // renameat replaces the name, never writes through it: a link planted after the caller's
    // check is replaced, not followed.
    if (replace)
        return ::renameat(sfd, src.constData(), dfd, dst.constData()) == 0 ? 0 : errno;
#if defined(Q_OS_LINUX) && defined(RENAME_NOREPLACE)
    if (::renameat2(sfd, src.constData(), dfd, dst.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#elif defined(Q_OS_DARWIN) && defined(RENAME_EXCL)
    if (::renameatx_np(sfd, src.constData(), dfd, dst.constData(), RENAME_EXCL) == 0)
        return 0;
    if (errno != ENOTSUP)
        return errno;
#endif
    // File systems without an atomic no-replace rename: a hard link refuses an existing target
    // just as well.
    if (::linkat(sfd, src.constData(), dfd, dst.constData(), 0) == 0) {
        if (::unlinkat(sfd, src.constData(), 0) == 0)
            return 0;
        const int code = errno;
        ::unlinkat(dfd, dst.constData(), 0);
        return code;
    }
    if (errno == EEXIST)
        return errno;
    // No hard links either (some network and FAT file systems): check, then rename.
    if (target.entry(to).kind != EntryKind::none)
        return EEXIST;
    return ::renameat(sfd, src.constData(), dfd, dst.constData()) == 0 ? 0 : errno;
#endif
}

int Dir::remove_folder(const QString &name, Dir &held) const
{
    const FileId expected = held.id();
    const Entry e = entry(name);
    if (e.kind != EntryKind::directory || !(e.id == expected)) {
        held = Dir();
        return e.error ? e.error : bad_name;
    }
#ifdef Q_OS_WIN
    // Our own hold would refuse the removal; a child's working folder lingers for a moment
    // after it ends (its console host holds it under wine), hence the retries.
    held = Dir();
    const QString path = path_of(name);
    return int(retried([&]() -> DWORD {
        HANDLE h = open_entry(path, DELETE | FILE_READ_ATTRIBUTES, share_all);
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError();
        BY_HANDLE_FILE_INFORMATION info;
        DWORD code = 0;
        if (!GetFileInformationByHandle(h, &info))
            code = GetLastError();
        else if (kind_of(info.dwFileAttributes) != EntryKind::directory
                 || !(id_of(info) == expected))
            code = ERROR_DIRECTORY;
        else if (!mark_for_deletion(h))
            code = GetLastError();
        CloseHandle(h);
        return code;
    }));
#else
    // Only an empty folder goes, and the check above makes sure it is the one held; should it
    // be swapped for a link in between, AT_REMOVEDIR refuses a link.
    const int r = ::unlinkat(fd_of(m_handle), QFile::encodeName(name).constData(), AT_REMOVEDIR);
    const int code = r == 0 ? 0 : errno;
    held = Dir();
    return code;
#endif
}

bool Dir::try_lock() const
{
    if (m_handle == invalid)
        return false;
#ifdef Q_OS_WIN
    // The hold is the lock there: a pinned or claimed folder refuses every other claim.
    return m_held;
#else
    int r;
    do
        r = ::flock(fd_of(m_handle), LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0;
#endif
}

} // namespace slicer
