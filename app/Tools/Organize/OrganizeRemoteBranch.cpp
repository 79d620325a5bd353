// The server branch of the organise centre: scans and runs on a worker,
// their results applied to the centre on the main thread.
#include "Tools/Organize/OrganizeRemote.h"

#include "Operations/OperationCenter.h"
#include "Organize/OrganizeCenter.h"
#include "Support/Preferences.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace kestrove::OrganizeRemote {

namespace {

// Runs `work` on a worker and hands its result to `done` on the main thread,
// unless the centre has gone.
template <typename Result>
void onWorker(OrganizeCenter& center, std::function<Result()> work, std::function<void(Result)> done) {
    // The URL picks the pool. Passing the centre along ties the result to its lifetime, which is
    // why the callbacks below use their `owner` without a null check.
    WorkPools::run(WorkPools::forUrl(center.folder()), &center, std::move(work), std::move(done));
}

} // namespace

// Finds the client on the calling thread, lists on a worker, then fills the centre with the
// result. `done` is called on failure too, so a caller waiting for the scan isn't left hanging.
void rescan(OrganizeCenter& center, std::function<void()> done) {
    std::shared_ptr<RemoteFileSystem> client;
    QString root;
    try {
        auto [found, location] = connections().fileSystemFor(center.folder());
        client = std::move(found);
        root = location.path();
    } catch (...) {
        client.reset();
    }
    if (!client) {
        center.setRefusal(L("The server can't be reached."));
        center.setScan(std::nullopt);
        center.setPlan(std::nullopt);
        if (done) done();
        return;
    }
    center.setRefusal(std::nullopt);
    center.setLoading(true);
    // Kept to compare when the listing arrives, since the user may choose another folder while the
    // worker runs.
    const QUrl noted = center.folder();
    const bool include = center.includeSubfolders();
    QPointer<OrganizeCenter> owner(&center);
    onWorker<Listing>(
        center, [client, root, include] { return list(*client, root, include); },
        [owner, noted, done](Listing listing) {
            OrganizeCenter& center = *owner;
            if (center.folder() != noted) {
                // The folder changed meanwhile: the folder now chosen is scanned.
                center.setLoading(false);
                // `done` is handed on instead of called, so it runs once, after the scan of the
                // folder now chosen.
                center.rescan(done);
                return;
            }
            if (!listing.listed) {
                // The old scan and plan are dropped with it, so that no plan remains for a folder
                // that couldn't be listed.
                center.setUnreadable(true);
                center.setScan(std::nullopt);
                center.setPlan(std::nullopt);
                center.setLoading(false);
            } else {
                center.setUnreadable(false);
                // `organize` reads this set back and passes it to `carryOut` as the folders that
                // need no making.
                center.setRemoteExisting(listing.seen);
                center.setScan(listing.scan);
                center.keepUntickedIn(listing.scan);
                // Comes after the seen paths, the scan and the unticked set have been brought up
                // to date, so the plan isn't built on a mix of old and new.
                center.replan();
                center.setLoading(false);
            }
            if (done) done();
        });
}

