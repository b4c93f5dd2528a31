#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QSaveFile>
#include <QString>

#include <functional>

#include <optional>

// A file directly in the app-group container, shared with other programs: read whole, written
// whole and atomically (readers see the old or the new file, never half of one), and changed under
// an advisory lock when a read-modify-write must not lose another program's change.
namespace wyvra::ContainerFile {

// The path of the named file in the container; nothing without a container or for a name that is
// not a plain file name (no separators, not "." or "..").
std::optional<QString> path(const QString& name);

// Larger than any list of ours grows; another program's file beyond it is not read into memory.
inline constexpr qint64 defaultMaxBytes = 8 * 1024 * 1024;

// The file's bytes; nothing when it is missing or cannot be read, or when it holds more than
// maxBytes (logged once per read; the file stays as it is).
std::optional<QByteArray> read(const QString& name, qint64 maxBytes = defaultMaxBytes);
// Replaces the file atomically; false when it could not be written (the old file then stays).
bool write(const QString& name, const QByteArray& contents);
// The same with the contents written piece by piece by `contents`, which gives false on failure:
// a large file need not be put together in memory first.
bool write(const QString& name, const std::function<bool(QIODevice&)>& contents);
// Opens an atomic replacement that only its owner may read or write (0600, whatever the umask), as
// every file in the container is: a copied or synced container keeps the modes of its files.
bool openOwnerOnly(QSaveFile& file);
// Deletes the file; true when it is gone afterwards.
bool remove(const QString& name);

// Holds an exclusive advisory lock (flock) on "<name>.lock" beside the file while it lives, so that
// two programs changing the same file take turns. Blocks until the lock is granted.
class Lock final {
public:
    explicit Lock(const QString& name);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // False when no lock file could be opened; the caller then goes on unlocked.
    bool isHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace wyvra::ContainerFile
