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

// The absolute path of the folder an open descriptor refers to, free of
// links and dot components (the folder the kernel opened, whatever text led
// there), also when it is longer than PATH_MAX; empty when it can't be found
// (a removed folder, an ancestor that can't be searched).
QByteArray pathOf(int folderFd);

} // namespace LocalFolder
} // namespace kestrove
