#pragma once

#include "FileCore/FileItem.h"
#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <utility>

namespace kestrove {

class SearchQuery;

// The offline catalogue of external drives: for every drive that was
// connected, a list of everything on it, so that it can be browsed and
// searched while it is away. Two files per drive in the catalogue folder
// ($XDG_DATA_HOME/Kestrove/Catalog): "<id>.drive" (the drive as one JSON
// object) and "<id>.list" (its entries as one JSON array, in walk order).
// Every function reads or writes the files afresh and may be called on any
// thread; none of them keeps state. A file that can't be decoded is set
// aside as "<name>.corrupt-<date>" and counts as missing.
namespace DriveCatalog {

struct Drive {
    QString id;   // the file system's UUID (or the caller's identifier); the files' base name
    QString name; // the volume's label when indexed, else its folder's name
    Date indexed;
    int64_t fileCount = 0;  // entries, files and folders together
    int64_t totalBytes = 0; // the sum of the entries' sizes
    // Where the volume was mounted when indexed: the folder the items of an
    // offline disk are shown in. Stored under "mountPath".
    QByteArray mountPath;
    bool operator==(const Drive&) const = default;
};

struct Entry {
    QString path; // relative to the volume's root, "/"-separated, names decoded losslessly
    int64_t size = 0;
    double modified = 0; // seconds since 1970
    bool isFolder = false;
    bool operator==(const Entry&) const = default;
};

// Indexing stops after this many entries (the list holds the first ones).
inline constexpr qsizetype entryLimit = 1'000'000;
// Drive files larger than this, and list files larger than `listSizeLimit`, are not read.
inline constexpr int64_t driveSizeLimit = 64 * 1024;
inline constexpr int64_t listSizeLimit = 512LL * 1024 * 1024;

// The catalogue folder (not created).
QByteArray directory();

// Whether a text may name a drive's files: not empty, at most 200
// characters, no "/", NUL or line break, not "." or "..".
bool isValidID(const QString& id);

// The UUID of the file system holding `url`, from UDisks2, else from
// /dev/disk/by-uuid; none when it can't be told. Slow: not on the main thread.
std::optional<QString> volumeID(const QUrl& url);
// Where the file system with this UUID is mounted now; none when it is not.
std::optional<QByteArray> mountPoint(const QString& volumeUUID);

// Every catalogued drive, by name (Unicode scalar order after canonical
// composition; equal names keep the folder's order).
QList<Drive> drives();

// Walks the volume mounted at `volume` and writes its two files; none (and
// nothing written) when it has no identifier or `isCancelled` answers true
// before some folder. The walk keeps hidden items, leaves out the system's
// bookkeeping folders (".Trashes", ".fseventsd", ".Spotlight-V100",
// ".DocumentRevisions-V100", ".Trash", ".Trash-<uid>") wherever they are,
// never enters packages or symbolic links, and stops at `entryLimit`.
// Returns the drive also when writing failed.
std::optional<Drive> index(const QUrl& volume, const std::optional<QString>& id = std::nullopt,
                           const std::function<bool()>& isCancelled = {});

// A drive's entries in file order; empty when its list is missing or unreadable.
QList<Entry> entries(const Drive& drive);

// The item an entry stands for: in the folder it had below the drive's mount
// point, named by the entry's last component.
FileItem item(const Drive& drive, const Entry& entry);

// At most `limit` (at least 1) entries that `matches` accepts, over all
// drives in `drives()` order and each list in file order.
using Matcher = std::function<bool(const FileItem&)>;
QList<std::pair<Drive, Entry>> search(const Matcher& matches, qsizetype limit);
QList<std::pair<Drive, Entry>> search(const SearchQuery& query, qsizetype limit);

// Deletes the drive's list file, then its drive file; failures are ignored.
void forget(const Drive& drive);

// The JSON forms of the two files (for tests and the benchmark).
QByteArray encode(const Drive& drive);
QByteArray encode(const QList<Entry>& entries);
std::optional<Drive> decodeDrive(const QByteArray& json);
std::optional<QList<Entry>> decodeEntries(const QByteArray& json);
// Writes both files of a drive (the list first), atomically; false on a failure.
bool store(const Drive& drive, const QList<Entry>& entries);

} // namespace DriveCatalog
} // namespace kestrove
