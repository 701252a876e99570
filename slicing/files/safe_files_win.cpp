// The Windows side of safe_files.h. Windows has no calls relative to a folder handle for most of
// these, so a held folder is pinned instead (opened without FILE_SHARE_DELETE) and its path
// stays true; every entry is opened as itself, a link or junction never followed.
#include "slicing/files/safe_files.h"
#include "slicing/files/windows_api.h"

#include <QDir>

#include <algorithm>

namespace slicer {

namespace {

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

qint64 size_of(const BY_HANDLE_FILE_INFORMATION &info)
{
    return qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

// Removes the entry at `path` when `wanted` accepts what it is, and refuses with `refusal` when
// not. The check and the removal go through one handle, so what is removed is the very entry
// looked at; a refusal because it is in use is retried.
template<typename Wanted> DWORD remove_entry(const QString &path, Wanted wanted, DWORD refusal)
{
    return retried([&]() -> DWORD {
        HANDLE h = open_entry(path, DELETE | FILE_READ_ATTRIBUTES, share_all);
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError();
        BY_HANDLE_FILE_INFORMATION info;
        DWORD code = 0;
        if (!GetFileInformationByHandle(h, &info))
            code = GetLastError();
        else if (!wanted(info))
            code = refusal;
        else if (!mark_for_deletion(h))
            code = GetLastError();
        CloseHandle(h);
        return code;
    });
}

} // namespace

const int Dir::bad_name = ERROR_INVALID_NAME;

bool name_taken_error(int code)
{
    return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
}

bool missing_error(int code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

std::optional<FileId> file_id(const QString &path)
{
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
}

NativeHandle::~NativeHandle()
{
    if (m_value != invalid)
        CloseHandle(as_handle(m_value));
}

qint64 ReadFile::read_some(qintptr handle, char *into, qint64 n, qint64 offset)
{
    OVERLAPPED at = {};
    at.Offset = DWORD(quint64(offset));
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    DWORD got = 0;
    const DWORD want = DWORD(std::min<qint64>(n, 1 << 30));
    if (!::ReadFile(as_handle(handle), into, want, &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return qint64(got);
}

// Dir ------------------------------------------------------------------------------------------

int Dir::open_chosen()
{
    // Held without FILE_SHARE_DELETE: nobody can rename or remove the folder while it is held,
    // so its path stays true for every operation that goes by path here.
    HANDLE h = CreateFileW(wide(m_path),
                           FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr,
                           OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    // The user's choice may be a link to a folder, which is followed here, once.
    return h == INVALID_HANDLE_VALUE ? int(GetLastError())
                                     : take(reinterpret_cast<qintptr>(h), true);
}

int Dir::open_inside(const Dir &parent, const QString &name, Hold hold)
{
    Q_UNUSED(parent);
    Q_UNUSED(name);
    DWORD access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    DWORD share = share_all;
    // A rename or a removal must open the folder for deletion, which a handle without
    // FILE_SHARE_DELETE refuses. Asking for deletion ourselves is refused in turn while
    // another job pins the folder, or while a child works in it (Windows holds a working
    // folder without that share).
    if (hold != Hold::shared)
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    m_held = hold != Hold::shared;
    if (hold == Hold::claimed)
        access |= DELETE;
    // m_path is already `name` inside the pinned `parent`.
    HANDLE h = open_entry(m_path, access, share);
    return h == INVALID_HANDLE_VALUE ? int(GetLastError())
                                     : take(reinterpret_cast<qintptr>(h), false);
}

int Dir::take(qintptr handle, bool links_are_folders)
{
    m_handle = NativeHandle(handle);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(as_handle(handle), &info))
        return int(GetLastError());
    const EntryKind kind = links_are_folders && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                               ? EntryKind::directory
                               : kind_of(info.dwFileAttributes);
    if (kind != EntryKind::directory)
        return ERROR_DIRECTORY;
    m_id = id_of(info);
    return 0;
}

bool Dir::private_to_user() const
{
    // A folder's rights are inherited there, and its owner may be a group the user belongs to:
    // the record the folder holds has to prove it ours alone.
    return is_open();
}

QString Dir::current_path() const
{
    // A pinned folder cannot move, and an output folder holds a pinned one for the whole job.
    return m_path;
}

Entry Dir::look_up(const QString &name) const
{
    Entry e;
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
        e.size = size_of(info);
        if (e.kind == EntryKind::regular && GetFileType(h) != FILE_TYPE_DISK)
            e.kind = EntryKind::other;
    } else {
        e.kind = EntryKind::other;
        e.error = int(GetLastError());
    }
    CloseHandle(h);
    return e;
}

std::optional<QList<Dir::Listed>> Dir::list_kinds(int *error) const
{
    QList<Listed> found;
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
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (code != ERROR_NO_MORE_FILES && code != ERROR_FILE_NOT_FOUND) {
        if (error)
            *error = int(code);
        return std::nullopt;
    }
    return found;
}

Opened Dir::open_plain(const QString &name) const
{
    Opened o;
    HANDLE h = open_entry(path_of(name), GENERIC_READ, share_all);
    if (h == INVALID_HANDLE_VALUE) {
        o.error = int(GetLastError());
        o.fault = missing_error(o.error) ? OpenFault::missing : OpenFault::failed;
        return o;
    }
    o.file.m_handle = NativeHandle(reinterpret_cast<qintptr>(h));
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        o.error = int(GetLastError());
        o.fault = OpenFault::failed;
    } else if (kind_of(info.dwFileAttributes) != EntryKind::regular
               || GetFileType(h) != FILE_TYPE_DISK) {
        o.fault = OpenFault::not_regular;
    } else {
        o.file.m_size = size_of(info);
    }
    return o;
}

int Dir::make_folder(const QString &name) const
{
    if (!plain_name(name))
        return bad_name;
    return CreateDirectoryW(wide(path_of(name)), nullptr) ? 0 : int(GetLastError());
}

int Dir::write_new(const QString &name, const QByteArray &data) const
{
    if (!plain_name(name))
        return bad_name;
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
}

int Dir::remove_file(const QString &name) const
{
    if (!plain_name(name))
        return bad_name;
    const auto regular = [](const BY_HANDLE_FILE_INFORMATION &info) {
        return kind_of(info.dwFileAttributes) == EntryKind::regular;
    };
    return int(remove_entry(path_of(name), regular, ERROR_FILE_EXISTS));
}

int Dir::move(const QString &from, const Dir &target, const QString &to, bool replace) const
{
    if (!plain_name(from) || !plain_name(to))
        return bad_name;
    const QString src = path_of(from);
    const QString dst = target.path_of(to);
    const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    return int(retried(
        [&]() -> DWORD { return MoveFileExW(wide(src), wide(dst), flags) ? 0 : GetLastError(); }));
}

int Dir::remove_held(const QString &name, Dir &held) const
{
    // Our own hold would refuse the removal; a child's working folder lingers for a moment
    // after it ends (its console host holds it under wine), hence the retries.
    const FileId expected = held.id();
    held = Dir();
    const auto same_folder = [&](const BY_HANDLE_FILE_INFORMATION &info) {
        return kind_of(info.dwFileAttributes) == EntryKind::directory && id_of(info) == expected;
    };
    return int(remove_entry(path_of(name), same_folder, ERROR_DIRECTORY));
}

bool Dir::try_lock() const
{
    if (!is_open())
        return false;
    // The hold is the lock there: a pinned or claimed folder refuses every other claim.
    return m_held;
}

} // namespace slicer
