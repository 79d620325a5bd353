#include "Operations/OperationCenter.h"

#include "FileOps/DeletionGuard.h"
#include "FileOps/FailureCause.h"
#include "FileOps/FreedesktopTrash.h"
#include "FileOps/JournalFolder.h"
#include "FileOps/OperationError.h"
#include "FileOps/TrashCan.h"
#include "FileOps/TrashRestore.h"
#include "FileOps/UndoStore.h"
#include "FileOps/Undoer.h"
#include "Operations/ConflictQuestion.h"
#include "Operations/Problems.h"
#include "Support/Commands.h"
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

// Adds the steps of `from` to `into`, with what `from` noted of their items.
void appendSteps(OperationRecord& into, const OperationRecord& from) {
    for (const OperationRecord::Step& step : from.steps()) {
        into.add(step);
        for (const QUrl& url : {step.first, step.second})
            if (const auto identity = from.identity(url); identity && !url.isEmpty()) into.noteIdentity(url, *identity);
    }
}

} // namespace

// One undo step: the record whose changes are in place, and after an undo
// the inverse that a redo reverses. Edit › Undo and Redo do the file work on
// a worker first and move the stack only once it fully succeeded: the step
// then takes that work's result (`prepare`) instead of doing it again. A step
// moved by the stack directly does its work there and then.
class RecordCommand : public QUndoCommand {
public:
    RecordCommand(OperationCenter* center, OperationRecordPtr record)
        : m_center(center), m_done(std::move(record)), m_originalId(m_done->id()) {
        setText(m_done->title());
    }

    void undo() override {
        if (m_spent) {
            setObsolete(true);
            return;
        }
        m_center->undoStore().remove(m_done->id());
        if (m_prepared) {
            m_undone = std::exchange(m_prepared, {});
        } else {
            Undoer::Outcome outcome =
                Undoer::undo(*m_done, m_center->trash(), nullptr, std::exchange(m_decisions, {}));
            m_center->report(outcome.result.failures, QStringLiteral("undo"));
            m_undone = outcome.inverse;
        }
        m_done.reset();
    }

    void redo() override {
        if (m_skipFirstRedo) {
            m_skipFirstRedo = false;
            return;
        }
        if (m_spent) {
            setObsolete(true);
            return;
        }
        if (m_prepared) {
            m_done = std::exchange(m_prepared, {});
        } else {
            Undoer::Outcome outcome =
                Undoer::undo(*m_undone, m_center->trash(), nullptr, std::exchange(m_decisions, {}));
            m_center->report(outcome.result.failures, QStringLiteral("undo"));
            m_done = outcome.inverse;
        }
        m_undone.reset();
        m_center->undoStore().push(m_done);
    }

    bool matches(const QUuid& id) const {
        return id == m_originalId || (m_done && m_done->id() == id) || (m_undone && m_undone->id() == id);
    }
    const QUuid& originalId() const { return m_originalId; }
    bool spent() const { return m_spent; }
    // The record an undo of this step reverses (none while it is undone),
    // and the one a redo reverses (none while it is done).
    const OperationRecordPtr& done() const { return m_done; }
    const OperationRecordPtr& undone() const { return m_undone; }
    // The user's word on changed items, for the next undo or redo only.
    void setDecisions(Undoer::Decisions decisions) { m_decisions = std::move(decisions); }
    // The file work of the next undo or redo is done: its inverse, after
    // what earlier tries that stopped part way did.
    void prepare(const OperationRecordPtr& result) {
        m_prepared = std::exchange(m_partial, {});
        if (!m_prepared) {
            m_prepared = result;
        } else if (result) {
            appendSteps(*m_prepared, *result);
        }
    }
    // An undo (or redo) that failed or was stopped part way: the step stays
    // where it is, with only what is left to do; what it did is kept for the
    // inverse of the try that finishes it.
    void keepLeft(bool undoing, const OperationRecordPtr& left, const OperationRecordPtr& did) {
        if (did && !did->isEmpty()) {
            if (!m_partial) m_partial = OperationRecord::make(did->kind(), did->date());
            appendSteps(*m_partial, *did);
        }
        if (undoing) {
            if (m_done) m_center->undoStore().remove(m_done->id());
            m_done = left;
            m_center->undoStore().push(left);
        } else {
            m_undone = left;
        }
    }
    // The step's changes were reversed outside the stack: a no-op now,
    // which the stack drops when it reaches it.
    void markSpent() {
        if (m_done) m_center->undoStore().remove(m_done->id());
        m_spent = true;
        m_done.reset();
        m_undone.reset();
    }

private:
    OperationCenter* m_center;
    OperationRecordPtr m_done;
    OperationRecordPtr m_undone;
    OperationRecordPtr m_prepared;
    OperationRecordPtr m_partial; // what tries that stopped part way did
    QUuid m_originalId;
    bool m_skipFirstRedo = true;
    bool m_spent = false;
    Undoer::Decisions m_decisions;
};

