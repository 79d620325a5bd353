/*
 * Turns the kernel's change mark on the open mountinfo file into Qt signals about devices. The
 * notifier calls refresh(), which reads the table anew, compares it with the kept one through
 * diff() and emits what came and went. The kept table is the baseline of the next comparison.
 */
#include "platform/MountObserver.h"

#include <QSet>
#include <QSocketNotifier>
#include <fcntl.h>
#include <unistd.h>

namespace kestrove {

namespace {

// The first mount of each device, in kernel order.
QList<MountEntry> firstPerDevice(const QList<MountEntry>& table) {
    QList<MountEntry> first;
    QSet<uint64_t> seen;
    for (const MountEntry& entry : table) {
        if (seen.contains(entry.device)) continue;
        seen.insert(entry.device);
        first.append(entry);
    }
    return first;
}

} // namespace

MountObserver& MountObserver::shared() {
    static MountObserver* observer = new MountObserver; // lives as long as the application
    return *observer;
}

// Mounts already present here are the baseline, so they are not reported as new.
MountObserver::MountObserver() : m_table(MountTable::read()) {
    // The kernel marks mountinfo exceptional (POLLPRI) after every change of
    // the mount table.
    m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    // Without the file there is no notifier, and the table changes only when refresh() is called
    // directly.
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &MountObserver::refresh);
    }
}

MountObserver::~MountObserver() {
    if (m_fd >= 0) ::close(m_fd);
}

// Compares devices, not mount points: if A is mounted at /x and /y and only /x goes, both lists
// stay empty.
MountObserver::Changes MountObserver::diff(const QList<MountEntry>& before, const QList<MountEntry>& after) {
    const QList<MountEntry> old = firstPerDevice(before);
    const QList<MountEntry> now = firstPerDevice(after);
    QSet<uint64_t> oldDevices;
    QSet<uint64_t> newDevices;
    for (const MountEntry& e : old)
        oldDevices.insert(e.device);
    for (const MountEntry& e : now)
        newDevices.insert(e.device);
    Changes changes;
    for (const MountEntry& e : now)
        if (!oldDevices.contains(e.device)) changes.mounted.append(e);
    for (const MountEntry& e : old)
        if (!newDevices.contains(e.device)) changes.unmounted.append(e);
    return changes;
}

void MountObserver::refresh() {
    // Rewinding re-arms the notification for the next change.
    if (m_fd >= 0) {
        char buffer[4096];
        ::lseek(m_fd, 0, SEEK_SET);
        // The bytes are thrown away: MountTable::read() below uses a descriptor of its own.
        while (::read(m_fd, buffer, sizeof buffer) > 0) {
        }
    }
    QList<MountEntry> table = MountTable::read();
    if (table == m_table) return;
    const Changes changes = diff(m_table, table);
    // Replaced before the signals go out, so a slot calling table() gets the new state.
    m_table = std::move(table);
    for (const MountEntry& e : changes.unmounted)
        Q_EMIT volumeUnmounted(e);
    for (const MountEntry& e : changes.mounted)
        Q_EMIT volumeMounted(e);
    Q_EMIT tableChanged();
}

} // namespace kestrove
