#include "Browser/FileVersions.h"

#include "FileOps/SnapshotVersions.h"
#include "platform/FileUrl.h"
#include "platform/MountObserver.h"
#include "platform/WorkPools.h"

#include <QThreadPool>
#include <atomic>

namespace kestrove::FileVersions {

namespace {

std::atomic<int> asked{0};
std::atomic<bool> running{false};

// One look at a time on a worker, reading the mount table there; a question
// asked while it runs makes it look once more. A look's answer counts unless
// a later one answered first.
void lookSoon() {
    ++asked;
    if (running.exchange(true)) return;
    WorkPools::system()->start([] {
        for (;;) {
            const int seen = asked.load();
            SnapshotVolumes& volumes = SnapshotVolumes::shared();
            volumes.survey(MountTable::read(), volumes.nextSurvey());
            running = false;
            if (asked.load() == seen || running.exchange(true)) return;
        }
    });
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

void lookNow() {
    MountObserver::shared().refresh();
    SnapshotVolumes::shared().survey(MountObserver::shared().table());
}

} // namespace kestrove::FileVersions
