#pragma once

#include "FileCore/FileItem.h"
#include "FileOps/OperationRecord.h"

#include <QHash>
#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrove {

class TrashCan;
class TransferEngine;

// Compares two folder trees item by item, pairing items by their path
// relative to the two roots, and copies what differs from one side to the
// other. Synchronous, on the caller's thread; nothing outlives a call.
//
// Relative paths are the items' lossless-decoded names joined with "/", so a
// name that is not valid UTF-8 keeps its bytes (FileName::encode gives them back).
namespace FolderSync {

enum class Difference : uint8_t {
    onlyLeft = 0,          // the path exists under the left folder only
    onlyRight = 1,         // … under the right folder only
    leftNewer = 2,         // two differing non-folders, the left one modified later
    rightNewer = 3,        // … the right one modified later
    differentContents = 4, // two differing non-folders modified at the same time (see `classify`)
    same = 5,              // nothing to copy: a folder on both sides, or two equal items
    unknown = 6,           // a side could not be read (the path lies in a folder that can't be listed,
                           // or its status can't be read): nothing here is copied, replaced or trashed
    differentMode = 7,     // two equal non-folders whose permission bits differ: only the mode is set
};
inline size_t qHash(Difference d, size_t seed = 0) noexcept {
    return ::qHash(uint8_t(d), seed);
}

using CancelTest = std::function<bool()>;

// One compared path; at least one of `left` and `right` is present.
struct Row {
    QString path; // "Photos/2024/a.jpg": no leading or trailing "/"
    std::optional<FileItem> left;
    std::optional<FileItem> right;
    Difference difference = Difference::same;
    bool operator==(const Row&) const = default;
};

// The rows of a comparison, kept in little room: a comparison of large trees
// holds one per path, for as long as its page is open. Rows are grouped by
// the folder that holds them, which keeps its path once; a row keeps its name
// (as Latin-1 where it can) and of each side the kind, identity, size and
// modification time, which is all a comparison reads and shows of an item.
// An item that has more (flags, other dates, an entry count, its own icon, a
// folder or name other than its row's) is kept whole beside them, so that a
// row gives back exactly what it was made from. A row is made again on each
// access (`at`, `[]`), as a value. Copies share what they keep.
class Rows {
public:
    Rows();
    // The rows of a list, in its order (any list of rows whose paths differ).
    Rows(const QList<Row>& rows);

    qsizetype size() const { return qsizetype(order().size()); }
    bool isEmpty() const { return order().empty(); }
    Row at(qsizetype i) const;
    Row operator[](qsizetype i) const { return at(i); }
    QString path(qsizetype i) const;
    Difference difference(qsizetype i) const;
    // Whether a side of the row is a folder or a package (which a comparison enters).
    bool isTree(qsizetype i, bool left) const;

    // Each folder directly before its contents, siblings in natural name
    // order (stable for equal keys).
    Rows inTreeOrder() const;

    // What the rows keep (made by a comparison, and from lists).
    struct Store;
    Rows(std::shared_ptr<const Store> store, std::vector<uint32_t> order);

private:
    const std::vector<uint32_t>& order() const { return *m_order; }

    std::shared_ptr<const Store> m_store;
    std::shared_ptr<const std::vector<uint32_t>> m_order; // each position's row in the store
};

// Rows for every path under either folder, in ascending plain text order of
// the paths (by Unicode scalars of their composed form), classified by kind,
// size, modification time, a link's target and the permission bits, and with
// `byContents` by the bytes of same-sized files whose times differ (read
// side by side up to the first difference). Times are compared to the
// nanosecond, or within 2 seconds where either folder lies on a volume that
// keeps coarse times (`keepsCoarseTimes`). A folder that can't be listed on
// either side makes its own row and every row below it `unknown` (a root
// that can't be listed: every row). The items keep what `Rows` keeps of
// them (their creation and added dates, allocated size and entry counts are
// left out). Both trees are walked folder by folder at once on a few
// threads, so `isCancelled` may be asked on any of them, one question at a
// time (the left root's first). Never fails.
Rows compare(const QUrl& left, const QUrl& right, bool byContents = false,
             const CancelTest& isCancelled = {});

// The difference of one pair by the comparison's rules: two folders (or
// packages) are the same, a folder against anything else differs by date
// like two files, an item whose status could not be read is unknown. Two
// non-folders are the same when kind, size, time, link target and mode
// agree; with only the mode differing they differ in mode; otherwise the
// later one is newer, and at the same time they differ in contents. Their
// status is read again for the time in nanoseconds, the mode and a link's
// target (the listing's dates alone where it can't be); times count as the
// same when equal or, with `coarseTimes`, less than 2 s apart. Files are
// read only with `byContents`. Part of `compare`; public for tests.
Difference classify(const std::optional<FileItem>& left, const std::optional<FileItem>& right,
                    bool byContents, bool coarseTimes);

// Whether a file system type keeps modification times no finer than a
// second or two: FAT and exFAT, HFS+, and network mounts that pass times in
// whole seconds (SMB, SSH, WebDAV and the like).
bool keepsCoarseTimes(const QByteArray& fsType);
// Whether the folder lies on such a volume; false when its mount can't be found.
bool keepsCoarseTimes(const QUrl& folder);

// The URL of a relative path below a root (bytes kept).
QUrl urlOf(const QUrl& root, const QString& path, bool isDirectory = false);

// Shared by the copy steps of the folder tools.
namespace detail {
// Whether a relative path lies inside one of the folders (at any depth).
bool isInside(const QString& path, const QSet<QString>& folders);
// Whether the item at the relative path below `root` is still the one the
// comparison saw: none there when `seen` is none, else the same kind, inode,
// modification time and (for other than folders) size.
bool unchanged(const QUrl& root, const QString& path, const std::optional<FileItem>& seen);
// The failure line of a row left alone because it changed.
QString changedText(const QString& path);
// A folder or a package: a real directory, entered by a comparison.
bool isTree(const std::optional<FileItem>& item);
// Appends another record's steps (with the identities noted for them) and
// then its failures.
void append(OperationRecord& into, const OperationRecord& from);
// Makes `folder` and its missing parents below `root` (never `root` itself),
// outermost first; a madeFolder step for each one made. `before`, when set,
// is told each folder before it is made. The errno of a failure, or 0.
int makeDestination(const QUrl& root, const QUrl& folder, OperationRecord& record,
                    const std::function<void(const QUrl&)>& before = {});
// Copies items into a folder in one run of the engine, answering every name
// conflict with replace. Appends the run's record; throws what the run throws.
void copyReplacing(TransferEngine& engine, const QList<QUrl>& sources, const QUrl& into,
                   OperationRecord& record);
// Gives `target` the permission bits of `source` (neither a link); a failure
// goes into the record.
void copyMode(const QUrl& source, const QUrl& target, OperationRecord& record);
} // namespace detail

} // namespace FolderSync
} // namespace kestrove
