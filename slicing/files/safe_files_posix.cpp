// The POSIX side of safe_files.h: every call goes through the folder's descriptor (openat and
// its kin), so a folder renamed or replaced under its name is still the one held.
#include "slicing/files/safe_files.h"

#include <QFile>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace slicer {

namespace {

int fd_of(qintptr h)
{
    return int(h);
}

FileId id_of(const struct stat &st)
{
    return FileId{quint64(st.st_dev), quint64(st.st_ino)};
}

} // namespace

const int Dir::bad_name = EINVAL;

bool name_taken_error(int code)
{
    return code == EEXIST || code == ENOTEMPTY;
}

bool missing_error(int code)
{
    return code == ENOENT;
}

std::optional<FileId> file_id(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return id_of(st);
}

NativeHandle::~NativeHandle()
{
    if (m_value != invalid)
        ::close(fd_of(m_value));
}

qint64 ReadFile::read_some(qintptr handle, char *into, qint64 n, qint64 offset)
{
    for (;;) {
        const ssize_t got = ::pread(fd_of(handle), into, size_t(n), off_t(offset));
        if (got >= 0 || errno != EINTR)
            return qint64(got);
    }
}

// Dir ------------------------------------------------------------------------------------------

int Dir::open_chosen()
{
    const int fd = ::open(QFile::encodeName(m_path).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    return fd < 0 ? errno : take(fd, true);
}

int Dir::open_inside(const Dir &parent, const QString &name, Hold hold)
{
    Q_UNUSED(hold);
    const int fd = ::openat(parent.descriptor(),
                            QFile::encodeName(name).constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    return fd < 0 ? (errno == ELOOP ? ENOTDIR : errno) : take(fd, false);
}

int Dir::take(qintptr handle, bool links_are_folders)
{
    Q_UNUSED(links_are_folders);
    m_handle = NativeHandle(handle);
    struct stat st;
    if (::fstat(fd_of(handle), &st) != 0)
        return errno;
    m_id = id_of(st);
    return 0;
}

bool Dir::private_to_user() const
{
    if (!is_open())
        return false;
    struct stat st;
    return ::fstat(descriptor(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
           && (st.st_mode & 07777) == 0700;
}

QString Dir::current_path() const
{
#if defined(Q_OS_LINUX)
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(descriptor());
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
    if (::fcntl(descriptor(), F_GETPATH, buf) != 0)
        return m_path;
    return QFile::decodeName(buf);
#else
    return m_path;
#endif
}

Entry Dir::look_up(const QString &name) const
{
    Entry e;
    struct stat st;
    if (::fstatat(descriptor(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW)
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
    e.id = id_of(st);
    e.size = qint64(st.st_size);
    return e;
}

std::optional<QList<Dir::Listed>> Dir::list_kinds(int *error) const
{
    QList<Listed> found;
    // A descriptor of its own, so that the listing has its own position.
    const int fd = ::openat(descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    return found;
}

Opened Dir::open_plain(const QString &name) const
{
    Opened o;
    // Non-blocking, so that a FIFO planted under the name cannot hold the open; no link is
    // followed, so nothing outside the folder is read.
    const int fd = ::openat(descriptor(),
                            QFile::encodeName(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        o.error = errno;
        o.fault = errno == ENOENT                    ? OpenFault::missing
                  : errno == ELOOP || errno == ENXIO ? OpenFault::not_regular
                                                     : OpenFault::failed;
        return o;
    }
    o.file.m_handle = NativeHandle(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        o.error = errno;
        o.fault = OpenFault::failed;
    } else if (!S_ISREG(st.st_mode)) {
        o.fault = OpenFault::not_regular;
    } else {
        o.file.m_size = qint64(st.st_size);
    }
    return o;
}

int Dir::make_folder(const QString &name) const
{
    if (!plain_name(name))
        return bad_name;
    return ::mkdirat(descriptor(), QFile::encodeName(name).constData(), 0700) == 0 ? 0 : errno;
}

int Dir::write_new(const QString &name, const QByteArray &data) const
{
    if (!plain_name(name))
        return bad_name;
    const QByteArray n = QFile::encodeName(name);
    const int fd = ::openat(descriptor(),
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
        ::unlinkat(descriptor(), n.constData(), 0);
    return code;
}

int Dir::remove_file(const QString &name) const
{
    if (!plain_name(name))
        return bad_name;
    const QByteArray n = QFile::encodeName(name);
    struct stat st;
    if (::fstatat(descriptor(), n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EEXIST;
    // Should the entry be swapped in between, unlinkat without AT_REMOVEDIR removes a link
    // itself, never what it points to, and refuses a folder.
    return ::unlinkat(descriptor(), n.constData(), 0) == 0 ? 0 : errno;
}

int Dir::move(const QString &from, const Dir &target, const QString &to, bool replace) const
{
    if (!plain_name(from) || !plain_name(to))
        return bad_name;
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    const int sfd = descriptor();
    const int dfd = target.descriptor();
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
}

int Dir::remove_held(const QString &name, Dir &held) const
{
    // Only an empty folder goes, and remove_folder() made sure it is the one held; should it be
    // swapped for a link in between, AT_REMOVEDIR refuses a link.
    const int r = ::unlinkat(descriptor(), QFile::encodeName(name).constData(), AT_REMOVEDIR);
    const int code = r == 0 ? 0 : errno;
    held = Dir();
    return code;
}

bool Dir::try_lock() const
{
    if (!is_open())
        return false;
    int r;
    do
        r = ::flock(descriptor(), LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0;
}

} // namespace slicer
