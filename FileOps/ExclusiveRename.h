#pragma once

#include <QByteArray>

namespace kestrove {

// The rename that never replaces an existing item. Paths are bytes. Returns 0
// on success, or -1 with errno set: EEXIST when the destination name is taken
// (nothing changed), EXDEV when the two lie on different file systems.
// Uses renameat2(RENAME_NOREPLACE); where a file system doesn't support that
// flag, a file is linked to the new name and unlinked from the old one, and a
// folder is renamed after checking that nothing is at the destination.
int renameExclusive(const QByteArray& from, const QByteArray& to);
// The same relative to open folders (AT_FDCWD for the current one), so that
// paths deeper than PATH_MAX can be renamed.
int renameExclusiveAt(int fromDirFd, const QByteArray& fromName, int toDirFd, const QByteArray& toName);

} // namespace kestrove