void organize(OrganizeCenter& center, const OrganizePlan& plan, std::function<void()> completion) {
    const QUrl folder = center.folder();
    std::shared_ptr<RemoteFileSystem> client;
    std::optional<RemoteLocation> location;
    try {
        auto [found, where] = connections().fileSystemFor(folder);
        client = std::move(found);
        location = where;
    } catch (...) {
        client.reset();
    }
    if (!client || !location) return;
    center.setOrganizing(true);
    center.setOutcome(std::nullopt);
    const QString name = center.folderName();
    // Moves, seen paths and root are copied before the worker starts, so changes to the centre
    // during the run don't reach it.
    const QList<OrganizeMove> moves = plan.moves();
    const QSet<QString> existing = center.remoteExisting();
    const QString root = location->path();
    const std::optional<RemoteLocation> parsed = RemoteLocation::fromUrl(folder);
    // Turns a server path back into a full URL on the same server. If the folder's URL doesn't
    // parse, the folder itself stands in for the file.
    const auto failureUrl = [parsed, folder](const QString& path) {
        return parsed ? RemoteLocation(parsed->server(), path).url(false) : folder;
    };
    QPointer<OrganizeCenter> owner(&center);
    // The centre's progress row (shown once the run takes over half a
    // second) with a Stop: the call under way is given up, the files not
    // reached stay where they are.
    auto context = std::make_shared<TransferContext>();
    // The Stop callback shares ownership of the context with the run, so it can be pressed at any
    // time, even once the run has ended.
    QPointer<ProgressPanelController::Job> row =
        center.operations().beginJob(L("Organizing \u201C%1\u201D", name), [context] { context->cancel(); });
    RunWatch watch;
    watch.context = context;
    QPointer<OperationCenter> operations(&center.operations());
    // Called by `carryOut` on the worker, so it only packs the values and queues the update of the
    // row for the thread of the operation centre.
    watch.progress = [operations, row](int done, int total, const QString& file) {
        TransferProgress progress;
        progress.doneItems = done;
        progress.totalItems = total;
        progress.currentName = file;
        QMetaObject::invokeMethod(
            operations.data(),
            [row, progress] {
                // A queued update can arrive after the row has gone; it is then dropped.
                if (row) row->update(progress);
            },
            Qt::QueuedConnection);
    };
    onWorker<Run>(
        center,
        [client, moves, root, existing, failureUrl, watch] {
            return carryOut(*client, moves, root, existing, failureUrl, watch);
        },
        [owner, folder, name, completion, row](Run run) {
            OrganizeCenter& center = *owner;
            if (row) center.operations().progress().finish(row.data());
            center.setOrganizing(false);
            // A server run leaves no record, so one from an earlier run must not stay behind as
            // the last.
            center.setLastRecord(nullptr);
            // In English, a run stopped after 3 files went into 2 folders reads "Stopped.
            // Organized 3 files into 2 folders…"; one that reached its end has no prefix.
            const auto stopped = [&run](const QString& text) {
                return run.stopped ? L("Stopped. %1", text) : text;
            };
            if (run.moved > 0)
                center.setOutcome(OrganizeCenter::Outcome{
                    stopped(outcomeText(run.moved, int(run.receiving.size()), name)), false, std::nullopt});
            else
                center.setOutcome(OrganizeCenter::Outcome{stopped(nothingMovedText()), true, std::nullopt});
            // Reported whether or not other files were moved, as a run can do both.
            center.operations().report(run.failures, QStringLiteral("move"));
            connections().reload(folder);
            // Ticks and new names were chosen for the layout before the run. They are cleared
            // before the rescan, so the next plan starts without them.
            center.setUnticked({});
            center.setRenamed({});
            // The completion waits for this fresh scan, so its caller finds the centre showing the
            // folder as the run left it.
            center.rescan([completion] {
                if (completion) completion();
            });
        });
}

void install() {
    struct Branch final : OrganizeCenter::ServerBranch {
        void rescan(OrganizeCenter& center, std::function<void()> done) override {
            // The qualified name is needed: a plain `rescan` here would find this member instead
            // of the free function.
            OrganizeRemote::rescan(center, std::move(done));
        }
        void organize(OrganizeCenter& center, const OrganizePlan& plan, std::function<void()> completion) override {
            OrganizeRemote::organize(center, plan, std::move(completion));
        }
        QString folderName(const QUrl& folder) override {
            // An empty string stands for "no title". The connections are asked anew at each call,
            // so replacing them later takes effect here too.
            return connections().crumbTitle(folder).value_or(QString());
        }
        QString displayPath(const QUrl& folder) override {
            const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(folder);
            return location ? location->path() : QStringLiteral("/");
        }
    };
    // Static because the centre is given only its address. It holds no state, so calling `install`
    // again hands over the same object.
    static Branch branch;
    OrganizeCenter::setServerBranch(&branch);
}

} // namespace kestrove::OrganizeRemote
