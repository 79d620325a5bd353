// Edit › Undo and Redo, and undoing from the history: each undo step's file
// work runs on a worker through the road of every change; the stack moves
// only once it fully succeeded.

#include "Operations/OperationCenter.h"

#include "FileOps/Journal/UndoStore.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/TrashCan.h"
#include "Support/DisplayName.h"
#include "Support/FolderSizes.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QTimer>
#include <QUndoCommand>
#include <utility>

namespace kestrove {

namespace {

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
                      FileName::displayText(FileUrl::lastComponent(changed.first())), made);
    } else {
        q.message =
            LN("%n item was changed after it was %1. Move it to the Trash anyway?",
               "%n items were changed after they were %1. Move them to the Trash anyway?", changed.size())
                .arg(made);
        QStringList names;
        for (qsizetype i = 0; i < std::min<qsizetype>(5, changed.size()); ++i)
            names.append(QStringLiteral("\u2022 ") +
                         DisplayName::visible(FileUrl::lastComponent(changed.at(i))));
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
    runUndoWork(current, *decisions, L("Undo %1", current->title()),
                [this, stepId, forget](const Undoer::Outcome& outcome) {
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
    perform(std::move(change), [this, record, outcome, finished = std::move(finished)](const Outcome&) {
        m_stepRunning = false;
        FolderSizes::shared().invalidateItemsOf(*record);
        finished(*outcome);
        QList<QUrl> placed;
        if (outcome->inverse)
            for (const OperationRecord::Step& step : outcome->inverse->steps()) {
                using Case = OperationRecord::Step::Case;
                if (step.type == Case::moved || step.type == Case::renamed) placed.append(step.to());
                if (step.type == Case::created) placed.append(step.url());
            }
        Q_EMIT undoStepFinished(placed);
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
    const QString title = undoing ? L("Undo %1", command->text()) : L("Redo %1", command->text());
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

} // namespace kestrove
