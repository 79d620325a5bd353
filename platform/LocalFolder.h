#pragma once

#include <QByteArray>

namespace kestrove {

// Folder creation for writing trees that come from elsewhere (downloads).
// Each call returns 0 on success or the errno of the failure.
namespace LocalFolder {

// Creates the folder and any missing parents (following links like path
// resolution does); an existing folder is fine.
int makeFolders(const QByteArray& path, int mode = 0777);
// Creates one folder whose parent exists. An existing real folder is fine;
// anything else there, a symbolic link to a folder included, fails (ENOTDIR or
// EEXIST), so a tree written below a folder never leaves it.
int makeRealFolder(const QByteArray& path, int mode = 0777);
// rename(2) of `from` to `to` (replacing a file, never a folder).
int rename(const QByteArray& from, const QByteArray& to);
// unlink(2); the outcome as errno.
int removeFile(const QByteArray& path);

} // namespace LocalFolder
} // namespace kestrove
