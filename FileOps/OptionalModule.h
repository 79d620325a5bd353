#pragma once

#include <QString>
#include <QStringList>

namespace kestrove {

// Parts of the program that need a large library (text recognition, HEIF
// pictures, …) are built as modules of their own and loaded the first time
// they are used, so that starting the program never waits for those
// libraries. A module is a shared object named `kestrove-<name>.so` that
// exports one C function returning its interface.
namespace OptionalModule {

// Folders searched for modules, in order: the program's folder, its
// `../lib/kestrove`, then the build tree this code was built in (so that
// tests and programs run from the build find the modules built beside them).
QStringList searchFolders();

// The interface the module `name` returns from its `entry` function, or
// nullptr when the module, or a library it needs, cannot be loaded (the
// feature it serves is then unavailable). The module is loaded once and
// stays loaded; later calls answer from memory. Safe from any thread.
void* entry(const QString& name, const char* entry);

// The same for the module in the file at `path`: a test seam, so that a
// damaged or outdated module can be tried without a file in the program's
// own folders.
void* entryInFile(const QString& path, const char* entry);

// Why `name` (a module name or a path given to entryInFile) or one of its
// entries could not be had, or empty.
QString failure(const QString& name);

// Empty when the module `name` gives its `entry`; else `cannot` (a sentence
// without its full stop: "PDFs can't be changed on this system") with the
// reason the module could not be had in brackets.
QString missingReason(const QString& name, const char* entry, const QString& cannot);

// Loads the module `name` on a worker, ahead of its first use, so that no
// caller waits for it later.
void warm(const QString& name, const char* entry);

} // namespace OptionalModule

} // namespace kestrove
