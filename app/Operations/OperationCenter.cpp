/*
 * Runs transfers, Trash restores and Trash erasing on a thread pool and brings progress, questions
 * and results back to the main thread through queued calls. A transfer passes from transfer()
 * through startTransfer() to a worker and ends in finishTransfer(), which records it, reports
 * failures and may offer administrator rights. A worker that has to ask about a conflict blocks in
 * askOnMain() until it is answered or the centre closes. The launch check of unfinished journal
 * entries resumes work through the same transfer path.
 */
#include "Operations/OperationCenter.h"

#include "FileOps/DeletionGuard.h"
#include "FileOps/FailureCause.h"
#include "FileOps/Journal/JournalFolder.h"
#include "FileOps/Journal/UndoStore.h"
#include "FileOps/OperationError.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/FreedesktopTrash.h"
#include "FileOps/Trash/TrashCan.h"
#include "FileOps/Transfer/TrashRestore.h"
#include "Operations/ConflictQuestion.h"
#include "Operations/Problems.h"
#include "Support/Commands.h"
#include "Support/FolderSizes.h"
#include "Support/Preferences.h"
#include "Support/RunMode.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SleepInhibitor.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <semaphore>
#include <sys/stat.h>
#include <utility>

namespace kestrove {

namespace {

QString shownName(const QUrl& url) {
    return FileName::displayText(FileUrl::lastComponent(url));
}

// The job whose worker runs on this thread, for the questions it asks. Set
// and read on the worker; the job lives until the worker has returned.
thread_local ProgressPanelController::Job* askingJob = nullptr;

// Sets the thread's job for one scope and clears it on every way out, exceptions included, so that
// the next task on the same pool thread doesn't find a stale pointer. A copy would clear it too
// early, hence the deleted copy operations.
struct AskingFor {
    explicit AskingFor(ProgressPanelController::Job* job) { askingJob = job; }
    ~AskingFor() { askingJob = nullptr; }
    AskingFor(const AskingFor&) = delete;
    AskingFor& operator=(const AskingFor&) = delete;
};

} // namespace

// One question's meeting point: the worker waits on the semaphore, the main thread fills in
// `answer` and releases it. The preset answer is stop, which is what the worker gets if the centre
// closes before anyone has answered.
struct OperationCenter::PendingAnswer {
    std::binary_semaphore answered{0};
    ConflictAnswer answer{ConflictChoice::stop, false};
};

// The state of one transfer, shared by the worker and the calls queued to the main thread; the
// last of them to finish frees it. `progressLock` guards `latest`, `posted` and `lastPost`, which
// both threads use.
struct OperationCenter::Run {
    Mode mode = Mode::copy;
    QList<QUrl> sources;
    QUrl into;
    Completion completion;
    std::unique_ptr<TransferEngine> engine;
    QPointer<ProgressPanelController::Job> job;
    // Progress reaches the main thread at most every `progressInterval`.
    QMutex progressLock;
    TransferProgress latest;
    bool posted = false;
    std::chrono::steady_clock::time_point lastPost{};
    // The computer stays awake while the transfer runs.
    std::shared_ptr<SleepInhibitor::Token> awake;
};

namespace {
constexpr auto progressInterval = std::chrono::milliseconds(100);
}

OperationCenter::OperationCenter() : OperationCenter(Hooks{}) {}

OperationCenter::OperationCenter(Hooks hooks, QObject* parent) : QObject(parent), m_hooks(std::move(hooks)) {
    m_undo.setUndoLimit(100);
    // A worker waiting for an answer keeps its thread, so the pool has room for many tasks at
    // once; otherwise a few open questions could hold up all other work.
    m_pool.setMaxThreadCount(64);
}

namespace {
OperationCenter* g_shared = nullptr;
}

// The order matters: a worker blocked on a question would never return, since the answer has to
// come from the main thread, which is waiting here. Closing the questions first lets waitForDone()
// end. The rest is torn down when no worker is left.
OperationCenter::~OperationCenter() {
    closeQuestions();
    m_pool.waitForDone();
    m_undo.clear();
    if (g_shared == this) g_shared = nullptr;
}

void OperationCenter::closeQuestions() {
    QMutexLocker lock(&m_pendingLock);
    // Set under the same lock that guards the list, so a worker either has its question in the
    // list and is released here, or sees the flag and doesn't wait at all.
    m_closing = true;
    for (const auto& pending : m_pending)
        pending->answered.release();
    // With the list emptied, a question already queued for the main thread finds itself missing
    // and doesn't open.
    m_pending.clear();
}

OperationCenter& OperationCenter::shared() {
    static OperationCenter* center = g_shared =
        new OperationCenter(defaultHooks(), QCoreApplication::instance());
    return *center;
}

// Works on `g_shared` rather than shared(), so that quitting doesn't create a centre just to wait
// for it. False means that workers were still busy after `msecs`. Questions asked from here on are
// answered with stop at once.
bool OperationCenter::finish(int msecs) {
    if (!g_shared) return true;
    g_shared->closeQuestions();
    return g_shared->m_pool.waitForDone(msecs);
}

// Fills in only the hooks for the problem list. The others stay unset, and the code that uses them
// tests for that, as trash() does by falling back to the system's Trash.
OperationCenter::Hooks OperationCenter::defaultHooks() {
    Hooks hooks;
    hooks.addProblems = [](const QList<Failure>& failures, const QString& verb, const RetryMaker& retry) {
        Problems::shared().add(failures, verb, retry);
    };
    hooks.showProblems = [] { Commands::shared().perform(QStringLiteral("showProblems:")); };
    hooks.forgetProblems = [](const QList<Failure>& failures, const QString& verb) {
        Problems::shared().forget(failures, verb);
    };
    return hooks;
}

// Created on first use, from the hook if there is one, and kept for the centre's lifetime.
UndoStore& OperationCenter::undoStore() {
    if (!m_undoStore) {
        if (m_hooks.makeUndoStore) {
            m_undoStore = m_hooks.makeUndoStore();
        } else {
            m_undoStore = std::make_unique<UndoStore>(RunMode::current().keepsUndoHistory);
        }
    }
    return *m_undoStore;
}

const TrashCan& OperationCenter::trash() const {
    return m_hooks.trash ? *m_hooks.trash : TrashCan::system();
}

// --- Transfers ---

std::optional<bool> OperationCenter::verifySetting() {
    // Only an explicit false turns verification off; otherwise the engine
    // decides by the destination's volume.
    if (!Preferences::boolForKey(QStringLiteral("VerifyExternalCopies"), true)) return false;
    return std::nullopt;
}

std::unique_ptr<TransferEngine> OperationCenter::makeEngine(const TrashCan& trash) {
    return std::make_unique<TransferEngine>(trash, verifySetting());
}

// A single source is named and several are counted: “a.txt” going to “Docs” gives "Copying “a.txt”
// to “Docs”", three sources give "Copying 3 items to “Docs”".
QString OperationCenter::transferTitle(Mode mode, const QList<QUrl>& sources, const QUrl& into) {
    const QString what = sources.size() == 1 ? u'\u201C' + shownName(sources.first()) + u'\u201D'
                                             : LN("%n item", "%n items", sources.size());
    return mode == Mode::move ? L("Moving %1 to \u201C%2\u201D", what, shownName(into))
                              : L("Copying %1 to \u201C%2\u201D", what, shownName(into));
}

void OperationCenter::transfer(Mode mode, const QList<QUrl>& sources, const QUrl& into,
                               std::optional<ConflictAnswer> conflicts, Completion completion) {
    if (sources.isEmpty()) return;
    const auto involves = m_hooks.remoteInvolves;
    // Tested before anything local is set up, because a transfer that involves a server is handed
    // over whole and gets no engine, row or worker here.
    if (involves && involves(sources, into)) {
        if (m_hooks.remoteRun) m_hooks.remoteRun(mode, sources, into, completion);
        return;
    }
    TransferEngine::ConflictHandler handler;
    // A ready answer serves every conflict of the run without a question; without one, each
    // conflict the engine passes on is put to the user.
    if (conflicts) {
        const ConflictAnswer given = *conflicts;
        handler = [given](const Conflict&) { return given; };
    } else {
        handler = [this](const Conflict& c) { return askOnMain(c); };
    }
    startTransfer(mode, sources, into, std::move(handler), std::move(completion));
}

void OperationCenter::startTransfer(Mode mode, const QList<QUrl>& sources, const QUrl& into,
                                    TransferEngine::ConflictHandler conflicts, Completion completion) {
    auto run = std::make_shared<Run>();
    run->mode = mode;
    run->sources = sources;
    run->into = into;
    run->completion = std::move(completion);
    run->engine = makeEngine(trash());
    run->awake = SleepInhibitor::begin(L("Copying files"));
    TransferEngine* engine = run->engine.get();
    run->job = m_progress.start(
        transferTitle(mode, sources, into), [engine] { engine->cancel(); }, [engine] { engine->pause(); },
        [engine] { engine->resume(); }, true);
    // Raised here and lowered in finishTransfer(), both on the main thread, so the counter needs
    // no lock.
    ++m_running;

    QPointer<OperationCenter> self(this);
    m_pool.start([self, run, conflicts = std::move(conflicts)] {
        // The latest report reaches the row within `progressInterval`, and
        // the main thread sees at most one update per interval.
        auto report = [self, run](const TransferProgress& progress) {
            QMutexLocker lock(&run->progressLock);
            run->latest = progress;
            // While an update is on its way, a new report only replaces `latest`; the pending
            // update reads it when it runs, so nothing recent is lost and no queue builds up.
            if (run->posted || !self) return;
            run->posted = true;
            const auto since = std::chrono::steady_clock::now() - run->lastPost;
            // With the last update at 0 ms, a report at 30 ms is applied after a further 70 ms.
            // One at 60 ms just replaces the stored value, and the row then shows that one. After
            // a pause of 100 ms or more there is no delay.
            const int delay =
                since >= progressInterval
                    ? 0
                    : int(std::chrono::duration_cast<std::chrono::milliseconds>(progressInterval - since)
                              .count());
            lock.unlock();
            QMetaObject::invokeMethod(
                self.data(),
                [self, run, delay] {
                    auto apply = [run] {
                        QMutexLocker lock(&run->progressLock);
                        const TransferProgress latest = run->latest;
                        run->posted = false;
                        run->lastPost = std::chrono::steady_clock::now();
                        // Unlocked before the row is updated, so the worker's next report doesn't
                        // wait for the interface.
                        lock.unlock();
                        if (run->job) run->job->update(latest);
                    };
                    if (delay == 0) {
                        apply();
                    } else {
                        // The centre is the timer's context object, so the update is dropped if
                        // the centre is destroyed first.
                        QTimer::singleShot(delay, self.data(), apply);
                    }
                },
                Qt::QueuedConnection);
        };
        OperationRecordPtr record;
        // The whole transfer refused (into itself, a protected item): its
        // text and cause stand for every source.
        std::optional<Failure> error;
        // Exceptions must end here: Qt doesn't support one leaving a pool task. They travel on as
        // a Failure, and the main thread handles it like any other result.
        try {
            const AskingFor asking(run->job.data());
            record = run->engine->run(run->mode, run->sources, run->into, conflicts, report);
        } catch (const Error& e) {
            // The URL is left empty because the error belongs to the whole run; finishTransfer()
            // puts in each source in turn.
            error = Failure({}, e.description(), FailureCause::of(e, run->into));
        } catch (const std::exception& e) {
            error = Failure({}, QString::fromLocal8Bit(e.what()));
        }
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(), [self, run, record, error] { self->finishTransfer(run, record, error); },
            Qt::QueuedConnection);
    });
}

