/*
 * Copies and moves items when at least one end is on a server. A transfer starts in run, which
 * makes the job, its pause gate and its cancellable context; perform then puts work on a worker,
 * and work takes the sources one after another, settles name conflicts and lets one choose the
 * route: within a server, through a staging folder here, down or up. A failed source is noted and
 * the next one follows, while a cancel or Stop ends the loop with what was done so far. The
 * outcome comes back to run's callback, which ends the job, offers retries and reloads the server
 * panes.
 */
#include "Remote/RemoteTransfers.h"

#include "Design/Modal.h"
#include "FileCore/Remote/PauseGate.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/RemoteTree.h"
#include "FileCore/Remote/TransferContext.h"
#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Remote/RemoteConnections.h"
#include "Remote/RemoteWork.h"
#include "Support/IgnoredError.h"
#include "Support/Preferences.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/PathCalls.h"
#include "platform/SleepInhibitor.h"
#include "platform/SupportPaths.h"
#include "platform/TemporaryNames.h"

#include <QCheckBox>
#include <QHash>
#include <QSet>
#include <QUuid>
#include <fcntl.h>
#include <unistd.h>

namespace kestrove::RemoteTransfers {

namespace {

// One end of a transfer: a local folder or file, or a place on a server.
struct Place {
    QUrl url;
    std::shared_ptr<RemoteFileSystem> client; // null: on this computer
    // Filled by resolve together with the client, and empty for a local place; read it only where
    // isRemote() is known to hold.
    std::optional<RemoteLocation> location;
    bool isRemote() const { return client != nullptr; }
};

// Every use of the Trash here goes through this, apart from putting an item back, which works from
// the item's place in the Trash.
const TrashCan& trash() {
    return trashForTesting ? *trashForTesting : TrashCan::system();
}

// The raw name, not the display text: work looks up conflicts with it and builds the result's URL
// from it.
QString nameOf(const QUrl& url) {
    if (const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(url)) return location->name();
    return FileUrl::lastComponent(url);
}

// For sentences only. A server folder goes by its crumb title, another by its last component, and
// the root, which has no last component, by "/".
QString destinationName(const QUrl& into) {
    if (std::optional<QString> crumb = RemoteConnections::shared().crumbTitle(into)) return *crumb;
    const QString name = FileName::displayText(FileUrl::lastComponent(into));
    return name.isEmpty() ? QStringLiteral("/") : name;
}

// The client and location of a server URL, got on the main thread.
Place resolve(const QUrl& url) {
    Place place;
    place.url = url;
    // An exception must not escape into the main thread's event loop, so it is caught in the block
    // and thrown again on the calling thread, where work turns it into failures.
    std::exception_ptr error;
    RemoteWork::onMain([&] {
        try {
            auto [client, location] = RemoteConnections::shared().fileSystemFor(url);
            place.client = std::move(client);
            place.location = location;
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error) std::rethrow_exception(error);
    return place;
}

void update(const QPointer<ProgressPanelController::Job>& job, int64_t done, int64_t total, int64_t items,
            int64_t doneItems, const QString& name) {
    // The job is looked at on the main thread only.
    const TransferProgress progress{total, done, items, doneItems, name};
    // Queued, so the worker doesn't wait for the panel. The job may be gone by the time the call
    // runs, which is why the pointer is tested inside.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [job, progress] {
            if (job) job->update(progress);
        },
        Qt::QueuedConnection);
}

// The conflict question; main thread.
std::pair<Answer, bool> ask(const QString& name, const QUrl& into, bool more) {
    PaneAlert alert;
    alert.messageText =
        L("An item named \u201C%1\u201D already exists in \u201C%2\u201D.", name, destinationName(into));
    alert.informativeText = RemoteLocation::isRemote(into)
                                ? QStringLiteral("Replacing deletes the one on the server. A server has no "
                                                 "Trash, so it can't be brought back.")
                                : QStringLiteral("Replacing moves the one on this computer to the Trash.");
    alert.alertStyle = PaneAlert::Style::warning;
    // The order of the buttons decides the codes read below: Skip is firstButton, Stop is one more
    // and Replace two more.
    alert.addButton(L("Skip"));
    alert.addButton(L("Stop"));
    alert.addButton(L("Replace"))->setHasDestructiveAction(true);
    if (more) {
        alert.showsSuppressionButton = true;
        alert.suppressionButton()->setText(QStringLiteral("Apply to all"));
    }
    // Anything but the codes of Skip and Replace counts as Stop, so an unexpected answer never
    // deletes or overwrites an item.
    const int code = alert.runModal();
    const Answer answer = code == PaneAlert::firstButton       ? Answer::skip
                          : code == PaneAlert::firstButton + 2 ? Answer::replace
                                                               : Answer::stop;
    // Stop is never remembered, as it ends the transfer anyway. The test of `more` comes first
    // because the checkbox is only set up when further items follow.
    const bool all = more && alert.suppressionButton()->isChecked() && answer != Answer::stop;
    return {answer, all};
}

// Whether something exists at a local path (following a final link, as an
// existence test does); `isFolder` tells whether it is a folder.
bool localExists(const QUrl& url, bool* isFolder = nullptr) {
    // A link to a folder counts as a folder here. A dangling link counts as existing but not as a
    // folder, so its name is still a conflict. When nothing is found, `isFolder` keeps its old
    // value.
    std::optional<FileStatus> status = FileStatus::read(FileUrl::path(url), true);
    if (!status) status = FileStatus::read(FileUrl::path(url), false); // a dangling link is still there
    if (!status) return false;
    if (isFolder) *isFolder = status->isDirectory();
    return true;
}

void removeStaging(const QByteArray& folder) {
    PathCalls::removeTree(folder);
}

// Server to server through a staging folder on this computer: the download
// reports the first half of the bytes, the upload the second.
void throughHere(Mode mode, const Place& source, const RemoteItem& item, const Place& destination,
                 const RemoteProgress& progress, const TransferContext& context) {
    const QByteArray temp = SupportPaths::privateTempFolder();
    if (temp.isEmpty())
        throw LocalFileError(EACCES, QByteArray("Kestrove Remote"), LocalFileError::Action::createFolder);
    // Eight hex digits of a fresh UUID give each item a staging folder of its own, so two
    // transfers of items with the same name don't meet.
    const QByteArray staging =
        temp + "/Kestrove Remote/" +
        QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper().toLatin1();
    if (!SupportPaths::makeFolders(staging))
        throw LocalFileError(errno ? errno : EACCES, staging, LocalFileError::Action::createFolder);
    // Set up before the first byte arrives, so the staging folder goes on every way out: success,
    // a failed download or upload, or a cancel.
    struct Cleanup {
        QByteArray folder;
        ~Cleanup() { removeStaging(folder); }
    } cleanup{staging};
    // The entry keeps the item's own name because the upload is given only the destination folder
    // and the local entry, and no separate target name.
    const QUrl entry = FileUrl::appending(FileUrl::fromPath(staging, true), item.name(), item.isFolder);
    RemoteTree::downloadAs(
        *source.client, item, entry,
        [progress](int64_t done, int64_t total) {
            // With a total of 100, a download at 50 reports 25; the upload at 50 then reports 50 +
            // 25 = 75.
            if (progress) progress(done / 2, total);
        },
        context);
    RemoteTree::upload(
        *destination.client, entry, destination.location->path(),
        [progress](int64_t done, int64_t total) {
            if (progress) progress(total / 2 + done / 2, total);
        },
        context);
    // The source is deleted only after the upload has returned; an exception before that leaves it
    // on its server.
    if (mode == Mode::move) source.client->deleteItem(item, context);
}

} // namespace

// Replaces a local item without touching it until the download is complete: download under a
// temporary name, move the old item to the Trash, then rename. A failure in the download or in the
// Trash step removes the partial and passes the error on.
void replaceLocal(RemoteFileSystem& client, const RemoteItem& item, const QUrl& folder, const QUrl& target,
                  bool isFolder, const RemoteProgress& progress, const TransferContext& context) {
    const QByteArray folderPath = FileUrl::path(folder);
    // Noted in the scratch journal before it is made, so that the launch
    // after a crash removes it.
    ScratchJournal::Scratch journalled(folderPath, TemporaryNames::partialPrefix);
    const QByteArray partial = FileUrl::lastPathComponent(journalled.path());
    // Staged in the destination folder itself, so that the last step is a rename within one folder
    // and not another copy.
    const QUrl staged = FileUrl::appendingBytes(folder, partial, isFolder);
    // Removes the partial through an open descriptor of its folder. If the folder can't be opened
    // it gives up quietly, so the caller's own error is the one reported.
    const auto discard = [&] {
        const FileCalls::Descriptor dir(FileCalls::openFolder(folderPath));
        if (!dir.isOpen()) return;
        FileCalls::removeTree(dir.get(), partial.constData());
    };
    try {
        RemoteTree::downloadAs(client, item, staged, progress, context);
    } catch (...) {
        discard();
        throw;
    }
    // Should a crash come between the old item going to the Trash and the
    // download taking its name, the next launch gives the download the name.
    journalled.settleAt(FileUrl::path(target));
    QUrl inTrash;
    try {
        inTrash = trash().trash(target);
    } catch (...) {
        discard();
        throw;
    }
    const QByteArray targetPath = FileUrl::path(target);
    const QByteArray stagedPath = FileUrl::path(staged);
    // Must not overwrite: something new may have taken the name after the old item went to the
    // Trash, and that was not part of the question the user answered.
    if (FileCalls::renameNoReplace(AT_FDCWD, stagedPath.constData(), AT_FDCWD, targetPath.constData()) < 0) {
        // Saved at once, since the calls in discard() can change errno before the error is thrown.
        const int error = errno;
        discard();
        // The old item goes back where it was when nothing took its place.
        if (TrashCan::originalPlace(inTrash)) {
            // A failure to put the item back is only noted. The rename's error is what the user
            // has to hear about, and the item is still in the Trash.
            try {
                TrashCan::putBack(inTrash);
            } catch (...) {
                noteIgnoredError("The replaced item couldn't be put back from the Trash");
            }
        }
        throw LocalFileError(error, targetPath, LocalFileError::Action::save);
    }
    // Reached only when the download has its final name, so the journal has nothing left to remove
    // or rename.
    journalled.release();
}

namespace {

// Transfers one source; worker thread. Throws on failure.
void one(Mode mode, const QUrl& url, bool isFolder, const QString& name, const Place& destination,
         bool replacing, const std::optional<RemoteItem>& old, const RemoteProgress& progress,
         const TransferContext& context) {
    Place source;
    source.url = url;
    if (RemoteLocation::isRemote(url)) source = resolve(url);
    if (!source.isRemote() && !destination.isRemote())
        throw RemoteError::unsupported(QStringLiteral("Copying between two folders on this computer here"));

    if (source.isRemote()) {
        // The size is given as 0, since only the URL is known here and it doesn't carry one.
        const RemoteItem item(RemotePath::normalize(source.location->path()), isFolder, 0);
        if (destination.isRemote()) {
            // Within one server the data can stay there. Between two servers neither the move nor
            // the copy call can be used, and the item goes through this computer.
            if (source.location->server() == destination.location->server()) {
                // The old item makes room before the move or copy. Should the copy fall back to
                // the staging route below, the name is already free.
                if (old) destination.client->deleteItem(*old, context);
                const QString target = RemotePath::join(destination.location->path(), name);
                if (mode == Mode::move) {
                    source.client->move(item.path, target, context);
                    return;
                }
                if (source.client->capabilities().serverSideCopy) {
                    try {
                        source.client->copy(item.path, target, context);
                        return;
                    } catch (const RemoteError& error) {
                        // A server may announce copying and still refuse it for this item. Only
                        // that answer leads on to the staging route; other errors, such as a lost
                        // connection, end this source.
                        if (error.code != RemoteError::Code::unsupported) throw;
                    }
                }
            } else if (old) {
                destination.client->deleteItem(*old, context);
            }
            throughHere(mode, source, item, destination, progress, context);
            return;
        }
        // Server to this computer.
        const QUrl target = FileUrl::appending(destination.url, name, isFolder);
        // Only a confirmed conflict takes the route through the Trash; with a free name the
        // download goes straight to its target.
        if (replacing) {
            replaceLocal(*source.client, item, destination.url, target, isFolder, progress, context);
        } else {
            // The tree writes each file under a temporary name and removes it
            // on failure, so a failed file leaves nothing behind; a folder
            // keeps what it already got.
            RemoteTree::downloadAs(*source.client, item, target, progress, context);
        }
        // After the download, so that an item that failed to arrive stays on the server.
        if (mode == Mode::move) source.client->deleteItem(item, context);
        return;
    }
    // This computer to a server.
    if (old && (old->isFolder || isFolder)) destination.client->deleteItem(*old, context);
    // A file that replaces a file goes straight into the upload. When either side is a folder the
    // old item was deleted above, as the upload would otherwise meet an item of the other kind or
    // a folder with its old contents.
    RemoteTree::upload(*destination.client, url, destination.location->path(), progress, context);
    // The local original of a move goes to the Trash and not away for good, and only once the
    // upload has returned.
    if (mode == Mode::move) trash().trash(url);
}

// Runs on the worker and goes to the main thread only to resolve a server, to ask and to show
// progress. Failures end up in the outcome, not in an exception, so perform can pass on what it
// has.
Outcome work(Mode mode, const QList<QUrl>& sources, const QUrl& into,
             const QPointer<ProgressPanelController::Job>& job, const TransferContext& context,
             std::optional<Answer> remembered, bool replaceOwnPartial) {
    Outcome outcome;
    // The destination's items by name, listed once before the loop, so a conflict check on a
    // server costs no request per source. It stays empty for a local destination, which is looked
    // at on disk each time.
    QHash<QString, RemoteItem> existing;
    Place destination;
    destination.url = into;
    if (RemoteLocation::isRemote(into)) {
        try {
            destination = resolve(into);
            for (const RemoteItem& item : destination.client->list(destination.location->path(), context))
                existing.insert(item.name(), item);
        } catch (...) {
            // Stopped while listing: nothing was tried, nothing failed.
            if (RemoteWork::isCancellation(std::current_exception())) return outcome;
            const QString reason = RemoteWork::text(std::current_exception());
            // Without the listing no conflict can be recognised, so nothing is sent and every
            // source gets the same reason. None is marked as an own partial, so a retry asks about
            // conflicts as usual.
            for (const QUrl& source : sources)
                outcome.failures.append(Failure(source, reason));
            return outcome;
        }
    }
    const int64_t n = sources.size();
    for (int64_t i = 0; i < n; ++i) {
        const QUrl& source = sources[i];
        const QString name = nameOf(source);
        // Shows the name of the next item before the checkpoint, so a paused job already names
        // what it will go on with.
        if (context.pauseGate() && context.pauseGate()->isPaused()) update(job, 0, 0, n, i, name);
        try {
            context.checkpoint();
        } catch (const CancelledError&) {
            return outcome;
        }
        switch (RemoteListing::check(source, into)) {
        // Neither a result nor a failure: the item is where it should be, and a move must not
        // delete it.
        case RemoteListing::Check::alreadyThere:
            continue;
        case RemoteListing::Check::intoItself:
            outcome.failures.append(Failure(source, QStringLiteral("A folder can't be put inside itself.")));
            continue;
        case RemoteListing::Check::ok:
            break;
        }
        bool isFolder = false;
        if (RemoteLocation::isRemote(source)) {
            // For a server source the trailing slash decides, without a request: "/a/b/" is a
            // folder and "/a/b" a file. URLs handed in have to keep to that.
            isFolder = source.path().endsWith(u'/');
        } else if (!localExists(source, &isFolder)) {
            outcome.failures.append(Failure(source, QStringLiteral("No such file or directory")));
            continue;
        }
        const QUrl result = destination.isRemote() ? destination.location->child(name).url(isFolder)
                                                   : FileUrl::appending(into, name, isFolder);
        std::optional<RemoteItem> old;
        if (destination.isRemote()) {
            if (const auto found = existing.constFind(name); found != existing.constEnd()) old = *found;
        }
        const bool conflict = destination.isRemote() ? old.has_value() : localExists(result);
        bool replacing = false;
        if (conflict) {
            // Precedence matters: a retry over its own leftovers replaces without asking, then an
            // answer given for all applies, and only then is the user asked.
            Answer answer = Answer::stop;
            if (replaceOwnPartial) {
                answer = Answer::replace; // what stands there is what the failed try left
            } else if (remembered) {
                answer = *remembered;
            } else {
                bool all = false;
                // True while another source follows this one: with three sources, i = 1 gives 2
                // and offers "Apply to all", i = 2 gives 1 and doesn't.
                const bool more = n - i >= 2;
                RemoteWork::onMain([&] { std::tie(answer, all) = ask(name, into, more); });
                if (all) remembered = answer;
            }
            if (answer == Answer::skip) continue;
            // Stop keeps the results and failures gathered so far; the remaining sources are
            // neither tried nor listed as failed.
            if (answer == Answer::stop) return outcome;
            replacing = true;
        }
        auto throttle = std::make_shared<Throttle>([job, n, i, name](int64_t done, int64_t total) {
            // The total comes before the done count in TransferProgress, the reverse of this
            // callback's arguments. The item count i includes skipped and failed sources: the
            // third of five shows 2 done.
            if (job) job->update(TransferProgress{total, done, n, i, name});
        });
        // Holding the throttle in the capture keeps it alive for as long as the transfer holds the
        // callback.
        const RemoteProgress report = [throttle, reporter = throttle->report()](int64_t done, int64_t total) {
            reporter(done, total);
        };
        update(job, 0, 0, n, i, name);
        try {
            one(mode, source, isFolder, name, destination, replacing, old, report, context);
            outcome.results.append(result);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // A cancelled call ends the transfer without a failure for it.
            if (RemoteWork::isCancellation(error)) return outcome;
            outcome.failures.append(Failure(source, RemoteWork::text(error)));
            // Marks what a retry may replace without asking, since a failed try can leave part of
            // the item on the server. Local destinations are left out, so a retry there asks
            // again.
            if (destination.isRemote()) outcome.ownPartial.append(source);
        }
    }
    return outcome;
}

} // namespace

bool involves(const QList<QUrl>& sources, const QUrl& into) {
    if (RemoteLocation::isRemote(into)) return true;
    for (const QUrl& source : sources)
        if (RemoteLocation::isRemote(source)) return true;
    return false;
}

QString title(Mode mode, const QList<QUrl>& sources, const QUrl& into) {
    // The first server source decides the verb; with none it stays an upload. A move from a server
    // to this computer is still called a download, as only server to server tells move from copy.
    enum class Verb { upload, copy, move, download } verb = Verb::upload;
    for (const QUrl& source : sources) {
        if (!RemoteLocation::isRemote(source)) continue;
        if (RemoteLocation::isRemote(into))
            verb = mode == Mode::move ? Verb::move : Verb::copy;
        else
            verb = Verb::download;
        break;
    }
    const QString where = destinationName(into);
    // Each sentence is whole for the translator, with the name or the count
    // put in afterwards.
    if (sources.size() == 1) {
        const QString name = FileName::displayText(nameOf(sources.first()));
        switch (verb) {
        case Verb::upload: return L("Uploading \u201C%1\u201D to \u201C%2\u201D", name, where);
        case Verb::copy: return L("Copying \u201C%1\u201D to \u201C%2\u201D", name, where);
        case Verb::move: return L("Moving \u201C%1\u201D to \u201C%2\u201D", name, where);
        case Verb::download: return L("Downloading \u201C%1\u201D to \u201C%2\u201D", name, where);
        }
    }
    const qint64 count = sources.size();
    switch (verb) {
    case Verb::upload: return LN("Uploading %n item to \u201C%1\u201D", "Uploading %n items to \u201C%1\u201D", count).arg(where);
    case Verb::copy: return LN("Copying %n item to \u201C%1\u201D", "Copying %n items to \u201C%1\u201D", count).arg(where);
    case Verb::move: return LN("Moving %n item to \u201C%1\u201D", "Moving %n items to \u201C%1\u201D", count).arg(where);
    case Verb::download: return LN("Downloading %n item to \u201C%1\u201D", "Downloading %n items to \u201C%1\u201D", count).arg(where);
    }
    return {};
}

void perform(Mode mode, const QList<QUrl>& sources, const QUrl& into,
             QPointer<ProgressPanelController::Job> job, std::shared_ptr<TransferContext> context,
             std::function<void(const Outcome&)> done, bool replaceOwnPartial) {
    // A caller that passes no context gets one of its own, so work can always dereference it, but
    // then nobody outside can cancel or pause.
    if (!context) context = std::make_shared<TransferContext>();
    auto outcome = std::make_shared<Outcome>();
    // Copied before the work starts, so the worker doesn't read the shared variable.
    const std::optional<Answer> remembered = answerForTesting;
    // On the pool of the server the transfer reaches (the source's when both are on servers).
    const QUrl server = RemoteLocation::isRemote(sources.value(0)) || !RemoteLocation::isRemote(into)
                            ? sources.value(0)
                            : into;
    // The outcome is shared by both blocks: the worker fills it and the second block reads it
    // after the work has ended. The job and the context are captured by value and so outlast this
    // call.
    RemoteWork::run(
        server, [=] { *outcome = work(mode, sources, into, job, *context, remembered, replaceOwnPartial); },
        [outcome, done](std::exception_ptr) {
            if (done) done(*outcome);
        });
}

void run(Mode mode, const QList<QUrl>& sources, const QUrl& into,
         std::function<void(const QList<QUrl>&)> completion, bool replaceOwnPartial) {
    if (sources.isEmpty()) return;
    OperationCenter& center = OperationCenter::shared();
    auto gate = std::make_shared<PauseGate>();
    auto context = std::make_shared<TransferContext>(gate);
    // Pause and cancel take separate ways to the worker: the panel works the gate, which the
    // context was made with, and its cancel action calls the context.
    QPointer<ProgressPanelController::Job> job =
        center.beginJob(title(mode, sources, into), gate, [context] { context->cancel(); });
    std::shared_ptr<SleepInhibitor::Token> activity =
        SleepInhibitor::begin(QStringLiteral("Transferring files"));
    const auto finished = [=](const Outcome& outcome) mutable {
        activity.reset();
        const QList<QUrl> ownPartial = outcome.ownPartial;
        // Asked once per failure. Each retry is a new run with a single source, its own job and no
        // completion, so the original caller hears nothing of it.
        const OperationCenter::RetryMaker retry = [mode, into,
                                                   ownPartial](const Failure& failure) -> std::function<void()> {
            const QUrl url = failure.url;
            // Decided per source: only an item whose own transfer failed on the way to a server
            // may replace what stands there without a question.
            const bool own = ownPartial.contains(url);
            return [mode, url, into, own] { run(mode, {url}, into, {}, own); };
        };
        const QString verb = mode == Mode::move ? QStringLiteral("move") : QStringLiteral("copy");
        // The failed row, with its Retry, and the Problems list get the same retries.
        OperationCenter::shared().endJob(job.data(), outcome.failures, verb, retry);
        OperationCenter::shared().report(outcome.failures, verb, retry);
        // Done after failures and stops too, as some items may have arrived before.
        RemotePanes::reload(into);
        if (mode == Mode::move) {
            // A move also empties places on servers. Each parent is reloaded once, however many
            // items left it: ten files from one folder cause a single reload.
            QList<QUrl> parents;
            for (const QUrl& source : sources) {
                if (!RemoteLocation::isRemote(source)) continue;
                const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(source);
                if (!location) continue;
                const QUrl parent = location->parent().url(true);
                if (!parents.contains(parent)) parents.append(parent);
            }
            for (const QUrl& parent : parents)
                RemotePanes::reload(parent);
        }
        // Gets the URLs of the items that arrived; the list is empty when all failed or were
        // skipped.
        if (completion) completion(outcome.results);
    };
    perform(mode, sources, into, job, context, finished, replaceOwnPartial);
}

} // namespace kestrove::RemoteTransfers
