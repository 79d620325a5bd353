#pragma once

#include "platform/FileStatus.h"

#include <QByteArray>
#include <functional>

namespace kestrove {

// The walk the Library shares between its scanner and its look inside
// documents: the tree below one root folder, depth first, one folder open at
// a time. Hidden entries (a leading "." or a name in the folder's ".hidden"
// file) are skipped with all they hold; packages, folders named in
// `LibraryScanner::skippedFolders`, folders holding a ".git" entry and
// folders on another file system than the root are not entered; symbolic
// links are never followed. Only regular files are handed out. Folders that
// cannot be read, and entries whose status cannot be read, are passed over.
namespace LibraryWalk {

// One regular file of the walk. `folder` is the path of its folder as the
// walk built it from the root (as given, without a trailing slash),
// `realFolder` the real path of that folder (the root's real path when it can
// be resolved, else the root as given, followed by the same names).
struct File {
    const QByteArray& folder;
    const QByteArray& realFolder;
    const char* name; // NUL-terminated bytes
    qsizetype nameLength;
    const FileStatus& status;

    QByteArray path() const;
};

enum class Outcome : uint8_t {
    walked,     // the whole tree was walked
    stopped,    // `beforeEntry` or `onFile` asked to stop
    missing,    // nothing exists at the root's path
    unreadable, // something exists at the root's path but it cannot be listed
};

// The root without trailing slashes ("/" stays "/").
QByteArray trimmedRoot(const QByteArray& root);

// Whether the walk should read the status of a file by its name (bytes,
// NUL-terminated); files it refuses are passed over without a system call.
using NameTest = std::function<bool(const char* name, qsizetype length)>;

// Walks the folder `root` (a final symbolic link of the root itself is
// followed, none below it). `beforeEntry` is asked before each visible entry
// and stops the walk by answering false; `onFile` gets each regular file and
// stops the walk by answering false; `wants`, when given, picks the files
// worth a status read. All run on the calling thread.
Outcome walk(const QByteArray& root, const std::function<bool()>& beforeEntry,
             const std::function<bool(const File&)>& onFile, const NameTest& wants = {});

} // namespace LibraryWalk
} // namespace kestrove