// Runs on the main thread once the worker is through. Without a record the whole run counts as
// failed. With one, its failures are split into those that administrator rights might solve and
// the rest, which are reported.
void OperationCenter::finishTransfer(const std::shared_ptr<Run>& run, const OperationRecordPtr& record,
                                     const std::optional<Failure>& error) {
    --m_running;
    // Lets the computer sleep again now, without waiting for the last reference to the run to go.
    run->awake.reset();
    const QString verb = run->mode == Mode::move ? QStringLiteral("move") : QStringLiteral("copy");
    const RetryMaker retry = transferRetry(run->mode, run->sources, run->into);
    if (error || !record) {
        QList<Failure> failures;
        // Three sources refused for one reason become three failures with the same text and cause,
        // so that each item is listed by its own URL.
        for (const QUrl& source : run->sources)
            failures.append(error ? Failure(source, error->reason, error->cause) : Failure(source, {}));
        endJob(run->job.data(), failures, verb, retry);
        report(failures, verb, retry);
        Q_EMIT transferFinished();
        return;
    }
    this->record(record);
    QList<Failure> permission;
    QList<Failure> others;
    for (const Failure& f : record->failures())
        (isPermissionProblem(f.cause) ? permission : others).append(f);
    QList<PrivilegedOperation> operations;
    if (!permission.isEmpty()) {
        // Permission failures for which no privileged operation could be made go back among the
        // ordinary ones, so they are still reported.
        QList<Failure> unmatched;
        operations = administratorOperations(run->mode, run->sources, run->into, permission, &unmatched);
        others += unmatched;
    }
    // The row ends with the ordinary failures only; those to be offered with administrator rights
    // are kept out of it and of the report.
    endJob(run->job.data(), others, verb, retry);
    report(others, verb, retry);
    if (!operations.isEmpty())
        offerAdministrator(operations, run->mode == Mode::move ? L("moved") : L("copied"));
    if (run->completion) run->completion(record->results());
    Q_EMIT transferFinished();
}

