#pragma once

#include <QByteArray>

namespace kestrove {

// The immutable attribute of a file or folder (FS_IMMUTABLE_FL, shown as
// "locked"). Changing it needs the CAP_LINUX_IMMUTABLE privilege.
namespace FileFlags {

// Sets or clears the attribute of the item itself, leaving every other
// attribute as it was. A symbolic link is never followed, and only regular
// files and folders are opened (anything else: EOPNOTSUPP, as is a file
// system without attributes). 0 or errno.
int setImmutable(const QByteArray& path, bool immutable);
// 1 when set, 0 when not, -1 with errno when it can't be read.
int isImmutable(const QByteArray& path);

} // namespace FileFlags
} // namespace kestrove
