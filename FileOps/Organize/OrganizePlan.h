#pragma once

#include "platform/Date.h"

#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

// The vocabulary of the organise feature: what kind a loose file is, how a
// plan groups files, the names of destination folders, one scanned item, a
// scan, why an item stays, the planned moves and folders and the plan itself.
// All plain values, safe to hand between threads.
//
// Paths are lossless-decoded text (FileName::decode of the OS bytes), so a
// name that is not valid UTF-8 survives a round trip through a plan.

// The kind of a loose file, decided by its name's extension alone. The order
// of the cases is the display order and the order of kind folders in a plan.
enum class OrganizeKind : uint8_t {
    pictures = 0,
    documents = 1,
    videos = 2,
    music = 3,
    archives = 4,
    installers = 5,
    code = 6,
    other = 7,
};

namespace OrganizeKinds {
inline constexpr std::array<OrganizeKind, 8> allCases = {
    OrganizeKind::pictures, OrganizeKind::documents,  OrganizeKind::videos, OrganizeKind::music,
    OrganizeKind::archives, OrganizeKind::installers, OrganizeKind::code,   OrganizeKind::other};
// The kind of a file name: the first extension set (installers, code,
// archives, videos, music, pictures, documents) holding its lower-cased
// extension, else `other` (also for no extension and unfinished downloads).
OrganizeKind of(const QString& name);
// True when the name's lower-cased extension marks a download still arriving
// (crdownload, part, download).
bool isIncomplete(const QString& name);
// The position of the kind in `allCases`.
inline int position(OrganizeKind kind) {
    return int(kind);
}

// The fixed extension sets, lower-case, each built once.
const QSet<QString>& installerExtensions();
const QSet<QString>& codeExtensions();
const QSet<QString>& archiveExtensions();
const QSet<QString>& videoExtensions();
const QSet<QString>& musicExtensions();
const QSet<QString>& pictureExtensions();
const QSet<QString>& documentExtensions();
const QSet<QString>& incompleteExtensions();
// The lower-cased text after the last "." of a name; empty when none.
QString extension(const QString& name);
} // namespace OrganizeKinds


// How a plan groups files.
enum class OrganizeStyle : uint8_t { byKind = 0, byDate = 1, kindThenDate = 2 };
inline constexpr std::array<OrganizeStyle, 3> allOrganizeStyles = {
    OrganizeStyle::byKind, OrganizeStyle::byDate, OrganizeStyle::kindThenDate};
QString toString(OrganizeStyle style);

// Why an item stays where it is.
enum class OrganizeSkipReason : uint8_t {
    stillDownloading = 0,
    recentlyChanged = 1,
    openElsewhere = 2,
    cloudPlaceholder = 3,
    link = 4,
    protected_ = 5, // raw value "protected"
    projectFolder = 6,
};
inline constexpr std::array<OrganizeSkipReason, 7> allOrganizeSkipReasons = {
    OrganizeSkipReason::stillDownloading,
    OrganizeSkipReason::recentlyChanged,
    OrganizeSkipReason::openElsewhere,
    OrganizeSkipReason::cloudPlaceholder,
    OrganizeSkipReason::link,
    OrganizeSkipReason::protected_,
    OrganizeSkipReason::projectFolder};

// The names of destination folders. Both functions may be called from any thread.
struct OrganizeNames {
    std::function<QString(OrganizeKind)> kind;
    // A month number to its folder name.
    std::function<QString(int month)> month;

    // English: "Pictures" … "Other"; "January" … "December", other numbers
    // clamped into 1…12.
    static const OrganizeNames& english();
};

// One item found by a scan.
struct OrganizeItem {
    QString path;       // full path of the item
    QString folder;     // folder holding it, relative to the scanned folder ("" at the top, "a/b" below)
    int64_t bytes = 0;  // space on disk (contents' total for folders and packages)
    int64_t length = 0; // logical size (equal to `bytes` for folders and packages)
    Date created;
    Date modified;
    bool isLink = false;
    bool isPlaceholder = false;
    bool isOpenElsewhere = false;
    bool isProtected = false;
    bool isProjectFolder = false;

    OrganizeItem() = default;
    OrganizeItem(QString path, QString folder, int64_t bytes, int64_t length, Date created, Date modified,
                 bool isLink, bool isPlaceholder, bool isOpenElsewhere, bool isProtected,
                 bool isProjectFolder);
    // `length` equal to `bytes`.
    OrganizeItem(QString path, QString folder, int64_t bytes, Date created, Date modified, bool isLink,
                 bool isPlaceholder, bool isOpenElsewhere, bool isProtected, bool isProjectFolder);
    // `length` equal to `bytes` and `modified` equal to `created`.
    OrganizeItem(QString path, QString folder, int64_t bytes, Date created, bool isLink, bool isPlaceholder,
                 bool isOpenElsewhere, bool isProtected, bool isProjectFolder);

    const QString& id() const { return path; }
    // The last path component.
    QString name() const;
    // The file URL of `path` (bytes kept).
    QUrl url() const;
    OrganizeKind kind() const;

    bool operator==(const OrganizeItem&) const = default;
};
size_t qHash(const OrganizeItem& item, size_t seed = 0) noexcept;

// The result of one scan.
struct OrganizeScan {
    QString root;
    QList<OrganizeItem> items; // walk order
    int folderCount = 0;       // subfolders counted instead of entered
    bool truncated = false;    // the item limit was reached
    bool operator==(const OrganizeScan&) const = default;
};

struct OrganizeSkip {
    OrganizeItem item;
    OrganizeSkipReason reason = OrganizeSkipReason::recentlyChanged;
    const QString& id() const { return item.path; }
    bool operator==(const OrganizeSkip&) const = default;
};

// One planned move.
struct OrganizeMove {
    OrganizeItem item;
    QString to;           // full destination path, file name included
    bool included = true; // false when the user unticked the file
    const QString& id() const { return item.path; }
    bool operator==(const OrganizeMove&) const = default;
};

// One destination folder of a plan.
struct PlannedFolder {
    QString id;                  // the planner's folder id ("Pictures", "2024/March", "Pictures/2024/March")
    QString path;                // relative to the plan's root, after the user's renames
    QList<OrganizeMove> moves;   // ticked or not
    QList<OrganizeItem> staying; // files already in that folder
    bool exists = false;         // the folder was there when planned
    // The ticked moves, in order.
    QList<OrganizeMove> included() const;
    bool operator==(const PlannedFolder&) const = default;
};

struct OrganizePlan {
    QString root;
    OrganizeStyle style = OrganizeStyle::byKind;
    QList<PlannedFolder> folders; // plan order
    QList<OrganizeSkip> skipped;  // scan order

    // The ticked moves of every folder, folder after folder.
    QList<OrganizeMove> moves() const;
    int fileCount() const;
    // Folders with at least one ticked move.
    int folderCount() const;
    int64_t bytes() const;
    bool isEmpty() const;
    bool operator==(const OrganizePlan&) const = default;
};

// Refuses folders that must not be organised.
namespace OrganizeFolderCheck {
// The paths refused as they stand, and the prefixes below which every path is
// refused (except under "/usr/local/").
const QList<QString>& systemExact();
const QList<QString>& systemPrefixes();
// None when the chosen folder may be organised, else the sentence to show.
// `home` is the user's home folder path.
std::optional<QString> refusal(const QString& path, const QString& home);
} // namespace OrganizeFolderCheck

} // namespace kestrove