// Must be called from a worker: on the main thread the acquire() below would block the very event
// loop that has to show the question.
ConflictAnswer OperationCenter::askOnMain(const Conflict& conflict) {
    auto pending = std::make_shared<PendingAnswer>();
    {
        QMutexLocker lock(&m_pendingLock);
        if (m_closing) return pending->answer;
        m_pending.append(pending);
    }
    // Read here, on the worker, since the variable is per thread and the closure below runs on the
    // main thread, where it isn't set.
    QPointer<ProgressPanelController::Job> job(askingJob);
    QMetaObject::invokeMethod(
        this,
        [this, pending, conflict, job] {
            {
                QMutexLocker lock(&m_pendingLock);
                // The centre was closed before the question came up; the worker has already been
                // released with stop, so nothing is shown.
                if (!m_pending.contains(pending)) return;
            }
            // The progress panel would cover the question: the question
            // shows the job's row while it is open.
            m_progress.hold();
            // Asked without the lock, as the answer can take any time. Meanwhile other workers can
            // add their questions, and closeQuestions() can still get in.
            const ConflictAnswer answer =
                m_hooks.askConflict ? m_hooks.askConflict(conflict) : ConflictQuestion::ask(conflict, job.data());
            m_progress.release();
            QMutexLocker lock(&m_pendingLock);
            // Whoever takes the entry off the list releases the semaphore. If closing got there
            // first, a second release would push a binary semaphore past its maximum of one, and
            // the late answer is dropped.
            if (!m_pending.removeOne(pending)) return;
            pending->answer = answer;
            pending->answered.release();
        },
        Qt::QueuedConnection);
    pending->answered.acquire();
    return pending->answer;
}

