#pragma once

#include <QByteArray>

namespace kestrove {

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
