#pragma once

#include "FileOps/OperationRecord.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/Date.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// An archive that could not be read, written or expanded; the text is shown as it is.
class ArchiveError : public Error {
public:
    explicit ArchiveError(QString text) : m_text(std::move(text)) {}
    QString description() const override { return m_text; }

private:
    QString m_text;
};

// Archives in every format the archive library reads (zip, tar and its
// compressed forms, 7z, rar, iso, cpio …), read and written in process.
// Expanding never writes outside the folder it expands into: entries with
// "..", absolute paths, or a path that would pass through a link are left
// out and reported, the rest is expanded. Everything expands into a hidden
// ".kestrove-expanding-" folder first, noted in the scratch journal before
// it is made, and is moved into place only when it is complete: a write
// that fails (a full disk) fails the whole expansion, nothing is placed.
// An expansion never writes more than the destination has free, nor more
// than `Limits` allow (archives made to fill a disk).
// Modes from the archive lose their set-id bits and the process's umask.
// Entries are written on threads of the expansion's own (many plain files
// on several at once). Every call blocks: run it off the main thread. Calls
// may run in parallel.
namespace Archives {

// How much one expansion may write: never more than `total` bytes, and once
// past `ratioFrom` bytes never more than `ratio` times the archive's own
// size; never more than `entries` items, and once past `entriesFrom` items
// never more than one for every `bytesPerEntry` bytes of the archive (a
// tar.gz of empty files holds hundreds of thousands in a megabyte). Checked
// before anything is written where the archive declares its sizes up front,
// and while it is written; every entry counts, also one that is left out.
struct Limits {
    int64_t total = int64_t(1) << 40;     // 1 TiB
    int64_t ratio = 1000;                 // deflate itself stays near 1000:1
    int64_t ratioFrom = int64_t(1) << 30; // 1 GiB: smaller expansions are never refused for their ratio
    int64_t entries = 1000000;
    int64_t bytesPerEntry = 64;  // a real file costs an archive more than its header's few compressed bytes
    int64_t entriesFrom = 50000; // fewer are never refused for the archive's size
    bool operator==(const Limits&) const = default;
};
Limits limits();
// Tests lower the limits; the default ones otherwise.
void setLimits(const Limits& limits);

// The lower-case extensions that mark an archive.
const QSet<QString>& extensions();
// By name only: the extension is one of `extensions()`, or the name ends
// with ".tar.gz", ".tar.xz" or ".tar.bz2" (any letter case).
bool isArchive(const QUrl& url);

// Whether an entry's path may be written under the folder it expands into:
// relative, without a ".." component, naming something below the folder
// (not only "." components).
bool isSafeEntryPath(const QByteArray& path);

// The checks every expansion makes on entry names, entry after entry in
// archive order: what may be written under the folder, and why the rest is
// left out. A hard link is written only to an item this expansion wrote as
// a file (so it stays inside the folder), as a copy of that file where the
// disk can't link; a second entry of a name already written is left out
// rather than dropped unseen.
class EntryFilter {
public:
    enum class Verdict : uint8_t {
        write = 0,
        outside = 1,     // absolute, with a ".." component, or empty
        linkOutside = 2, // a hard link whose target is absolute or has ".."
        linkMissing = 3, // a hard link to an item not written as a file
        notExpanded = 4, // a device, a pipe or a socket
        duplicate = 5,   // a name an earlier entry already took
    };
    // `path` and `hardLink` as the archive holds them (`hardLink` empty when
    // the entry is not a hard link); `type` is the entry's S_IF… file type,
    // 0 when the archive gives none.
    Verdict check(const QByteArray& path, const QByteArray& hardLink, unsigned type) const;
    // Notes an entry that was written.
    void written(const QByteArray& path, bool folder);
    // The path without empty and "." components: "./a//b/" → "a/b".
    static QByteArray normalPath(const QByteArray& path);
    // "was left out: …", the end of a left-out entry's report.
    static QString reason(Verdict verdict);

private:
    QSet<QByteArray> m_files;   // normal paths of written items that are not folders
    QSet<QByteArray> m_folders; // normal paths of folders, written or implied
};

// The name of the folder an archive with several items expands into:
// "logs.tar.gz" → "logs", "Backup.TGZ" → "Backup", "a.b.rar" → "a.b".
QString wrapperName(const QString& archiveName);

// Expands the archive into `into` (else beside it): one top-level item is
// placed under its own name, several (or none) inside a folder named after
// the archive; a name that is taken gets the keep-both name. The record holds
// one created step, and one failure per entry that was left out. Throws
// ArchiveError (or OperationError) when nothing could be expanded.
OperationRecordPtr expand(const QUrl& archive, const std::optional<QUrl>& into = std::nullopt);

// Expands every archive at the top level of `folder` (subfolders are not
// entered), moving each one to `trash` afterwards when asked and when its
// expansion was complete (nothing failed, nothing left out). Never throws:
// an archive that fails becomes a failure of the record.
OperationRecordPtr expandAll(const QUrl& folder, bool trashArchives, const TrashCan& trash);

// The zip name for these items in `folder`: "<name>.zip" for one item,
// "Archive.zip" for several; the keep-both name when taken.
QUrl archiveURL(const QList<QUrl>& items, const QUrl& folder);
// Makes a zip archive of the items beside the first one: written under a
// hidden ".kestrove-partial-" name noted in the scratch journal before it is
// made, synced, and renamed to its free name (never replacing anything) when
// complete. The record holds one created step. Throws ArchiveError when
// there is nothing to compress, OperationError (with the system's error
// number, ENOSPC for a full disk) when the archive can't be written.
OperationRecordPtr compress(const QList<QUrl>& items);
// The same, asking `stopped` before each entry: once it answers true the
// half-written archive goes and OperationError::system is thrown with
// ECANCELED.
OperationRecordPtr compress(const QList<QUrl>& items, const std::function<bool()>& stopped);

// Browsing an archive: the folder in `cacheRoot` that holds a read-only copy
// of its content, unpacked on first use. The key is a hash of the archive's
// path, size, modification time and inode, so a changed or replaced archive
// gets a new copy. Throws when it can't be unpacked (no folder is left).
QUrl unpackForBrowsing(const QUrl& archive, const QUrl& cacheRoot);
QString browseKey(const QByteArray& path, int64_t size, int64_t mtimeNanoseconds, uint64_t inode);

} // namespace Archives
} // namespace kestrove