// A quick comparison that reads no contents: two regular files of equal size, modified in the same
// whole second. Times of 10.2 and 10.9 match, 10.9 and 11.0 don't. If either status can't be read
// the answer is false, so the conflict isn't passed over silently.
bool OperationCenter::sameFile(const QUrl& source, const QUrl& existing) {
    const std::optional<FileStatus> a = FileStatus::read(FileUrl::path(source), false);
    const std::optional<FileStatus> b = FileStatus::read(FileUrl::path(existing), false);
    if (!a || !b) return false;
    // The same whole second of modification.
    const auto second = [](const FileStatus& s) { return std::floor(s.modified.unixSeconds()); };
    return a->isRegular() && b->isRegular() && a->size == b->size && second(*a) == second(*b);
}

// --- Records and undo ---

void OperationCenter::record(const OperationRecordPtr& record) {
    if (!record) return;
    if (record->isEmpty()) {
        // Nothing to keep: the run's journal entry goes (off the main thread).
        WorkPools::run(WorkPools::forPath(SupportPaths::supportFolder()),
                       [id = record->id()] { OperationJournal::recordKept(id); });
        return;
    }
    m_history.append(record);
    // Keeps the newest 500 records: adding the 501st drops the oldest.
    if (m_history.size() > 500) m_history.removeFirst();
    if (m_onHistoryChange) m_onHistoryChange();
    registerUndo(record);
    // Once stored, the run's journal entry may go.
    undoStore().push(record, [id = record->id()] { OperationJournal::recordKept(id); });
    // The operation changed what is in these folders, so sizes worked out earlier no longer hold.
    FolderSizes::shared().invalidateItemsOf(*record);
    Q_EMIT operationRecorded(record);
}

// What the launch check did on its worker to one unfinished journal entry.
struct OperationCenter::JournalFinding {
    OperationJournal::Entry entry;
    // A batch: what settling it did (its entry ended unless it failed).
    OperationJournal::Settled settled;
    // A transfer: the leftovers removed, and its sources still there.
    int removed = 0;
    QList<QUrl> existing;
};

