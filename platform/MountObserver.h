#pragma once

#include "platform/MountTable.h"

#include <QList>
#include <QObject>
#include <memory>

class QSocketNotifier;

namespace kestrove {

// The one observer of the mount table for the whole application: every
// window listens to it, so a volume mounted once is reported once, however
// many windows are open. A volume is known by its device: a second mount of
// the same device (a bind mount) is not a new volume. Main thread only.
class MountObserver : public QObject {
    Q_OBJECT
public:
    static MountObserver& shared();

    // The devices that came and went between two readings of the table; each
    // entry is the first mount of its device in kernel order.
    struct Changes {
        QList<MountEntry> mounted;
        QList<MountEntry> unmounted;
        bool operator==(const Changes&) const = default;
    };
    static Changes diff(const QList<MountEntry>& before, const QList<MountEntry>& after);

    const QList<MountEntry>& table() const { return m_table; }
    // Reads the table again and reports what changed (the kernel's signal
    // calls it; tests may too).
    void refresh();

Q_SIGNALS:
    void volumeMounted(const kestrove::MountEntry& entry);
    void volumeUnmounted(const kestrove::MountEntry& entry);
    // After every change of the table, also one that mounted nothing new.
    void tableChanged();

private:
    MountObserver();
    ~MountObserver() override;

    QList<MountEntry> m_table;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kestrove