namespace {

// Where an undo of the record works, for the pools that run it: its items'
// current places.
QList<QUrl> itemsOf(const OperationRecord& record) {
    QList<QUrl> items;
    for (const OperationRecord::Step& step : record.steps()) {
        items.append(step.second.isEmpty() ? step.first : step.second);
        if (items.size() >= 16) break;
    }
    return items;
}

} // namespace

struct OperationCenter::PendingAnswer {
    std::binary_semaphore answered{0};
    ConflictAnswer answer{ConflictChoice::stop, false};
};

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
    m_pool.setMaxThreadCount(64);
}

OperationCenter::~OperationCenter() {
    {
        QMutexLocker lock(&m_pendingLock);
        m_closing = true;
        for (const auto& pending : m_pending)
            pending->answered.release();
        m_pending.clear();
    }
    m_pool.waitForDone();
    m_undo.clear();
}

OperationCenter& OperationCenter::shared() {
    static OperationCenter* center = new OperationCenter(defaultHooks(), QCoreApplication::instance());
    return *center;
}

OperationCenter::Hooks OperationCenter::defaultHooks() {
    Hooks hooks;
    hooks.addProblems = [](const QList<Failure>& failures, const QString& verb, const RetryMaker& retry) {
        Problems::shared().add(failures, verb, retry);
    };
    hooks.showProblems = [] { Commands::shared().perform(QStringLiteral("showProblems:")); };
    return hooks;
}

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

QString OperationCenter::transferTitle(Mode mode, const QList<QUrl>& sources, const QUrl& into) {
    const QString what = sources.size() == 1 ? u'\u201C' + shownName(sources.first()) + u'\u201D'
                                             : L("%1 items", sources.size());
    return (mode == Mode::move ? L("Moving") : L("Copying")) + QLatin1Char(' ') + what + L(" to ") +
           u'\u201C' + shownName(into) + u'\u201D';
}