QList<OperationCenter::JournalFinding> OperationCenter::findUnfinished() {
    // Entry files a writer killed while writing them left half-written.
    JournalFolder::removeAbandoned(OperationJournal::folderPath());
    QList<JournalFinding> found;
    for (const OperationJournal::Entry& entry : OperationJournal::unfinished()) {
        JournalFinding finding;
        finding.entry = entry;
        if (entry.isBatch()) {
            // Completed or rolled back as one step: nothing to resume. One
            // that couldn't be put right keeps its entry for the next launch.
            finding.settled = OperationJournal::settle(entry);
            // Ended only when settling reported no failure.
            if (finding.settled.failures.isEmpty()) OperationJournal::end(entry);
        } else {
            finding.removed = OperationJournal::cleanUp(entry);
            // Only sources still present can be resumed. If a move of five items got two across
            // before it stopped, the two are no longer at their old place and three remain.
            for (const QUrl& source : entry.sources)
                if (FileStatus::read(FileUrl::path(source), false)) finding.existing.append(source);
        }
        found.append(finding);
    }
    return found;
}

void OperationCenter::checkJournal() {
    // The journal is read and put right on a worker (the centre waits for
    // it when it goes); what it found comes back to the main thread.
    m_pool.start([this] {
        const QList<JournalFinding> found = findUnfinished();
        QMetaObject::invokeMethod(
            this, [this, found] { journalFound(found); }, Qt::QueuedConnection);
    });
}

// Runs on the main thread, as it records, reports and asks. Entries of interrupted transfers are
// collected in `ended` and removed together after the loop; batches were dealt with on the worker
// and need no question.
void OperationCenter::journalFound(const QList<JournalFinding>& found) {
    QList<OperationJournal::Entry> ended;
    for (const JournalFinding& finding : found) {
        const OperationJournal::Entry& entry = finding.entry;
        // A completed batch joins the undo history; one that couldn't be put
        // right is reported.
        if (entry.isBatch()) {
            if (finding.settled.record) record(finding.settled.record);
            if (!finding.settled.failures.isEmpty())
                report(finding.settled.failures,
                       entry.renames.isEmpty() ? QStringLiteral("move") : QStringLiteral("rename"));
            continue;
        }
        const int removed = finding.removed;
        const Mode mode = entry.move ? Mode::move : Mode::copy;
        Question q;
        q.message = L("%1 didn't finish.", transferTitle(mode, entry.sources, entry.destination));
        q.informative = L("Kestrove stopped before it was done");
        if (removed > 0)
            q.informative +=
                LN(" and has removed %n unfinished file.", " and has removed %n unfinished files.", removed);
        else
            q.informative += QLatin1Char('.');
        q.informative += L(" Everything already in place is complete. Resume to %1 what's left.",
                           entry.move ? L("move") : L("copy"));
        q.buttons = {L("Resume"), L("Not Now")};
        const int answer = question(q);
        // The entry stays until the question is answered.
        ended.append(entry);
        // Only the first button, Resume, gives 0. With any other answer, or with no source left,
        // nothing is started, yet the entry is already on the list to be ended, so the same
        // question doesn't return at the next launch.
        if (answer != 0 || finding.existing.isEmpty()) continue;
        // Folders are merged; a finished copy of a file (same size and time)
        // is left alone; every other conflict is the user's to decide, so
        // nothing already in place goes to the Trash without a question.
        startTransfer(mode, finding.existing, entry.destination,
                      [this](const Conflict& c) -> ConflictAnswer {
                          // The order of the tests matters: folders merge without a question, so
                          // the user is asked only about items inside them that really clash.
                          if (c.sourceIsFolder && c.existingIsFolder) return {ConflictChoice::merge, false};
                          if (sameFile(c.source, c.existing)) return {ConflictChoice::skip, false};
                          return askOnMain(c);
                      },
                      {});
    }
    // Removing the entries is file work and goes back to a worker; the signal is emitted on the
    // main thread after the last one has been ended.
    m_pool.start([this, ended] {
        for (const OperationJournal::Entry& entry : ended)
            OperationJournal::end(entry);
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT journalChecked(); }, Qt::QueuedConnection);
    });
}

// --- The Trash ---

namespace {

// A progress row's counts for `done` of `total` items.
TransferProgress trashItemProgress(int done, qsizetype total, const QString& name = {}) {
    // Counts items only; the remaining fields keep their defaults, as restoring and erasing report
    // no other figures here.
    TransferProgress progress;
    progress.totalItems = total;
    progress.doneItems = done;
    progress.currentName = name;
    return progress;
}

} // namespace

