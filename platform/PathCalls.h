#pragma once

#include <QByteArray>
#include <optional>
#include <sys/stat.h>

namespace kestrove {

// Small calls on items named by a path, for code that has a path in hand and
// wants one step done. Where a step fails, errno is kept.
namespace PathCalls {

// Whether something (a link itself, not what it points to) is at `path`.
bool exists(const QByteArray& path);
// Whether `path` leads to a folder (links followed) / is a regular file (a
// link is not).
bool isFolder(const QByteArray& path);
bool isRegularFile(const QByteArray& path);

// Makes one folder; false when it can't (EEXIST when something is there).
bool makeFolder(const QByteArray& path, int mode = 0700);
// Makes a new private folder from `pattern`, whose name ends in "XXXXXX";
// its path, or empty when it can't be made.
QByteArray makeUniqueFolder(const QByteArray& pattern);
// Removes the item at `path` with everything inside, never following a
// symbolic link; false when something could not be removed.
bool removeTree(const QByteArray& path);
// As removeTree, but what lies on another disk (a volume mounted inside) is
// left with the folders that hold it.
bool removeTreeOnItsDisk(const QByteArray& path);
// Where a symbolic link points; none when `path` is no link or can't be read.
std::optional<QByteArray> linkTarget(const QByteArray& path);

// Opens a file or folder for reading without following a final link and
// without waiting on a FIFO or device; a descriptor, or -1.
int openItem(const QByteArray& path);
// fstat of an open descriptor; 0 or -1.
int statusOf(int fd, struct ::stat* status);

// A second descriptor of the same open file (closed on exec), for a library
// that closes what it is given; -1 when it can't be made.
int duplicate(int fd);
// Closes a descriptor handed back by a library or a failed hand-over.
void closeDescriptor(int fd);

} // namespace PathCalls
} // namespace kestrove
