/*
 * Stores which folders to back up to a drive as rules under the drive's volume id, and runs the
 * matching ones when that drive is set up or mounted. Both ways look up the id on a worker and end
 * in runBackups, which looks it up once more on the drive's pool and copies there. The progress
 * row, the notification and `done` are handled on the main thread, reached by queued calls. A
 * shared Run joins the two sides: its atomic stop flag may be used from either, its row pointer
 * may not.
 */
#include "Housekeeping/DriveBackupRuns.h"

#include "FileCore/Search/DriveCatalog.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Support/Desk.h"
#include "Support/NotificationRouter.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <atomic>

namespace kestrove::DriveBackups {

namespace {

class SystemHost final : public Host {
public:
    std::optional<QString> volumeID(const QUrl& drive) override { return DriveCatalog::volumeID(drive); }
};

// Not owned. A worker keeps the reference it was handed, so a host put here must outlive the
// workers started with it.
Host* standIn = nullptr;

// Read on the main thread; a worker is handed the one in place when it starts.
Host& host() {
    static SystemHost system;
    return standIn ? *standIn : system;
}

// Finds the drive's id on a worker (it may ask the disk service) and goes
// on with it on the main thread.
void withID(const QUrl& drive, std::function<void(const std::optional<QString>&)> next) {
    WorkPools::run(
        WorkPools::forUrl(drive), QCoreApplication::instance(),
        [drive, &asked = host()] { return asked.volumeID(drive); }, std::move(next));
}

} // namespace

void setHost(Host* host) {
    // Null brings the system host back.
    standIn = host;
}

void notify(const QString& title, const QString& body) {
    NotificationRouter::shared().post(title, body, std::nullopt);
}

void setUp(const QUrl& drive) {
    withID(drive, [drive](const std::optional<QString>& id) {
        // Rules are matched by volume id, so without one no rule could find this drive again; a
        // beep is the only answer.
        if (!id) {
            QApplication::beep();
            return;
        }
        const QString name = FileUrl::lastComponent(drive);
        Desk::FileQuestion question;
        question.parent = QApplication::activeWindow();
        question.title =
            QStringLiteral("Choose folders to back up to \u201c%1\u201d whenever it's connected.").arg(name);
        question.pick = Desk::FileQuestion::Pick::folders;
        question.acceptLabel = QStringLiteral("Back Up");
        const QList<QUrl> folders = Desk::shared().choose(question);
        if (folders.isEmpty()) return;
        UserDefaults& defaults = UserDefaults::standard();
        // The rules are read after the dialog has closed, so one added while it was open isn't
        // overwritten.
        setRules(defaults, adding(rules(defaults), *id, name, folders));
        runBackups(drive);
    });
}

void volumeMounted(const QUrl& drive) {
    // With no rules at all the drive isn't even asked for its id.
    if (rules(UserDefaults::standard()).isEmpty()) return;
    withID(drive, [drive](const std::optional<QString>& id) {
        if (!id) return;
        // Read anew, as the rules may have changed while the worker looked up the id.
        const QList<Rule> all = rules(UserDefaults::standard());
        if (std::any_of(all.cbegin(), all.cend(), [&](const Rule& r) { return r.volumeID == *id; }))
            runBackups(drive);
    });
}

void runBackups(const QUrl& drive, std::function<void(const Counts&)> done) {
    const QList<Rule> all = rules(UserDefaults::standard());
    // The centre's progress row (shown once the run takes over half a
    // second) with a Stop: what is copied stays, the rest waits for the next
    // run. A drive without backups after all drops it unseen.
    struct Run {
        std::atomic<bool> stop{false};
        QPointer<ProgressPanelController::Job> row; // main thread only
    };
    // Shared by the Stop handler, the worker and the queued calls, so it lives until the last of
    // them is gone, even if the row goes earlier.
    auto job = std::make_shared<Run>();
    const QString name = FileUrl::lastComponent(drive);
    job->row = OperationCenter::shared().beginJob(QStringLiteral("Backing up to \u201c%1\u201d").arg(name),
                                                  [job] { job->stop = true; });
    const auto dropRow = [job] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [job] {
                if (job->row) OperationCenter::shared().progress().finish(job->row.data());
            },
            Qt::QueuedConnection);
    };
    WorkPools::forUrl(drive)->start(
        [drive, name, all, job, dropRow, done = std::move(done), &asked = host()] {
            const std::optional<QString> id = asked.volumeID(drive);
            QList<Rule> mine;
            for (const Rule& rule : all)
                if (id && rule.volumeID == *id) mine.append(rule);
            if (mine.isEmpty()) {
                // Without an id or a rule for it the run ends here: no notification is posted and
                // `done` isn't called.
                dropRow();
                return;
            }
            RunWatch watch;
            watch.stopped = [job] { return job->stop.load(); };
            watch.progress = [job](const QString& folder, const TransferProgress& progress) {
                // The folder is put before the name in a copy: "Photos" and "a.jpg" show as
                // "Photos — a.jpg". An empty name stays empty rather than leave a lone dash.
                TransferProgress shown = progress;
                if (!shown.currentName.isEmpty())
                    shown.currentName = folder + QStringLiteral(" \u2014 ") + shown.currentName;
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [job, shown] {
                        if (job->row) job->row->update(shown);
                    },
                    Qt::QueuedConnection);
            };
            QThread::currentThread()->setPriority(QThread::LowPriority);
            const Counts counts = run(mine, drive, TrashCan::system(), watch);
            // The pool thread goes on to other tasks, which shouldn't inherit the low priority.
            QThread::currentThread()->setPriority(QThread::NormalPriority);
            // Goes to the same receiver as the progress updates, and Qt delivers queued calls in
            // the order they were posted, so updates posted earlier reach the row before it is
            // finished.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [name, job, counts, done] {
                    if (job->row) OperationCenter::shared().progress().finish(job->row.data());
                    // A stopped run comes here too: the notification and `done` get whatever
                    // counts run() returned.
                    notify(title(name), body(counts));
                    if (done) done(counts);
                },
                Qt::QueuedConnection);
        });
}

} // namespace kestrove::DriveBackups