void OperationCenter::transfer(Mode mode, const QList<QUrl>& sources, const QUrl& into,
                               std::optional<ConflictAnswer> conflicts, Completion completion) {
    if (sources.isEmpty()) return;
    const auto involves = m_hooks.remoteInvolves;
    if (involves && involves(sources, into)) {
        if (m_hooks.remoteRun) m_hooks.remoteRun(mode, sources, into, completion);
        return;
    }
    TransferEngine::ConflictHandler handler;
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
    ++m_running;

    QPointer<OperationCenter> self(this);
    m_pool.start([self, run, conflicts = std::move(conflicts)] {
        // The latest report reaches the row within `progressInterval`, and
        // the main thread sees at most one update per interval.
        auto report = [self, run](const TransferProgress& progress) {
            QMutexLocker lock(&run->progressLock);
            run->latest = progress;
            if (run->posted || !self) return;
            run->posted = true;
            const auto since = std::chrono::steady_clock::now() - run->lastPost;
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
                        lock.unlock();
                        if (run->job) run->job->update(latest);
                    };
                    if (delay == 0) {
                        apply();
                    } else {
                        QTimer::singleShot(delay, self.data(), apply);
                    }
                },
                Qt::QueuedConnection);
        };
        OperationRecordPtr record;
        // The whole transfer refused (into itself, a protected item): its
        // text and cause stand for every source.
        std::optional<Failure> error;
        try {
            record = run->engine->run(run->mode, run->sources, run->into, conflicts, report);
        } catch (const Error& e) {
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

void OperationCenter::finishTransfer(const std::shared_ptr<Run>& run, const OperationRecordPtr& record,
                                     const std::optional<Failure>& error) {
    --m_running;
    run->awake.reset();
    if (run->job) m_progress.finish(run->job.data());
    const QString verb = run->mode == Mode::move ? QStringLiteral("move") : QStringLiteral("copy");
    const RetryMaker retry = transferRetry(run->mode, run->sources, run->into);
    if (error || !record) {
        QList<Failure> failures;
        for (const QUrl& source : run->sources)
            failures.append(error ? Failure(source, error->reason, error->cause) : Failure(source, {}));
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
        QList<Failure> unmatched;
        operations = administratorOperations(run->mode, run->sources, run->into, permission, &unmatched);
        others += unmatched;
    }
    report(others, verb, retry);
    if (!operations.isEmpty())
        offerAdministrator(operations, run->mode == Mode::move ? L("moved") : L("copied"));
    if (run->completion) run->completion(record->results());
    Q_EMIT transferFinished();
}

ConflictAnswer OperationCenter::askOnMain(const Conflict& conflict) {
    auto pending = std::make_shared<PendingAnswer>();
    {
        QMutexLocker lock(&m_pendingLock);
        if (m_closing) return pending->answer;
        m_pending.append(pending);
    }
    QMetaObject::invokeMethod(
        this,
        [this, pending, conflict] {
            {
                QMutexLocker lock(&m_pendingLock);
                if (!m_pending.contains(pending)) return;
            }
            const ConflictAnswer answer =
                m_hooks.askConflict ? m_hooks.askConflict(conflict) : ConflictQuestion::ask(conflict);
            QMutexLocker lock(&m_pendingLock);
            if (!m_pending.removeOne(pending)) return;
            pending->answer = answer;
            pending->answered.release();
        },
        Qt::QueuedConnection);
    pending->answered.acquire();
    return pending->answer;
}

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
    if (m_history.size() > 500) m_history.removeFirst();
    if (m_onHistoryChange) m_onHistoryChange();
    registerUndo(record);
    // Once stored, the run's journal entry may go.
    undoStore().push(record, [id = record->id()] { OperationJournal::recordKept(id); });
    Q_EMIT operationRecorded(record);
}

void OperationCenter::registerUndo(const OperationRecordPtr& record) {
    m_undo.push(new RecordCommand(this, record));
}

RecordCommand* OperationCenter::commandOf(const QUuid& id) const {
    for (int i = 0; i < m_undo.count(); ++i) {
        auto* command = dynamic_cast<RecordCommand*>(const_cast<QUndoCommand*>(m_undo.command(i)));
        if (command && command->matches(id)) return command;
    }
    return nullptr;
}

bool OperationCenter::isUndone(const QUuid& id) const {
    for (int i = 0; i < m_undo.count(); ++i) {
        const auto* command = dynamic_cast<const RecordCommand*>(m_undo.command(i));
        if (command && command->matches(id)) return command->spent() || i >= m_undo.index();
    }
    return false;
}