void OperationCenter::putBack(const QList<QUrl>& items, Completion completion) {
    if (items.isEmpty()) return;
    // The row's cancel action sets the flag on the main thread and the worker polls it, hence the
    // atomic. Shared ownership keeps it valid for whichever side lasts longer.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    const QString what = items.size() == 1 ? u'\u201C' + shownName(items.first()) + u'\u201D'
                                           : LN("%n item", "%n items", items.size());
    QPointer<ProgressPanelController::Job> job = m_progress.start(
        L("Putting back %1", what), [stopped] { *stopped = true; }, {}, {}, false);
    ++m_running;
    QPointer<OperationCenter> self(this);
    const TrashCan* bin = &trash();
    m_pool.start([self, items, stopped, job, bin, completion = std::move(completion)] {
        const qsizetype total = items.size();
        const auto report = [self, job, total](int done) {
            if (!self) return;
            QMetaObject::invokeMethod(
                self.data(),
                [job, done, total] {
                    if (job) job->update(trashItemProgress(done, total));
                },
                Qt::QueuedConnection);
        };
        const auto ask = [self](const Conflict& conflict) -> ConflictAnswer {
            // With the centre gone nobody can be asked, so the restore is told to stop.
            if (!self) return {ConflictChoice::stop, false};
            return self->askOnMain(conflict);
        };
        // Lets askOnMain() find this job's row, as in a transfer; it has to stand before
        // putBack(), which may ask.
        const AskingFor asking(job.data());
        const OperationRecordPtr record = TrashRestore::putBack(
            items, *bin, ask, [stopped] { return stopped->load(); }, report);
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, job, record, completion] {
                // Counter, row, history and problem list are touched only in this queued call, on
                // the main thread. The record comes before the completion, so the restore is
                // already in the history when the caller hears of it.
                --self->m_running;
                if (job) self->m_progress.finish(job.data());
                self->record(record);
                self->report(record->failures(), QStringLiteral("change"));
                if (completion) completion(record->results());
                Q_EMIT self->transferFinished();
            },
            Qt::QueuedConnection);
    });
}

// Erases the listed items one after another on a worker. An item that is refused or fails is noted
// and the loop goes on, so one bad item doesn't keep the rest in the Trash.
void OperationCenter::eraseTrashItems(const QList<FreedesktopTrash::Seen>& items,
                                      std::function<void()> done) {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    QPointer<ProgressPanelController::Job> job = m_progress.start(
        L("Emptying the Trash"), [stopped] { *stopped = true; }, {}, {}, false);
    ++m_running;
    QPointer<OperationCenter> self(this);
    m_pool.start([self, items, stopped, job, done = std::move(done)] {
        QList<Failure> failures;
        int count = 0;
        const QByteArray home = SupportPaths::home();
        for (const FreedesktopTrash::Seen& item : items) {
            // Looked at between items: the item being erased is finished, the ones after it stay.
            if (stopped->load()) break;
            const QUrl url = FileUrl::fromPath(item.inTrash);
            // Checked for each item right before erasing it; a refusal skips the erase, and its
            // text becomes the failure's reason.
            if (const std::optional<QString> refusal = DeletionGuard::refusal(url, home)) {
                failures.append({url, *refusal});
            } else if (const int error = FreedesktopTrash::erase(item)) {
                // Gone, or no longer the item listed (put back, or another
                // trashed under its name since): left alone.
                if (error != ENOENT && error != ESTALE)
                    failures.append({url, OperationError::messageFor(error),
                                     FailureCause::of(
                                         error, FileUrl::fromPath(FileUrl::parentPath(item.inTrash), true))});
            }
            // Counts refused and failed items too, so the row reaches its total: with 5 items and
            // 2 failures it still ends at 5 of 5.
            ++count;
            if (!self) return;
            QMetaObject::invokeMethod(
                self.data(),
                [job, count, total = items.size()] {
                    if (job) job->update(trashItemProgress(count, total));
                },
                Qt::QueuedConnection);
        }
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, job, failures, done] {
                --self->m_running;
                if (job) self->m_progress.finish(job.data());
                self->report(failures, QStringLiteral("change"));
                // Also called after a stop or with failures, so the caller can refresh its view in
                // each case.
                if (done) done();
                Q_EMIT self->transferFinished();
            },
            Qt::QueuedConnection);
    });
}

// --- Jobs run elsewhere ---

ProgressPanelController::Job* OperationCenter::beginJob(const QString& title, std::function<void()> cancel) {
    // Only opens a row with a cancel action and without pause or resume. No worker is started and
    // `m_running` is left alone, so the work is the caller's own.
    return m_progress.start(title, std::move(cancel), {}, {}, false);
}

} // namespace kestrove
