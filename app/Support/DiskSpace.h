#pragma once

#include "platform/MountTable.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

// The free space of the volumes that panes show: the last reading per volume
// (keyed by the volume's mount point URL), read on a worker thread, and
// `changed` sent on the main thread when a new reading reads differently on
// screen. Main thread only.
class DiskSpace : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<int64_t>)>;

    static DiskSpace& shared();
    DiskSpace();

    // Reads the free space of the URL's volume afresh on a worker; then, on
    // the main thread, records it and hands it to `done` (none when it
    // could not be read; nothing is recorded then).
    void read(const QUrl& url, Done done = {});
    // The stored reading of the URL's volume without asking the system; when
    // there is none, a reading is started (as read()) and none answered.
    std::optional<int64_t> last(const QUrl& url);
    // Reads every volume read so far afresh (after the computer woke).
    void readAgain();

    // Stores a reading of a volume; when it replaces one whose text differs
    // ("Zero bytes", else the byte count as files show it), `changed` is
    // sent on the next turn of the main loop. True when it will be sent.
    bool record(const QUrl& volume, int64_t free);
    // The mount point (as a folder URL) of the volume that holds a URL,
    // matched by path against a mount table; none when there is none.
    static std::optional<QUrl> volume(const QUrl& url, const QList<MountEntry>& table);

    int readsStarted() const { return m_readsStarted; }

Q_SIGNALS:
    // A volume's free space reads differently now.
    void changed();

private:
    std::optional<QUrl> volumeOf(const QUrl& url);

    QHash<QUrl, int64_t> m_readings;
    QList<MountEntry> m_table;
    bool m_tableRead = false;
    QSet<QUrl> m_pendingVolumes;
    int m_readsStarted = 0;
};

} // namespace kestrove
