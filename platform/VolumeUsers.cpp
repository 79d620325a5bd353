/*
 * Finds the processes that use a device by walking the numbered folders of a proc tree and
 * comparing device numbers. usingVolume() turns a mount point into its device with stat and hands
 * it to onDevice(), which asks uses() about each process: its working and root folders, then its
 * open files, then its mapped files. Whatever can't be read, such as the entries of a process that
 * has just ended, counts as no sign of use. pids() and commands() reduce the resulting list to
 * distinct, sorted values.
 */
#include "platform/VolumeUsers.h"

#include "platform/AtomicFile.h"
#include "platform/DirectoryReader.h"

#include <QSet>
#include <algorithm>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace kestrove::VolumeUsers {

namespace {

// Keeps names such as "self" and "meminfo" out of the walk; "self" would list the calling process
// a second time.
bool isNumber(std::string_view name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The device of the file a /proc link points at (stat follows it).
bool linkOnDevice(const QByteArray& link, uint64_t device) {
    struct stat s {};
    return ::stat(link.constData(), &s) == 0 && uint64_t(s.st_dev) == device;
}

bool mapsUse(const QByteArray& maps, uint64_t device) {
    // address perms offset dev inode path
    for (const QByteArray& line : maps.split('\n')) {
        // simplified() squeezes the padding before the path, so the field positions hold: in
        // "7f00-7f10 r-xp 00000000 08:01 1234 /lib/x.so" field 3 is the device "08:01" and field 4
        // the inode.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6) continue; // anonymous mappings have no path
        // Entries such as [heap] have six fields too, but inode 0, and belong to no file.
        if (fields[4] != "0" && deviceFromMaps(fields[3]) == device) return true;
    }
    return false;
}

// Stops at the first sign of use. The maps come last, as they can be long, but they are needed: a
// file stays mapped after its descriptor is closed, and then no link in "fd" leads to it.
bool uses(const QByteArray& process, uint64_t device) {
    if (linkOnDevice(process + "/cwd", device) || linkOnDevice(process + "/root", device)) return true;
    DirectoryReader fds(process + "/fd", false);
    if (fds.isOpen()) {
        DirectoryReader::Entry entry;
        while (fds.next(entry))
            if (linkOnDevice(process + "/fd/" + QByteArray(entry.name.data(), qsizetype(entry.name.size())),
                             device))
                return true;
    }
    const AtomicFile::ReadResult maps = AtomicFile::readRegular(process + "/maps", 16 << 20);
    return maps.ok() && mapsUse(maps.data, device);
}

} // namespace

uint64_t deviceFromMaps(const QByteArray& field) {
    const qsizetype colon = field.indexOf(':');
    if (colon <= 0 || colon == field.size() - 1) return 0;
    bool okMajor = false;
    bool okMinor = false;
    // Both parts are hexadecimal: "08:01" gives makedev(8, 1), and "103:2" gives makedev(259, 2).
    // A colon at either end leaves a part empty and is turned away above.
    const uint major = field.left(colon).toUInt(&okMajor, 16);
    const uint minor = field.mid(colon + 1).toUInt(&okMinor, 16);
    return okMajor && okMinor ? uint64_t(makedev(major, minor)) : 0;
}

QList<Process> onDevice(uint64_t device, const QByteArray& procRoot) {
    QList<Process> found;
    DirectoryReader proc(procRoot, true);
    if (!proc.isOpen()) return found;
    DirectoryReader::Entry entry;
    while (proc.next(entry)) {
        if (!isNumber(entry.name)) continue;
        const QByteArray name(entry.name.data(), qsizetype(entry.name.size()));
        const QByteArray process = procRoot + '/' + name;
        if (!uses(process, device)) continue;
        const AtomicFile::ReadResult comm = AtomicFile::readRegular(process + "/comm", 4096);
        found.append({pid_t(name.toInt()), QString::fromUtf8(comm.data.trimmed())});
    }
    // The order of the folder's entries isn't relied on.
    std::sort(found.begin(), found.end(), [](const Process& a, const Process& b) { return a.pid < b.pid; });
    return found;
}

QList<Process> usingVolume(const QByteArray& mountPoint) {
    struct stat s {};
    if (::stat(mountPoint.constData(), &s) != 0) return {};
    return onDevice(uint64_t(s.st_dev));
}

// Also holds for lists joined from several volumes, where one process may appear more than once.
QList<pid_t> pids(const QList<Process>& processes) {
    QList<pid_t> list;
    for (const Process& p : processes)
        if (!list.contains(p.pid)) list.append(p.pid);
    std::sort(list.begin(), list.end());
    return list;
}

// Several processes may run the same command, and a process whose name is empty is left out.
QStringList commands(const QList<Process>& processes) {
    QSet<QString> seen;
    QStringList list;
    for (const Process& p : processes)
        if (!p.command.isEmpty() && !seen.contains(p.command)) {
            seen.insert(p.command);
            list.append(p.command);
        }
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace kestrove::VolumeUsers
