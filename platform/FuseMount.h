#pragma once

#include <QByteArray>
#include <QString>

namespace kestrove {

// Taking down a FUSE mount this user made (an open vault, an APFS volume of
// an Apple disk image): fusermount3 -u, else fusermount -u, else umount when
// running as root. The calls wait for the tools: never on the main thread.
namespace FuseMount {

// The program that unmounts a FUSE mount as this user (fusermount3 or
// fusermount); empty when there is none.
QByteArray unmountTool();

struct Unmounted {
    bool done = false; // nothing is mounted there any more
    bool busy = false; // a program still uses files on it
    QString message;   // the tool's last words, when it refused
};

// Unmounts the FUSE mount at `point`; done at once when nothing is mounted there.
Unmounted unmount(const QByteArray& point);

} // namespace FuseMount
} // namespace kestrove
