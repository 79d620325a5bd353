#pragma once

#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/OperationRecord.h"
#include "FileOps/Transfer/AdminOperations.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/FreedesktopTrash.h"
#include "Operations/ProgressPanel.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUndoStack>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

class RecordCommand;
class TrashCan;
class UndoStore;

// The one road from every window to the file-operation core: transfers on
// worker threads with their progress rows and conflict questions, the
// records of finished operations with the application's single undo stack
// and the persisted undo history, the launch recovery of interrupted
// transfers, failure reports and the offer to retry with administrator
// rights. One shared instance; main thread only unless a member says so.
class OperationCenter : public QObject {
    Q_OBJECT
public:
    using Mode = TransferEngine::Mode;
    using Failure = OperationRecord::Failure;
    using Completion = std::function<void(const QList<QUrl>& results)>;
    // Decides per failure whether it can be retried, and how.
    using RetryMaker = std::function<std::function<void()>(const Failure&)>;

    // A modal question: the answer is the index of the button chosen, -1 for
    // any other way of closing it.
    struct Question {
        QString message;
        QString informative;
        QStringList buttons;
        bool warning = false;
        QString checkBox; // shown when not empty
        bool* checked = nullptr;
    };

    // Everything the centre asks of the rest of the application, so that tests
    // answer without windows. Empty members take the defaults.
    struct Hooks {
        // Main thread: a name conflict, answered modally.
        std::function<ConflictAnswer(const Conflict&)> askConflict;
        // Main thread: a modal question.
        std::function<int(const Question&)> ask;
        // The Problems list: adds failures; shows the list.
        std::function<void(const QList<Failure>&, const QString& verb, const RetryMaker&)> addProblems;
        std::function<void()> showProblems;
        // The Problems list: drops the problems of failures retried elsewhere.
        std::function<void(const QList<Failure>&, const QString& verb)> forgetProblems;
        // Worker thread: runs one operation with administrator rights; throws on failure.
        std::function<void(const PrivilegedOperation&)> runPrivileged;
        // Servers: whether a transfer involves one, and the road that takes it.
        std::function<bool(const QList<QUrl>&, const QUrl&)> remoteInvolves;
        std::function<void(Mode, const QList<QUrl>&, const QUrl&, const Completion&)> remoteRun;
        // The Trash used by transfers and undo; the system Trash when null.
        const TrashCan* trash = nullptr;
        // Makes the persisted undo history on first use.
        std::function<std::unique_ptr<UndoStore>()> makeUndoStore;
        // Scripted end-to-end run: failure alerts are not shown.
        std::optional<bool> endToEnd;
    };

    OperationCenter();
    explicit OperationCenter(Hooks hooks, QObject* parent = nullptr);
    ~OperationCenter() override;

    static OperationCenter& shared();
    // The hooks of the shared centre: the application's Problems list and page.
    static Hooks defaultHooks();

    QUndoStack& undoManager() { return m_undo; }
    const QList<OperationRecordPtr>& history() const { return m_history; }
    // A single listener; setting it replaces the previous one.
    void setOnHistoryChange(std::function<void()> listener) { m_onHistoryChange = std::move(listener); }
    ProgressPanelController& progress() { return m_progress; }
    UndoStore& undoStore();

