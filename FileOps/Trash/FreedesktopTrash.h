#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace kestrove {

// The Trash as the freedesktop Trash specification lays it out, so that other
// desktop tools see the same Trash: the home Trash $XDG_DATA_HOME/Trash for
// items on the home file system; $topdir/.Trash/$uid (when $topdir/.Trash is
// a real, sticky folder) or $topdir/.Trash-$uid on other file systems. Every
// trashed item lies in "files/" beside an "info/<name>.trashinfo" that holds
// its original path (percent-encoded bytes: absolute in the home Trash,
// relative to the top folder elsewhere) and the deletion date in local time.
// Shared by TrashCan and the administrator helper; paths are bytes.
namespace FreedesktopTrash {

// Whose Trash to use. The administrator helper, running as root, passes the
// user's own; folders it makes are then given to that user.
struct Owner {
    QByteArray homeTrash; // $XDG_DATA_HOME/Trash
    uid_t uid = 0;
    gid_t gid = 0;
};
Owner currentUser();

// The rename that never replaces (0, or -1 with errno).
using RenameFunction = int (*)(const QByteArray& from, const QByteArray& to);

struct Result {
    QByteArray inTrash; // where the item now lies ("…/files/<name>")
    int error = 0;      // errno of the failure; 0 on success
};

// Moves the absolute, standardized `path` into the Trash of the file system
// that holds it. Nothing is ever copied: a Trash that can't be used fails.
Result trash(const QByteArray& path, const Owner& owner, RenameFunction renameExclusive);

// The name an item gets in the Trash's "files" folder for attempt `n` (1 is
// the name itself), short enough that "<name>.trashinfo" fits in 255 bytes.
QByteArray candidateName(const QByteArray& name, int n);

// The info file's text for an original path and a Unix time.
QByteArray infoText(const QByteArray& pathInInfo, time_t deletion);
// The path of an info file's "Path=" line, percent-decoded; none when absent.
std::optional<QByteArray> pathFromInfo(const QByteArray& text);

// What an info file says. Only the "[Trash Info]" group counts, the first
// line of each key wins; a field that is missing, empty or malformed stays
// none. The path is bytes as given (not checked: see `origin`); one holding
// a NUL byte is none.
struct Info {
    std::optional<QByteArray> path;
    std::optional<Date> deleted; // "DeletionDate=YYYY-MM-DDThh:mm:ss", local time
    bool operator==(const Info&) const = default;
};
Info parseInfo(const QByteArray& text);

// For "…/<trash>/files/<name>": the trash folder; none when `inTrash` is not
// directly inside a Trash's "files" folder.
std::optional<QByteArray> trashFolderOf(const QByteArray& inTrash);
// The original absolute path of an item in a Trash; none without a readable
// info file or when its path is not one the Trash may hold (see `origin`).
std::optional<QByteArray> originalPath(const QByteArray& inTrash);

// Where an item of a Trash goes back to, as its info file says, checked: a
// volume Trash ($topdir/.Trash/$uid, $topdir/.Trash-$uid) holds a relative
// path without "." or ".." steps, below its top folder; any other Trash (the
// home Trash) an absolute path without such steps.
struct Origin {
    QByteArray path;     // absolute
    QByteArray topdir;   // the volume's top folder; empty for the home Trash
    QByteArray relative; // `path` below `topdir`, for a volume Trash
};
std::optional<Origin> origin(const QByteArray& inTrash);

// Moves an item of a Trash back to its origin, never replacing anything
// there. Missing folders on the way are made, through descriptors and
// without following links, only on the file system of the Trash (below the
// top folder for a volume Trash); nothing is made or moved elsewhere.
// Returns 0 or the errno of the failure (EXDEV: the origin is not on the
// Trash's file system).
using RenameAtFunction = int (*)(int fromDir, const QByteArray& from, int toDir, const QByteArray& to);
int putBack(const QByteArray& inTrash, const Origin& origin, RenameAtFunction renameExclusiveAt);

// The user's Trash folders that exist now: `homeTrash` first, then for each
// mount point $top/.Trash/$uid (when $top/.Trash is a real, sticky folder)
// and $top/.Trash-$uid. Only real folders (not links) owned by `uid` that
// hold a real "files" folder count; each is listed once.
QList<QByteArray> trashFolders(const QByteArray& homeTrash, const QList<QByteArray>& mountPoints, uid_t uid);

// One item of a Trash, as the Trash place lists it.
struct Entry {
    QByteArray inTrash;                     // "…/files/<name>"
    std::optional<QByteArray> originalPath; // where Put Back would take it; none when it can't
    std::optional<Date> deleted;
    bool operator==(const Entry&) const = default;
};
// Every item of the "files" folders of the Trash folders (hidden names too),
// merged: folder by folder, each in listing order. A folder that can't be
// read gives nothing; an item without a usable info file is still listed.
QList<Entry> entries(const QList<QByteArray>& trashFolders);

// Which file a name of a folder gives, not following a link: its device and
// inode, the file system's handle for it (which also tells a new file that
// was given a freed inode number from the old one; empty where the file
// system gives none) and its status change time.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    QByteArray handle;
    int64_t changedNs = 0;
    bool operator==(const Identity&) const = default;
};

// One item of a Trash as it was when it was listed: the entry in "files"
// and the info file that described it then, with that file's text.
struct Seen {
    QByteArray inTrash; // "…/files/<name>"
    Identity item;
    std::optional<Identity> info;       // none: no info file was there
    std::optional<QByteArray> infoText; // none: no info file, or one that can't be read
    bool operator==(const Seen&) const = default;
};
// The item at `inTrash` as it is now; none when it is not there or is not
// directly inside a Trash's "files" folder.
std::optional<Seen> see(const QByteArray& inTrash);
// Erases a listed item of a Trash for good (a whole folder tree), then its
// info file, only while both are still the ones that were seen: the same
// file in "files", the same info file with the same text (or still none).
// An item put back, or put back and trashed again, and anything trashed
// under its name since, is left alone. Goes through descriptors of the
// Trash's folders, never following a link. Returns 0; ENOENT when the item
// is no longer there; ESTALE when it, or its info file, is not the one seen
// (nothing is erased); else the errno of the failure.
int erase(const Seen& seen);

// The largest info file read.
inline constexpr int64_t infoLimit = 64 * 1024;
// Removes the info file of an item that is no longer in the Trash. True when removed.
bool forget(const QByteArray& inTrash);

} // namespace FreedesktopTrash
} // namespace kestrove