std::optional<Undoer::Decisions> OperationCenter::decideChanges(const OperationRecord& record) {
    const QList<QUrl> changed = Undoer::changedItems(record);
    if (changed.isEmpty()) return Undoer::Decisions{};
    QString made;
    switch (record.kind()) {
    case OperationRecord::Kind::copy:
        made = L("copied");
        break;
    case OperationRecord::Kind::move:
        made = L("moved");
        break;
    case OperationRecord::Kind::duplicate:
        made = L("duplicated");
        break;
    case OperationRecord::Kind::trash:
        made = L("put back");
        break;
    default:
        made = L("made");
        break;
    }
    Question q;
    q.warning = true;
    if (changed.size() == 1) {
        q.message = L("\u201C%1\u201D was changed after it was %2. Move it to the Trash anyway?",
                      shownName(changed.first()), made);
    } else {
        q.message = L("%1 items were changed after they were %2. Move them to the Trash anyway?",
                      QString::number(changed.size()), made);
        QStringList names;
        for (qsizetype i = 0; i < std::min<qsizetype>(5, changed.size()); ++i)
            names.append(QStringLiteral("\u2022 ") + shownName(changed.at(i)));
        if (changed.size() > 5) names.append(L("\u2026 and %1 more.", changed.size() - 5));
        q.informative = names.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
    }
    q.informative += L("Skip Changed undoes the rest and leaves what was changed where it is.");
    q.buttons = {L("Skip Changed"), L("Trash All"), L("Cancel")};
    switch (question(q)) {
    case 0:
        return Undoer::Decisions{{}, changed};
    case 1:
        return Undoer::Decisions{changed, {}};
    default:
        return std::nullopt;
    }
}

namespace {
// Steps of records can be spent by an undo from the history; other steps
// on the stack (tags) never are.
bool spentAt(const QUndoStack& stack, int index) {
    const auto* record = dynamic_cast<const RecordCommand*>(stack.command(index));
    return record && record->spent();
}
} // namespace

void OperationCenter::undo(const OperationRecordPtr& given) {
    if (!given) return;
    // Held here: `given` may be an entry of the history, which goes below.
    const OperationRecordPtr record = given;
    const QUuid id = record->id();
    // Undone already (Edit › Undo): nothing is left to reverse; the entry goes.
    const auto forget = [this, id] {
        m_history.removeIf([&](const OperationRecordPtr& r) { return r->id() == id; });
        undoStore().remove(id);
        if (m_onHistoryChange) m_onHistoryChange();
    };
    if (isUndone(id)) {
        // Its redo goes with the entry.
        if (RecordCommand* command = commandOf(id); command && !command->done()) command->markSpent();
        forget();
        return;
    }
    RecordCommand* command = commandOf(id);
    const OperationRecordPtr current = command ? command->done() : record;
    if (!current) return;
    const std::optional<Undoer::Decisions> decisions = decideChanges(*current);
    if (!decisions) return;
    const QUuid stepId = command ? command->originalId() : QUuid();
    runUndoWork(current, *decisions, L("Undo ") + current->title(), [this, stepId, forget](const Undoer::Outcome& outcome) {
        RecordCommand* command = stepId.isNull() ? nullptr : commandOf(stepId);
        if (outcome.result.left) {
            // Part of it is still to undo: the entry and the step stay with that.
            if (command) command->keepLeft(true, outcome.result.left, outcome.inverse);
            if (m_onHistoryChange) m_onHistoryChange();
            return;
        }
        if (command) command->markSpent();
        forget();
    });
}

void OperationCenter::runUndoWork(const OperationRecordPtr& record, const Undoer::Decisions& decisions,
                                  const QString& title, std::function<void(const Undoer::Outcome&)> finished) {
    m_stepRunning = true;
    auto cancellation = std::make_shared<Undoer::Cancellation>();
    auto outcome = std::make_shared<Undoer::Outcome>();
    Change change;
    change.title = title;
    change.verb = QStringLiteral("undo");
    change.items = itemsOf(*record);
    change.stop = [cancellation] { cancellation->cancel(); };
    // A copy: the work may outlast a centre that goes meanwhile (a test's).
    change.work = [record, decisions, cancellation, outcome, trashCan = trash()](const std::function<bool()>&) {
        *outcome = Undoer::undo(*record, trashCan, cancellation.get(), decisions);
        Outcome done;
        done.failures = outcome->result.failures;
        return done;
    };
    perform(std::move(change), [this, outcome, finished = std::move(finished)](const Outcome&) {
        m_stepRunning = false;
        finished(*outcome);
        Q_EMIT undoStepFinished();
        // A step asked for meanwhile goes next, on a turn of its own.
        if (!m_queuedSteps.isEmpty()) {
            const bool undoing = m_queuedSteps.takeFirst();
            QTimer::singleShot(0, this, [this, undoing] { undoing ? performUndo() : performRedo(); });
        }
    });
}

