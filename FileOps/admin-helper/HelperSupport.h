#pragma once

// Pieces shared by the helper's action files.

#include "FileOps/admin-helper/HelperActions.h"

#include <QByteArray>
#include <functional>
#include <sys/stat.h>

namespace kestrove::AdminHelper {

Outcome failure(const QByteArray& message);
Outcome failureFor(int error); // the C library's sentence; ECANCELED gives `canceled`
QByteArray quoted(const QByteArray& name);

bool isCanceled();

// The deletion guard, asked about an item that is to leave its place.
std::optional<Outcome> refusal(const User& user, const QByteArray& item);

// Walks `name` in `dir` and, when `recursive`, everything inside it, never
// following a symbolic link: each item is opened as an O_PATH descriptor and
// `change` gets that descriptor and its status; folders are read through the
// descriptor, and an item is changed after what it holds. Carries on after a
// failure; returns 0 or the errno of the first.
using Change = std::function<int(int fd, const struct ::stat& st)>;
int changeTree(int dir, const char* name, bool recursive, const Change& change);

// The exclusive rename (0, or -1 with errno); where the file system lacks
// the flag, a plain rename onto a name found free.
int renameExclusive(int fromDir, const QByteArray& from, int toDir, const QByteArray& to);

// chown of an O_PATH descriptor (a symbolic link itself included); 0 or errno.
int ownerOf(int fd, uid_t uid, gid_t gid);

} // namespace kestrove::AdminHelper
