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

// A rename that changes only the letter case of a name in the same folder.
// It is done exclusively too: on a case-sensitive file system another item of
// the new spelling fails with EEXIST and is left alone. Only where the
// exclusive rename fails because the destination is the very same item (same
// device and inode: a case-insensitive file system) is the case changed in
// two steps through a temporary ".kestrove-rename-" name in the same folder.
// That name is recorded in a journal entry before it is made, so that an item
// caught under it by a crash gets its old name back at the next launch.
// Returns 0 or -1 with errno set.
int renameChangingCase(const QByteArray& from, const QByteArray& to);

} // namespace kestrove