    // --- Transfers ---
    // Copies or moves the sources into a folder on a worker; returns at once.
    // Without an answer every conflict is asked about.
    void transfer(Mode mode, const QList<QUrl>& sources, const QUrl& into,
                  std::optional<ConflictAnswer> conflicts = std::nullopt, Completion completion = {});
    // The road of transfers in which a server takes part (installed by the
    // server subsystem): whether one does, and what runs it.
    void setRemoteRoad(std::function<bool(const QList<QUrl>&, const QUrl&)> involves,
                       std::function<void(Mode, const QList<QUrl>&, const QUrl&, const Completion&)> run) {
        m_hooks.remoteInvolves = std::move(involves);
        m_hooks.remoteRun = std::move(run);
    }
    // Transfers started and not yet finished on the main thread.
    int running() const { return m_running; }
    // At the end of the program: lets the questions still open go and waits
    // up to `msecs` for the operations still running (stopped ones end
    // quickly). False when one still runs (a call stuck on a mount that
    // stopped answering): the program then ends without tearing anything
    // down, as it does for the work pools. True when no centre was made.
    static bool finish(int msecs);
    // An engine as every transfer of the centre makes it, with the user's
    // verification setting.
    static std::unique_ptr<TransferEngine> makeEngine(const TrashCan& trash);
    // The verification the "VerifyExternalCopies" setting asks for.
    static std::optional<bool> verifySetting();
    // "Copying “Report.pdf” to “Documents”", "Moving 3 items to “Archive”".
    static QString transferTitle(Mode mode, const QList<QUrl>& sources, const QUrl& into);
    // Worker thread: asks about a conflict on the main thread and waits.
    ConflictAnswer askOnMain(const Conflict& conflict);
    // Whether an item already in place is a finished copy of the source
    // (same size, same modification time, both files).
    static bool sameFile(const QUrl& source, const QUrl& existing);

    // --- The Trash ---
    // Put Back: items of the system Trash go back where they came from, on a
    // worker with a progress row that can stop it; a folder missing on the
    // way is made again and a name already taken there is asked about as in
    // a transfer (Keep Both, Replace, Skip, Stop). The record is kept for
    // undo, which sends the items to the Trash again; failures are reported.
    void putBack(const QList<QUrl>& items, Completion completion = {});
    // Empty Trash: deletes the items of the Trash listed when the user was
    // asked for good, with their info files, on a worker with a progress
    // row that can stop it. An item is erased only while it and its info
    // file are still the ones listed: one put back, or trashed under the
    // same name since, stays. Nothing is recorded for undo; failures are
    // reported. `done` runs on the main thread at the end.
    void eraseTrashItems(const QList<FreedesktopTrash::Seen>& items, std::function<void()> done = {});

    // --- Records and undo ---
    // Records a finished operation: history, undo step, stored history, signal.
    void record(const OperationRecordPtr& record);
    // Reverses one chosen record at once (the Undo History window): its undo
    // step is spent, so Edit › Undo never reverses it a second time. Items it
    // would take away that changed since the operation are asked about
    // first (Skip Changed, Trash All, Cancel), here and for Edit › Undo and
    // Redo alike. A record undone already is left alone.
    void undo(const OperationRecordPtr& record);
    // Whether the record's changes are reversed now: undone by Edit › Undo
    // (and not redone), or reversed from the history.
    bool isUndone(const QUuid& id) const;
    // Edit › Undo and Redo, passing over steps already undone directly. The
    // file work runs on a worker through the road of every change (a row
    // with progress and Stop, the same questions about changed items); the
    // stack moves only once it fully succeeded. One that fails or is stopped
    // part way keeps its step with what is left to undo, and its failures go
    // to the Problems list. A step asked for while one runs waits its turn.
    bool canUndo() const;
    bool canRedo() const;
    QString undoTitle() const;
    QString redoTitle() const;
    void performUndo();
    void performRedo();
    // Whether an undo or redo's file work is under way.
    bool undoRunning() const { return m_stepRunning; }
    // Launch: the stored history, read on a worker, becomes undo steps,
    // oldest first (below the steps made since; only history entries when
    // something was done meanwhile), then `undoHistoryRestored`.
    void restoreUndoHistory();
    // Launch: interrupted transfers are cleaned up and offered for
    // resumption, interrupted batches completed or rolled back. The journal
    // is read and put right on a worker; the questions, records and reports
    // follow on the main thread, then `journalChecked`.
    void checkJournal();

