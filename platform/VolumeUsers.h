#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <sys/types.h>

namespace kestrove {

// Which processes keep a volume busy: open files, working or root folders and
// mapped files on the file system of a device, read from /proc. Processes of
// other users whose /proc entries can't be read are not seen (as for any
// tool that isn't run with privileges).
namespace VolumeUsers {

struct Process {
    pid_t pid = 0;
    QString command; // /proc/<pid>/comm, lossily decoded
    bool operator==(const Process&) const = default;
};

// The processes using the file system of `device` (makedev(major, minor)),
// ascending by process id; `procRoot` is for tests.
QList<Process> onDevice(uint64_t device, const QByteArray& procRoot = "/proc");
// The same for the file system mounted at `mountPoint`; empty when it can't be read.
QList<Process> usingVolume(const QByteArray& mountPoint);

// Their process ids, each once, ascending.
QList<pid_t> pids(const QList<Process>& processes);
// Their command names, each once, sorted.
QStringList commands(const QList<Process>& processes);

// "08:01" or "103:2" as /proc/<pid>/maps writes a device; 0 when malformed.
uint64_t deviceFromMaps(const QByteArray& field);

} // namespace VolumeUsers
} // namespace kestrove