void OperationCenter::runStep(bool undoing) {
    // Spent steps on the way are dropped by the stack as it passes them.
    if (undoing)
        while (m_undo.index() > 0 && spentAt(m_undo, m_undo.index() - 1))
            m_undo.undo();
    else
        while (m_undo.index() < m_undo.count() && spentAt(m_undo, m_undo.index()))
            m_undo.redo();
    const int at = undoing ? m_undo.index() - 1 : m_undo.index();
    if (at < 0 || at >= m_undo.count()) return;
    auto* command = dynamic_cast<RecordCommand*>(const_cast<QUndoCommand*>(m_undo.command(at)));
    const OperationRecordPtr record = command ? (undoing ? command->done() : command->undone()) : nullptr;
    if (!record) {
        // A change that keeps no record (tags, dates) runs its own undo
        // through this road.
        undoing ? m_undo.undo() : m_undo.redo();
        if (m_onHistoryChange) m_onHistoryChange();
        return;
    }
    // Items changed since the operation go only on the user's word.
    const std::optional<Undoer::Decisions> decisions = decideChanges(*record);
    if (!decisions) return;
    const QUuid stepId = command->originalId();
    const QString title = (undoing ? L("Undo ") : L("Redo ")) + command->text();
    runUndoWork(record, *decisions, title, [this, stepId, undoing](const Undoer::Outcome& outcome) {
        RecordCommand* command = commandOf(stepId);
        const int at = undoing ? m_undo.index() - 1 : m_undo.index();
        const bool inPlace = command && at >= 0 && at < m_undo.count() && m_undo.command(at) == command;
        if (outcome.result.left) {
            // Failed or stopped part way: the step stays, with what is left.
            if (command) command->keepLeft(undoing, outcome.result.left, outcome.inverse);
        } else if (inPlace) {
            command->prepare(outcome.inverse);
            undoing ? m_undo.undo() : m_undo.redo();
        } else if (command && undoing) {
            // Something was recorded above it meanwhile: its changes are
            // reversed, so it is spent where it stands.
            command->markSpent();
        } else if (outcome.inverse && !outcome.inverse->isEmpty()) {
            // A redo whose step a newer operation dropped: what it did is an
            // operation of its own, undone as any other.
            this->record(outcome.inverse);
        }
        if (m_onHistoryChange) m_onHistoryChange();
    });
}


bool OperationCenter::canUndo() const {
    for (int i = m_undo.index() - 1; i >= 0; --i)
        if (!spentAt(m_undo, i)) return true;
    return false;
}

bool OperationCenter::canRedo() const {
    for (int i = m_undo.index(); i < m_undo.count(); ++i)
        if (!spentAt(m_undo, i)) return true;
    return false;
}

QString OperationCenter::undoTitle() const {
    for (int i = m_undo.index() - 1; i >= 0; --i)
        if (!spentAt(m_undo, i)) return m_undo.command(i)->text();
    return {};
}

QString OperationCenter::redoTitle() const {
    for (int i = m_undo.index(); i < m_undo.count(); ++i)
        if (!spentAt(m_undo, i)) return m_undo.command(i)->text();
    return {};
}

