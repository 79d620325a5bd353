#pragma once

// Pieces shared by the helper's action files.

#include "FileOps/admin-helper/HelperActions.h"
#include "platform/FileCalls.h"

#include <QByteArray>
#include <functional>
#include <sys/stat.h>

namespace kestrove::AdminHelper {

Outcome failure(const QByteArray& message);
Outcome failureFor(int error); // the C library's sentence; ECANCELED gives `canceled`
QByteArray quoted(const QByteArray& name);

bool isCanceled();

// An item's place: the folder that holds it, opened from "/" without
// following any link, its name there and the path it was opened by.
struct Place {
    FileCalls::Descriptor folder;
    QByteArray name;
    QByteArray path;
};
// Opens the folder holding `path`, or the folder `path` itself; a failure
// says in plain words which component stopped the walk and why.
std::optional<Outcome> openPlace(const User& user, const QByteArray& path, Place& place);
std::optional<Outcome> openFolderAt(const User& user, const QByteArray& path, FileCalls::Descriptor& folder);

// The deletion guard, asked about an opened item that is to leave its place.
std::optional<Outcome> refusal(const User& user, const Place& item);

// Whether `user` may read (4), write (2) or search (1) an item by its mode
// bits; the administrator always may.
bool userMay(const User& user, const struct ::stat& st, int wanted);
// A file of someone else's with other names elsewhere, lying in a folder
// (`holder`) the user may change: it could be a second name the user made
// for a file they can't reach.
bool isForeignName(const User& user, const struct ::stat& holder, const struct ::stat& st);
// The refusal for such a file at the top of an action.
std::optional<Outcome> foreignNameRefusal(const User& user, const Place& item);
// What changeTree's `change` returns for such a file found inside a tree.
constexpr int foreignNameInside = -2;

// Runs the test seam's hook, when one is set.
void beforeActing();

// Walks `name` in `dir` and, when `recursive`, everything inside it, never
// following a symbolic link: each item is opened as an O_PATH descriptor and
// `change` gets that descriptor, its status and the status of the folder
// holding it; folders are read through the descriptor, and an item is
// changed after what it holds. Carries on after a failure; returns 0 or the
// error of the first.
using Change = std::function<int(int fd, const struct ::stat& st, const struct ::stat& folder)>;
int changeTree(int dir, const char* name, bool recursive, const Change& change);

// The exclusive rename (0, or -1 with errno); where the file system lacks
// the flag, a plain rename onto a name found free.
int renameExclusive(int fromDir, const QByteArray& from, int toDir, const QByteArray& to);

// chown of an O_PATH descriptor (a symbolic link itself included); 0 or errno.
int ownerOf(int fd, uid_t uid, gid_t gid);

} // namespace kestrove::AdminHelper
