#include "Browser/PaneFileCommands/FileVersions.h"

#include "FileOps/Backups/SnapshotVersions.h"
#include "platform/FileUrl.h"
#include "platform/MountObserver.h"
#include "platform/MountTable.h"
#include "platform/WorkPools.h"

#include <QSet>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <mutex>

namespace kestrove::FileVersions {

namespace {

std::atomic<int> asked{0};
std::atomic<bool> running{false};

void look();

// The look is done: its answer counts unless a later one answered first; a
// question asked while it ran makes it look once more.
void looked(const QSet<QByteArray>& found, int number, int seen) {
    SnapshotVolumes::shared().answer(found, number);
    running = false;
    if (asked.load() != seen && !running.exchange(true)) look();
}

// The mount table is read on the system pool; each volume that may keep
// snapshots is looked at on its own pool, so that one that stops answering
// holds back neither the others nor the system pool.
void look() {
    const int seen = asked.load();
    WorkPools::system()->start([seen] {
        const QList<QByteArray> points = SnapshotVolumes::candidates(MountTable::read());
        const int number = SnapshotVolumes::shared().nextSurvey();
        if (points.isEmpty()) return looked({}, number, seen);
        struct Answers {
            std::mutex lock;
            QSet<QByteArray> found;
            qsizetype waiting = 0;
        };
        auto answers = std::make_shared<Answers>();
        answers->waiting = points.size();
        for (const QByteArray& point : points)
            WorkPools::forPath(point)->start([answers, point, number, seen] {
                const bool keeps = SnapshotVolumes::keepsSnapshots(point);
                QSet<QByteArray> found;
                {
                    const std::lock_guard guard(answers->lock);
                    if (keeps) answers->found.insert(point);
                    if (--answers->waiting > 0) return;
                    found = answers->found;
                }
                looked(found, number, seen);
            });
    });
}

// One look at a time; a question asked while it runs makes it look once more.
void lookSoon() {
    ++asked;
    if (running.exchange(true)) return;
    look();
}

} // namespace

bool offered(const QUrl& file) {
    if (!file.isLocalFile()) return false;
    const QList<MountEntry>& table = MountObserver::shared().table();
    const QByteArray path = FileUrl::path(file);
    const std::optional<MountEntry> mount = MountTable::entryFor(table, path);
    if (!mount || !SnapshotVersions::mayHaveSnapshots(*mount)) return false;
    const bool answer = SnapshotVolumes::shared().hasSnapshots(table, path);
    lookSoon();
    return answer;
}

void keepLooking() {
    static bool started = false;
    if (started) return;
    started = true;
    QObject::connect(&MountObserver::shared(), &MountObserver::tableChanged, &MountObserver::shared(),
                     [] { lookSoon(); });
    lookSoon();
}

} // namespace kestrove::FileVersions