void OperationCenter::performUndo() {
    if (!canUndo()) return;
    // One step at a time: a second Ctrl+Z waits for the first.
    if (m_stepRunning) {
        m_queuedSteps.append(true);
        return;
    }
    runStep(true);
}

void OperationCenter::performRedo() {
    if (!canRedo()) return;
    if (m_stepRunning) {
        m_queuedSteps.append(false);
        return;
    }
    runStep(false);
}

void OperationCenter::restoreUndoHistory() {
    UndoStore& store = undoStore();
    if (!store.enabled()) {
        Q_EMIT undoHistoryRestored();
        return;
    }
    // The file is read on the store's own thread, in order with its writes:
    // a support folder on a slow or hung mount holds back only the history,
    // and a change recorded meanwhile is written together with it.
    store.readInBackground(this, [this](const UndoStore::Stored& stored) {
        const QList<OperationRecordPtr> loaded = undoStore().adopt(stored);
        // The stored steps go below every step made since launch; once
        // something was done, they can be reversed from the history only
        // (an undo step of the stack would come before the newer ones).
        if (m_undo.count() == 0)
            for (const OperationRecordPtr& record : loaded)
                registerUndo(record);
        m_history = loaded + m_history;
        while (m_history.size() > 500)
            m_history.removeFirst();
        if (!loaded.isEmpty() && m_onHistoryChange) m_onHistoryChange();
        Q_EMIT undoHistoryRestored();
    });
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
            if (finding.settled.failures.isEmpty()) OperationJournal::end(entry);
        } else {
            finding.removed = OperationJournal::cleanUp(entry);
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
        q.message = transferTitle(mode, entry.sources, entry.destination) + L(" didn't finish.");
        q.informative = L("Kestrove stopped before it was done");
        if (removed > 0)
            q.informative += L(" and has removed %1 unfinished file%2.", QString::number(removed),
                               removed == 1 ? QString() : QStringLiteral("s"));
        else
            q.informative += QLatin1Char('.');
        q.informative += L(" Everything already in place is complete. Resume to %1 what's left.",
                           entry.move ? L("move") : L("copy"));
        q.buttons = {L("Resume"), L("Not Now")};
        const int answer = question(q);
        // The entry stays until the question is answered.
        ended.append(entry);
        if (answer != 0 || finding.existing.isEmpty()) continue;
        // Folders are merged; a finished copy of a file (same size and time)
        // is left alone; every other conflict is the user's to decide, so
        // nothing already in place goes to the Trash without a question.
        startTransfer(mode, finding.existing, entry.destination,
                      [this](const Conflict& c) -> ConflictAnswer {
                          if (c.sourceIsFolder && c.existingIsFolder) return {ConflictChoice::merge, false};
                          if (sameFile(c.source, c.existing)) return {ConflictChoice::skip, false};
                          return askOnMain(c);
                      },
                      {});
    }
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
    TransferProgress progress;
    progress.totalItems = total;
    progress.doneItems = done;
    progress.currentName = name;
    return progress;
}

} // namespace

void OperationCenter::putBack(const QList<QUrl>& items, Completion completion) {
    if (items.isEmpty()) return;
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    const QString what =
        items.size() == 1 ? u'\u201C' + shownName(items.first()) + u'\u201D' : L("%1 items", items.size());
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
            if (!self) return {ConflictChoice::stop, false};
            return self->askOnMain(conflict);
        };
        const OperationRecordPtr record = TrashRestore::putBack(
            items, *bin, ask, [stopped] { return stopped->load(); }, report);
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, job, record, completion] {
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
            if (stopped->load()) break;
            const QUrl url = FileUrl::fromPath(item.inTrash);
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
                if (done) done();
                Q_EMIT self->transferFinished();
            },
            Qt::QueuedConnection);
    });
}

// --- Jobs run elsewhere ---

ProgressPanelController::Job* OperationCenter::beginJob(const QString& title, std::function<void()> cancel) {
    return m_progress.start(title, std::move(cancel), {}, {}, false);
}

} // namespace kestrove