    // --- Reports ---
    // A plain warning.
    void alert(const QString& title, const QString& text);
    // A modal question through the `ask` hook: the index of the button chosen, -1 otherwise.
    int ask(const Question& q) { return question(q); }
    // A run cut short by a crash and put right at launch: one warning that
    // says what was done, and the items that couldn't be put right on the
    // Problems list only (the warning points there).
    void tellPutRight(const QString& title, const QString& text, const QList<Failure>& failures,
                      const QString& verb);
    // Puts failures on the Problems list and shows one warning about them.
    void report(const QList<Failure>& failures, const QString& verb, const RetryMaker& retry = {});
    // Ends a transfer's job: without failures its row goes; with them a
    // shown row stays as a failed row, with Retry when a retry can help any
    // of them (as the Problems list offers it). Retry there runs the same
    // retries as the Problems list's, and takes them off that list.
    void endJob(ProgressPanelController::Job* job, const QList<Failure>& failures, const QString& verb,
                const RetryMaker& retry);
    // Whether administrator rights could do what the cause refused (by its
    // type: a permission problem that needs a privilege).
    static bool isPermissionProblem(const FailureCause& cause) { return cause.administratorCanHelp(); }
    static QString participle(const QString& verb);
    // The operation a report's verb ("copy", "move", "change" …) stands for.
    static OperationRecord::Kind operationOf(const QString& verb);
    // The warning's message and lines for a list of failures.
    static std::pair<QString, QString> reportText(const QList<Failure>& failures, const QString& verb);
    // Asks whether to repeat protected items with administrator rights and,
    // when the user agrees, runs them one after another on a worker.
    void offerAdministrator(const QList<PrivilegedOperation>& operations, const QString& what);
    // The operations that repeat a transfer's permission failures: one per
    // failed item (never a whole source again), into the folder where that
    // item belongs, without duplicates. Failures whose source is unknown go
    // to `unmatched`.
    static QList<PrivilegedOperation> administratorOperations(Mode mode, const QList<QUrl>& sources,
                                                              const QUrl& into,
                                                              const QList<Failure>& failures,
                                                              QList<Failure>* unmatched);
    // The source a failure belongs to: equal, or an ancestor, else the same name.
    static std::optional<QUrl> sourceOf(const QUrl& failed, const QList<QUrl>& sources);
    RetryMaker transferRetry(Mode mode, const QList<QUrl>& sources, const QUrl& into);

    // --- Every other change to files ---
    // What a change did, made on a worker.
    struct Outcome {
        // Recorded for undo (and kept in the stored history) when not empty.
        OperationRecordPtr record;
        // Failures besides the record's.
        QList<Failure> failures;
        // The whole change refused (an error thrown by the work), with its cause.
        std::optional<Failure> error;
        // A change that keeps no record (tags, dates, turned pictures) gives
        // its undo as work of its own; `redo` empty: the step leaves the
        // stack once undone. Both run on a worker through this road and
        // return their failures.
        std::function<QList<Failure>()> undo;
        std::function<QList<Failure>()> redo;
        // Anything the caller's completion wants back from the worker.
        QVariant value;
    };
    // One change: made on the I/O pool of the volume of its first item, with
    // a progress row when it still runs after half a second, a stop button,
    // its record or undo step, and its failures on the Problems list.
    struct Change {
        QString title;                            // progress row; undo menu for an undo step
        QString verb = QStringLiteral("change");  // Problems list
        QList<QUrl> items;                        // where it works
        // Worker thread: makes the change; `stopped` turns true when the user
        // stops it. May throw.
        std::function<Outcome(const std::function<bool()>& stopped)> work;
        // Worker thread: in place of `work`, a change that tells how far it
        // got; each report refreshes the row's bar and detail line.
        using Progress = std::function<void(const TransferProgress&)>;
        std::function<Outcome(const std::function<bool()>& stopped, const Progress& progress)> measuredWork;
        // Main thread: called too when the user stops it (for work that
        // stops through an object of its own).
        std::function<void()> stop;
        // The warning's title when the whole change is refused.
        QString refusedTitle;
        // Failures that administrator rights could repeat (by their cause),
        // as the privileged operation that does; the rest are reported.
        std::function<std::optional<PrivilegedOperation>(const Failure&)> administrator;
        QString administratorWhat; // "renamed", "moved to the Trash" …
        // False for a change the user didn't start just then (a timed one):
        // its failures join the Problems list without a warning.
        bool warnsOfFailures = true;
    };
    using ChangeDone = std::function<void(const Outcome&)>;
    // Starts a change; `done` runs on the main thread after it was recorded
    // and reported (not when the centre went meanwhile).
    void perform(Change change, ChangeDone done = {});
    // Changes started with `perform` and not yet finished.
    int changesRunning() const { return m_changes; }
    // Stops every transfer and change under way (their stop buttons).
    void stopAll();

