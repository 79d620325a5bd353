/*
 * Takes down a mount by running the system's unmount tools in turn until one succeeds, then checks
 * the mount table, which has the final say. Each fusermount run replaces the result of the one
 * before, so a refusal carries the words of the last variant that was run.
 */
#include "platform/FuseMount.h"

#include "platform/ChildProcess.h"
#include "platform/MountTable.h"

#include <QList>
#include <unistd.h>

namespace kestrove::FuseMount {

namespace {

QByteArray systemTool(const QByteArray& name) {
    QByteArray found = ChildProcess::findProgram(name);
    if (found.isEmpty())
        for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"})
            if (::access((dir + name).constData(), X_OK) == 0) return dir + name;
    return found;
}

// Runs an unmount tool in the C locale; its last line of error output is
// kept for a refusal.
Unmounted runTool(const QByteArray& path, const QByteArray& point) {
    Unmounted result;
    ChildProcess child;
    // The "--" keeps a mount point that begins with a dash from being read as an option.
    if (!child.start(path, {"-u", "--", point}, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C"}))
        return result;
    const ChildProcess::Result done = child.communicate({}, {}, 250, 64 * 1024, 64 * 1024);
    result.done = done.exitStatus == 0;
    const QByteArray words = done.errorOutput.trimmed();
    // Matching an English word works because LC_ALL=C keeps the tool's messages untranslated.
    result.busy = words.contains("busy");
    result.message = QString::fromLocal8Bit(words.split('\n').constLast());
    return result;
}

} // namespace

QByteArray unmountTool() {
    QByteArray tool = systemTool("fusermount3");
    return tool.isEmpty() ? systemTool("fusermount") : tool;
}

Unmounted unmount(const QByteArray& point) {
    if (!MountTable::isMountPoint(point)) return {true, false, {}};
    Unmounted result;
    for (const QByteArray& name : {QByteArray("fusermount3"), QByteArray("fusermount")})
        if (!result.done)
            if (const QByteArray tool = systemTool(name); !tool.isEmpty()) result = runTool(tool, point);
    // Only the exit status is taken from umount, so busy and message still describe fusermount's
    // refusal.
    if (!result.done && ::geteuid() == 0)
        if (const QByteArray tool = systemTool("umount"); !tool.isEmpty()) {
            ChildProcess child;
            if (child.start(tool, {"--", point}, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C"}))
                result.done = child.communicate({}, {}, 250, 64 * 1024, 64 * 1024).exitStatus == 0;
        }
    // Mounts can be stacked on one point, so a tool may succeed and still leave another mounted
    // there.
    if (result.done && MountTable::isMountPoint(point)) result.done = false;
    if (result.done) result.message.clear();
    return result;
}

} // namespace kestrove::FuseMount
