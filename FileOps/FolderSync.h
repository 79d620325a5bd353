#pragma once

#include "FileCore/FileItem.h"
#include "FileOps/OperationRecord.h"

#include <QHash>
#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QSharedData>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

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
QString toString(Difference difference);
std::optional<Difference> differenceFromString(const QString& raw);
inline size_t qHash(Difference d, size_t seed = 0) noexcept {
    return ::qHash(uint8_t(d), seed);
}

// One side of a compared path: the item the comparison listed there, or
// none. Used like a std::optional<FileItem>, which it gives back whole, but
// kept in less room: a comparison of large trees holds two per path. The
// name is kept as a counted reference to the text it is part of (usually the
// row's path, so that the path and both names are one copy of the text);
// what few items have (flags, an entry count, a chosen icon, a name that
// can't be kept that way) is kept apart.
class SideItem {
public:
    SideItem() = default;
    SideItem(std::nullopt_t) {}
    SideItem(const FileItem& item) : SideItem(FileItem(item)) {}
    SideItem(FileItem&& item);
    SideItem(const std::optional<FileItem>& item) : SideItem() {
        if (item) *this = SideItem(*item);
    }
    SideItem(const SideItem& other);
    SideItem(SideItem&& other) noexcept;
    SideItem& operator=(const SideItem& other);
    SideItem& operator=(SideItem&& other) noexcept;
    ~SideItem();

    bool has_value() const { return m_present; }
    explicit operator bool() const { return m_present; }
    // The item (the side must have one).
    FileItem value() const;
    FileItem operator*() const { return value(); }
    // `side->name`: the fields of the item, read from a copy.
    struct Arrow {
        FileItem item;
        const FileItem* operator->() const { return &item; }
    };
    Arrow operator->() const { return {value()}; }
    operator std::optional<FileItem>() const;

    // A folder or a package, read without making the item.
    bool isDirectoryLike() const {
        return m_present && (FileItem::Kind(m_kind) == FileItem::Kind::folder ||
                             FileItem::Kind(m_kind) == FileItem::Kind::package);
    }

    // When the item's name is the end of `text` (character for character),
    // the name takes its characters from `text` and lets go of its own.
    void shareName(const QString& text);
    // The name with the `before` characters that come ahead of it in the
    // text it is kept in (the whole of a path, when the name is taken from
    // the path's end), sharing that text; none when the text holds fewer.
    QString withTextBefore(qsizetype before) const;
    // The same as a view, valid while the side lasts.
    QStringView withTextBeforeView(qsizetype before) const;

    // As the items (or none) compare.
    bool operator==(const SideItem& other) const;

private:
    struct Rare : QSharedData {
        std::optional<int64_t> entryCount;
        QString customIcon;
        uint32_t flags = 0;
        QString name; // when the name isn't kept in m_text
    };
    // The name's characters: m_nameSize from m_nameOffset in m_text's data.
    QStringView nameView() const;
    // Makes the name the `size` characters of `text` from `from` on, sharing
    // its block; false (nothing changed) where it has none to share.
    bool refer(const QString& text, qsizetype from, qsizetype size);
    void release();

    uint64_t m_id = 0;
    QUrl m_parent;
    QArrayData* m_text = nullptr; // one reference held; none: the name is the rare part's
    uint32_t m_nameSize = 0;
    uint32_t m_nameOffset : 24 = 0;
    uint32_t m_kind : 3 = 0;
    uint32_t m_present : 1 = 0;
    uint32_t m_hasAdded : 1 = 0;
    int64_t m_size = 0;
    int64_t m_allocatedSize = 0;
    Date m_created;
    Date m_modified;
    Date m_added;
    QExplicitlySharedDataPointer<Rare> m_rare; // none when the item has none of it
};

// One compared path; at least one of `left` and `right` is present.
struct Row {
    QString path; // "Photos/2024/a.jpg": no leading or trailing "/"
    SideItem left;
    SideItem right;
    Difference difference = Difference::same;
    bool operator==(const Row&) const = default;
};

enum class Direction : uint8_t { leftToRight = 0, rightToLeft = 1, both = 2 };

using CancelTest = std::function<bool()>;

// Every item below `root` by its relative path. Folders and packages are
// entered, every other kind (links included) is an entry of its own. A folder
// that can't be listed adds nothing and its relative path ("" for `root`)
// goes into `unreadable`; ".DS_Store" files are left out. `isCancelled` is
// asked once per folder, before it is listed; a stop gives what was walked so
// far.
QHash<QString, FileItem> walk(const QUrl& root, const CancelTest& isCancelled = {},
                              QSet<QString>* unreadable = nullptr);

// Rows for every path under either folder, in ascending plain text order of
// the paths (by Unicode scalars of their composed form), classified by kind,
// size, modification time, a link's target and the permission bits, and with
// `byContents` by the bytes of same-sized files whose times differ (read
// side by side up to the first difference). Times are compared to the
// nanosecond, or within 2 seconds where either folder lies on a volume that
// keeps coarse times (`keepsCoarseTimes`). A folder that can't be listed on
// either side makes its own row and every row below it `unknown` (a root
// that can't be listed: every row). The rows' paths and their items' names
// share one copy of their text, which lasts as long as any of them. Both trees are walked
// at once on a few threads, so `isCancelled` may be asked on any of them, one
// question at a time (the left root's first). Never fails.
QList<Row> compare(const QUrl& left, const QUrl& right, bool byContents = false,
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

// Copies what differs in the given direction(s) through the transfer engine,
// replacing older items (which go to `trash`); an item that differs in mode
// alone gets the other side's mode. The rows must list each folder
// before what lies inside it; a folder copied whole takes its contents along,
// and an item replacing a folder takes the place of all it held. A row whose
// sides changed since the comparison is left alone with a failure; unknown
// rows are never acted on. Returns the record of everything done; the caller
// records it for undo.
OperationRecordPtr sync(const QList<Row>& rows, const QUrl& left, const QUrl& right, Direction direction,
                        const TrashCan& trash);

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
bool isTree(const SideItem& item);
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
