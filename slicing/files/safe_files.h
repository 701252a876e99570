#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <unordered_set>
#include <utility>

namespace slicer {

// Which file an entry is, independent of the name it is reached by: device and inode on POSIX,
// volume serial number and file index on Windows.
struct FileId
{
    quint64 device = 0;
    quint64 node = 0;
    bool operator==(const FileId &) const = default;
};

struct FileIdHash
{
    size_t operator()(const FileId &id) const noexcept
    {
        return size_t(id.node * 0x9E3779B97F4A7C15ull ^ id.device);
    }
};

// Files by identity: the input and everything it plays, which no output may replace.
using FileSet = std::unordered_set<FileId, FileIdHash>;

// The file at `path`, the last link followed: what a program given that path would open.
std::optional<FileId> file_id(const QString &path);

enum class EntryKind { none, regular, directory, other };

// What stands at a name, links not followed. `error` is set when the system could not say.
struct Entry
{
    EntryKind kind = EntryKind::none;
    FileId id;
    qint64 size = 0;
    int error = 0;
};

// A name directly inside a folder (no separator, not "." or ".."): the only kind of name a
// folder held here opens, lists or moves.
bool plain_name(const QString &name);

// The system's words for an error code from these functions.
QString error_text(int code);
// Whether a rename failed because the new name is taken.
bool name_taken_error(int code);
// Whether an operation failed because the name is not there.
bool missing_error(int code);

// A descriptor on POSIX, a HANDLE on Windows: closed when the object goes, so that the file and
// the folder types below own theirs the same way.
class NativeHandle
{
public:
    static constexpr qintptr invalid = -1;

    NativeHandle() = default;
    explicit NativeHandle(qintptr value)
        : m_value(value)
    {
    }
    ~NativeHandle();
    NativeHandle(NativeHandle &&other) noexcept
        : m_value(std::exchange(other.m_value, invalid))
    {
    }
    NativeHandle &operator=(NativeHandle &&other) noexcept;
    NativeHandle(const NativeHandle &) = delete;
    NativeHandle &operator=(const NativeHandle &) = delete;

    bool is_open() const { return m_value != invalid; }
    qintptr get() const { return m_value; }

private:
    qintptr m_value = invalid;
};

// A regular file open for reading, reached without following a link. Never a FIFO, a device
// or a folder, so reading it cannot block.
class ReadFile
{
public:
    bool is_open() const { return m_handle.is_open(); }
    qint64 size() const { return m_size; }
    // Up to `n` bytes from `offset`; fewer at the end. Nothing and `ok` false on an error.
    QByteArray read_at(qint64 offset, qint64 n, bool *ok = nullptr) const;
    // The whole file when it is no longer than `limit`.
    std::optional<QByteArray> read_all(qint64 limit) const;

private:
    friend class Dir;
    // The platform's one read: up to `n` bytes at `offset` into `into`, how many were read (0 at
    // the end), or -1 on an error.
    static qint64 read_some(qintptr handle, char *into, qint64 n, qint64 offset);

    NativeHandle m_handle;
    qint64 m_size = 0;
};

enum class OpenFault { none, missing, not_regular, failed };

struct Opened
{
    ReadFile file;
    OpenFault fault = OpenFault::none;
    int error = 0;
};

// A folder held open. Every operation names an entry directly inside it and goes through the
// handle, never through the folder's path again: renamed, moved or replaced by a link under
// its name, this object still means the folder it opened. No link inside is ever followed.
// On Windows, which has no calls relative to a folder handle for most of these, a held folder
// is pinned instead: nobody can rename or delete it while it is held, and its path stays true.
class Dir
{
public:
    // Opens the folder at `path`, following links on the way, as the user chose it. `error`
    // gets the reason when it cannot. On Windows the folder is pinned while it is held.
    static std::optional<Dir> open(const QString &path, int *error = nullptr);

    // How a folder inside is held. POSIX has no way to refuse a rename; there the identity
    // check catches one instead, and these are all the same.
    enum class Hold {
        shared, // others may do anything to it
        pinned, // Windows: nobody may rename or delete it while it is held, and a child may
                // still work in it
        claimed // Windows: as pinned, and refused while anyone else pins it or works in it
    };
    // The folder `name` inside this one, never through a link.
    std::optional<Dir> open_folder(const QString &name, Hold hold, int *error = nullptr) const;

    bool is_open() const { return m_handle.is_open(); }
    // The path it was opened by, in native form.
    const QString &path() const { return m_path; }
    // Where the folder is now, which differs from path() once it has been moved; path() where
    // the system cannot tell.
    QString current_path() const;
    // `name` inside this folder as a path, for messages and for a child's working folder.
    QString path_of(const QString &name) const;
    FileId id() const { return m_id; }
    // Whether only the user running this program may enter or change the folder: POSIX, owned
    // by that user with mode 0700, as a private folder is made. Windows, where a folder's rights
    // are inherited and its owner may be a group the user belongs to, says true: the record a
    // folder holds has to prove it ours alone there.
    bool private_to_user() const;

    Entry entry(const QString &name) const;
    // Every name in the folder but "." and "..", in no order; nothing when it cannot be read.
    std::optional<QStringList> list(int *error = nullptr) const;
    struct Listed
    {
        QString name;
        EntryKind kind; // as the listing tells, links not followed
    };
    // The same with what each entry is, as cheaply as the system tells it.
    std::optional<QList<Listed>> list_kinds(int *error = nullptr) const;

    Opened open_read(const QString &name) const;
    // A new folder; 0 or the error code.
    int make_folder(const QString &name) const;
    // Writes a new file, failing on any name taken, checking every write and the close so that
    // a full disk is an error rather than a short file; what was written is removed on failure.
    // 0 or the error code.
    int write_new(const QString &name, const QByteArray &data) const;
    // Removes `name` only when it is a regular file; 0 or the error code.
    int remove_file(const QString &name) const;
    // Moves `from` in this folder to `to` in `target`. With `replace` an entry of that name is
    // replaced (the caller checks what it is first); without, a taken name refuses the move,
    // atomically where the system can. 0 or the error code.
    int move(const QString &from, const Dir &target, const QString &to, bool replace) const;
    // Removes the empty folder `name` of this one if it is still `held`; 0 or the error code.
    // `held` is closed either way.
    int remove_folder(const QString &name, Dir &held) const;
    // Takes this folder's exclusive lock without waiting: true when it is ours now. The lock
    // lasts as long as this object, and goes with the process however it ends. On Windows a
    // folder opened pinned or claimed is locked by that alone.
    bool try_lock() const;

    // POSIX: the descriptor, for a child to make its working folder.
    int descriptor() const { return int(m_handle.get()); }

private:
    // The error code for a name that is not a plain one.
    static const int bad_name;
    // The platform's parts of open() and open_folder(): open m_path as the user chose it, or the
    // plain `name` inside `parent`, and take what was opened; 0 or the error code.
    int open_chosen();
    int open_inside(const Dir &parent, const QString &name, Hold hold);
    // Holds `handle` and learns which folder it is; 0, or why it is not a folder.
    int take(qintptr handle, bool links_are_folders);
    static std::optional<Dir> opened(Dir d, int code, int *error);
    // The platform's parts of entry() and open_read(), for a plain name.
    Entry look_up(const QString &name) const;
    Opened open_plain(const QString &name) const;
    // The platform's part of remove_folder(), once `name` is known to be `held`.
    int remove_held(const QString &name, Dir &held) const;

    NativeHandle m_handle;
    QString m_path;
    FileId m_id;
    bool m_held = false;
};

} // namespace slicer
