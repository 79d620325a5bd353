#pragma once

#include <QByteArray>
#include <sys/stat.h>

namespace kestrove {

// Opening a place by an absolute path without ever following a symbolic
// link: the path is walked one component after the other from "/", each
// folder opened through the descriptor of the one before it. What a link
// points to never decides where the walk goes, so a link put into the path
// by someone else (before or during the walk) stops it instead of sending it
// elsewhere. Used where a path comes from someone who must not be trusted
// with it, such as the administrator helper's caller.
namespace NoFollowPath {

// Where a walk stopped: the path up to and including the component that
// could not be opened, that component's own status (a link's, not its
// target's; zeroed when it could not be read) and the status of the folder
// that holds it.
struct Stop {
    QByteArray path;
    struct ::stat item {};
    struct ::stat folder {};
};

// Opens the folder at the absolute path `path` (O_RDONLY | O_DIRECTORY).
// Every component is opened with openat2 and RESOLVE_NO_SYMLINKS |
// RESOLVE_NO_MAGICLINKS, or with O_NOFOLLOW where the kernel lacks openat2.
// Empty components are skipped; "." and ".." are refused (EINVAL). Returns a
// descriptor, or -1 with errno: ELOOP where a component is a symbolic link,
// ENOTDIR where one is not a folder, ENOENT where one is missing; `stop`
// then says which component it was.
int openFolder(const QByteArray& path, Stop* stop = nullptr);
// Opens, the same way, the folder that holds `path` and gives the last
// component in `name`; the last component itself is not looked at. "/" has
// no parent (EINVAL).
int openParent(const QByteArray& path, QByteArray* name, Stop* stop = nullptr);
// Opens `name` inside the open folder `dir` as a folder, never following a
// link (one step of the walk above). A descriptor or -1 with errno.
int openChildFolder(int dir, const char* name);

} // namespace NoFollowPath
} // namespace kestrove
