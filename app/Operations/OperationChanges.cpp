// The centre's road for every change to files other than a transfer: trash,
// delete, rename, new items, links, locks, tags, dates and turned pictures.

#include "Operations/OperationCenter.h"

#include "Support/Preferences.h"
#include "platform/Error.h"
#include "platform/WorkPools.h"

#include <QPointer>
#include <QUndoCommand>
#include <atomic>
#include <utility>

namespace kestrove {

// The undo step of a change that keeps no record: its undo (and redo) run
// through the centre's road like any other change. With no redo the step
// leaves the stack once undone.
class ChangeCommand : public QUndoCommand {
public:
    // Takes only the items and the title from the change. The title becomes the step's text, from
    // which the "Undo %1" and "Redo %1" row titles are built.
    ChangeCommand(OperationCenter* center, const OperationCenter::Change& change,
                  std::function<QList<OperationCenter::Failure>()> undo,
                  std::function<QList<OperationCenter::Failure>()> redo)
        : m_center(center), m_items(change.items), m_undo(std::move(undo)), m_redo(std::move(redo)) {
        setText(change.title);
    }

    // Starts the undo and returns while its file work may still be running on a worker. Without a
    // redo, marking the step obsolete makes QUndoStack delete it when this returns. The work holds
    // its own copy of the function, so it outlives the step.
    void undo() override {
        run(m_undo, QStringLiteral("undo"));
        if (!m_redo) {
            m_undo = {};
            setObsolete(true);
        }
    }

    void redo() override {
        // QUndoStack::push calls redo() at once, when the change is already made. Swallowing that
        // first call keeps the change from being made twice.
        if (std::exchange(m_first, false)) return;
        run(m_redo, QStringLiteral("redo"));
    }

private:
    // The outcome built here holds failures only, never a record or an undo, so finishing it
    // pushes no further step onto the stack.
    void run(const std::function<QList<OperationCenter::Failure>()>& step, const QString& verb) {
        if (!step) return;
        OperationCenter::Change change;
        change.title = verb == u"undo" ? L("Undo %1", text()) : L("Redo %1", text());
        change.verb = QStringLiteral("undo");
        change.items = m_items;
        change.work = [step](const std::function<bool()>&) {
            OperationCenter::Outcome outcome;
            outcome.failures = step();
            return outcome;
        };
        m_center->perform(std::move(change));
    }

    OperationCenter* m_center;
    QList<QUrl> m_items;
    std::function<QList<OperationCenter::Failure>()> m_undo;
    std::function<QList<OperationCenter::Failure>()> m_redo;
    bool m_first = true;
};

// Returns once the work is queued; the outcome comes back to `finishChange` on the main thread. A
// change with neither kind of work is dropped without calling `done` or emitting `changeFinished`.
void OperationCenter::perform(Change change, ChangeDone done) {
    if (!change.work && !change.measuredWork) return;
    // Shared by the stop button, which sets it on the main thread, and the worker, which polls it.
    // Stopping is cooperative: work that never checks the flag runs to its end.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    QPointer<ProgressPanelController::Job> job = m_progress.start(
        change.title,
        [stopped, stop = change.stop] {
            *stopped = true;
            if (stop) stop();
        },
        {}, {}, false);
    ++m_changes;
    auto work = std::move(change.work);
    auto measured = std::move(change.measuredWork);
    // A moved-from std::function has an unspecified state, so both are cleared before the change
    // travels on to `finishChange`.
    change.work = {};
    change.measuredWork = {};
    const QUrl where = change.items.isEmpty() ? QUrl() : change.items.first();
    // The items' volume's pool, taken before the change moves into the
    // answer below: moved first, its items would be gone and the work would
    // run on the system pool.
    QThreadPool* const pool = WorkPools::forUrls(change.items);
    QPointer<OperationCenter> self(this);
    // Reports come from the worker, so they are queued to the centre's thread. One that arrives
    // after the row is gone finds `job` null and is ignored.
    const Change::Progress progress = [self, job](const TransferProgress& report) {
        QMetaObject::invokeMethod(
            self.data(),
            [job, report] {
                if (job) job->update(report);
            },
            Qt::QueuedConnection);
    };
    WorkPools::run(
        pool, this,
        [work = std::move(work), measured = std::move(measured), progress, stopped, where] {
            Outcome outcome;
            const auto isStopped = [stopped] { return stopped->load(); };
            try {
                // `measuredWork` wins when both are set. If the work throws, the assignment never
                // happens, so the outcome carries the error alone, placed at the change's first
                // item.
                outcome = measured ? measured(isStopped, progress) : work(isStopped);
            } catch (const Error& error) {
                outcome.error = Failure(where, error.description(), FailureCause::of(error, where));
            } catch (const std::exception& error) {
                outcome.error = Failure(where, QString::fromLocal8Bit(error.what()));
            }
            return outcome;
        },
        [this, job, change = std::move(change), done = std::move(done)](const Outcome& outcome) {
            // Lowered before `finishChange`, so `done` and listeners of `changeFinished` no longer
            // see this change in `changesRunning()`.
            --m_changes;
            if (job) m_progress.finish(job.data());
            finishChange(change, outcome, done);
        });
}

void OperationCenter::finishChange(const Change& change, const Outcome& outcome, const ChangeDone& done) {
    QList<PrivilegedOperation> privileged;
    QList<Failure> others;
    // Puts a failure in exactly one list. Of three failures, two permission problems for which
    // `administrator` gives an operation go to `privileged`; the third, or one for which it
    // returns nothing, goes to `others`.
    const auto sort = [&](const Failure& failure) {
        if (change.administrator && isPermissionProblem(failure.cause))
            if (const std::optional<PrivilegedOperation> op = change.administrator(failure)) {
                privileged.append(*op);
                return;
            }
        others.append(failure);
    };
    const auto tell = [&](const QList<Failure>& failures) {
        if (change.warnsOfFailures)
            report(failures, change.verb);
        else if (!failures.isEmpty() && m_hooks.addProblems)
            m_hooks.addProblems(failures, change.verb, {});
    };
    if (outcome.record) record(outcome.record);
    if (outcome.error) {
        sort(*outcome.error);
        if (!others.isEmpty()) {
            // The whole change refused: one warning with its reason.
            if (!change.refusedTitle.isEmpty()) {
                // The list gets the failure even when the alert below is held back, in an
                // end-to-end run or for a change that doesn't warn.
                if (m_hooks.addProblems) m_hooks.addProblems(others, change.verb, {});
                if (!endToEnd() && change.warnsOfFailures) alert(change.refusedTitle, outcome.error->reason);
            } else {
                tell(others);
            }
        }
    } else {
        // Pushing calls the command's redo() straight away, which its `m_first` flag absorbs.
        if (outcome.undo) m_undo.push(new ChangeCommand(this, change, outcome.undo, outcome.redo));
        if (outcome.record)
            for (const Failure& failure : outcome.record->failures())
                sort(failure);
        for (const Failure& failure : outcome.failures)
            sort(failure);
        tell(others);
    }
    offerAdministrator(privileged, change.administratorWhat);
    if (done) done(outcome);
    Q_EMIT changeFinished();
}

void OperationCenter::stopAll() {
    for (ProgressPanelController::Job* job : m_progress.jobs())
        job->stop();
}

} // namespace kestrove