    // --- Jobs run elsewhere ---
    // A pausable job driven by a pause gate (the remote transfers' PauseGate):
    // stop resumes the gate first, so nothing stays suspended, then cancels.
    template <typename Gate>
    ProgressPanelController::Job* beginJob(const QString& title, const std::shared_ptr<Gate>& gate,
                                           std::function<void()> cancel) {
        return m_progress.start(
            title,
            [gate, cancel = std::move(cancel)] {
                gate->resume();
                if (cancel) cancel();
            },
            [gate] { gate->pause(); }, [gate] { gate->resume(); }, true);
    }
    ProgressPanelController::Job* beginJob(const QString& title, std::function<void()> cancel);

Q_SIGNALS:
    // After every recorded operation.
    void operationRecorded(const kestrove::OperationRecordPtr& record);
    // After a transfer's completion steps ran on the main thread.
    void transferFinished();
    // After the administrator operations of one offer ended.
    void administratorFinished();
    // After a change of `perform` was recorded, reported and handed back.
    void changeFinished();
    // After a `checkJournal` put right and asked about everything it found.
    void journalChecked();
    // After `restoreUndoHistory` took the stored history.
    void undoHistoryRestored();
    // After the file work of an undo or redo ended and the stack moved (or,
    // when it failed or was stopped, didn't): the items it put in place
    // (moved or renamed back, or made again), for the panes to select.
    void undoStepFinished(const QList<QUrl>& placed);

private:
    // Lets every question still waiting for an answer go, unanswered.
    void closeQuestions();
    friend class RecordCommand;
    friend class ChangeCommand;
    void finishChange(const Change& change, const Outcome& outcome, const ChangeDone& done);
    struct Run;
    struct JournalFinding;
    // The launch check's file work (on a worker), and what follows on the main thread.
    static QList<JournalFinding> findUnfinished();
    void journalFound(const QList<JournalFinding>& found);
    void startTransfer(Mode mode, const QList<QUrl>& sources, const QUrl& into,
                       TransferEngine::ConflictHandler conflicts, Completion completion);
    void finishTransfer(const std::shared_ptr<Run>& run, const OperationRecordPtr& record,
                        const std::optional<Failure>& error);
    void registerUndo(const OperationRecordPtr& record);
    RecordCommand* commandOf(const QUuid& id) const;
    // Edit › Undo (or Redo) of the step on top: asks about changed items,
    // then `runUndoWork`.
    void runStep(bool undoing);
    // Undoes the record on a worker with a progress row and Stop; `finished`
    // gets the outcome on the main thread. Then the next queued step.
    void runUndoWork(const OperationRecordPtr& record, const Undoer::Decisions& decisions, const QString& title,
                     std::function<void(const Undoer::Outcome&)> finished);
    // Asks about the items an undo of the record would take away that
    // changed since; none when the user cancels.
    std::optional<Undoer::Decisions> decideChanges(const OperationRecord& record);
    int question(const Question& q);
    const TrashCan& trash() const;
    bool endToEnd() const;

    Hooks m_hooks;
    QUndoStack m_undo;
    QList<OperationRecordPtr> m_history;
    std::function<void()> m_onHistoryChange;
    ProgressPanelController m_progress;
    std::unique_ptr<UndoStore> m_undoStore;
    QThreadPool m_pool;
    int m_running = 0;
    int m_changes = 0;
    // An undo or redo's file work runs; the steps asked for meanwhile
    // (true: undo), in order.
    bool m_stepRunning = false;
    QList<bool> m_queuedSteps;

    // Conflict questions whose worker waits; released with "stop" when the
    // centre goes.
    struct PendingAnswer;
    QMutex m_pendingLock;
    QList<std::shared_ptr<PendingAnswer>> m_pending;
    bool m_closing = false;
};

} // namespace kestrove
