#pragma once

#include "FileOps/OperationRecord.h"
#include "FileOps/Organize/OrganizeApplier.h"
#include "FileOps/Organize/OrganizePlan.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class QMainWindow;
class QWidget;

namespace kestrove {

class OperationCenter;

// The one controller of the organise feature: the folder being organised, its
// scan and plan, the user's choices (style, subfolders, unticked files,
// renamed folders), the flags the page shows while work runs and the line
// that reports the last run. Scans and runs go to workers; their results land
// on the main thread, and a scan whose folder is no longer the chosen one is
// dropped and the chosen folder scanned afresh. A finished local run goes to
// the operation centre, so one Undo reverses it. Main thread only; `changed`
// fires after every change of what the page shows.
class OrganizeCenter : public QObject {
    Q_OBJECT
public:
    // The line reporting the last run or undo.
    struct Outcome {
        QString text;
        bool isError = false;          // nothing was moved
        std::optional<QUuid> recordID; // the record of the run it reports
        bool operator==(const Outcome&) const = default;
    };

    // What a folder on a server needs; installed once by the server branch.
    // Without it server folders are refused ("The server can't be reached.").
    class ServerBranch {
    public:
        virtual ~ServerBranch() = default;
        // Scans the chosen server folder; calls `done` once the scan ended
        // (accepted, failed or dropped). Called only when no scan runs.
        virtual void rescan(OrganizeCenter& center, std::function<void()> done) = 0;
        // Carries out a non-empty plan on the server; calls `completion` at
        // the end (when given). Called only when no run goes on.
        virtual void organize(OrganizeCenter& center, const OrganizePlan& plan,
                              std::function<void()> completion) = 0;
        // The folder's name for headings; empty to fall back on the path's name.
        virtual QString folderName(const QUrl& folder) = 0;
        // The folder's path on its server for the header ("/" when not valid).
        virtual QString displayPath(const QUrl& folder) = 0;
    };

    // Seams for tests; empty members take the defaults.
    struct Hooks {
        // The operation centre runs are recorded on and undone through
        // (the shared one when null).
        OperationCenter* operations = nullptr;
        // Whether another process has a file open (FileInUse by default).
        std::function<bool(const QString& path)> isInUse;
        // Whether a run keeps a crash journal (on by default).
        std::optional<bool> journal;
        // The planning time (now by default).
        std::function<Date()> now;
    };

    OrganizeCenter();
    explicit OrganizeCenter(Hooks hooks, QObject* parent = nullptr);
    ~OrganizeCenter() override;
    static OrganizeCenter& shared();

    // Plans from now on count files' ages from `now` (the clock again when
    // null): a scripted run whose files can't be dated back sets the clock on.
    void setPlanningClock(std::function<Date()> now) { m_hooks.now = std::move(now); }

    static void setServerBranch(ServerBranch* branch);
    static ServerBranch* serverBranch();

    // --- State the page reads ---
    const QUrl& folder() const { return m_folder; }
    const std::optional<QString>& refusal() const { return m_refusal; }
    OrganizeStyle style() const { return m_style; }
    bool includeSubfolders() const { return m_includeSubfolders; }
    const std::optional<OrganizeScan>& scan() const { return m_scan; }
    const std::optional<OrganizePlan>& plan() const { return m_plan; }
    bool loading() const { return m_loading; }
    bool organizing() const { return m_organizing; }
    bool unreadable() const { return m_unreadable; }
    const std::optional<Outcome>& outcome() const { return m_outcome; }
    const QSet<QString>& unticked() const { return m_unticked; }
    const QHash<QString, QString>& renamed() const { return m_renamed; }
    const OperationRecordPtr& lastRecord() const { return m_lastRecord; }
    const QSet<QString>& remoteExisting() const { return m_remoteExisting; }
    // The folder is a server location.
    bool isRemote() const;

    // --- Choices the page makes ---
    // A different style empties `renamed` and replans (no new scan).
    void setStyle(OrganizeStyle style);
    // A different value scans again (queued on the main thread).
    void setIncludeSubfolders(bool on);
    // Replaces the unticked paths; the page calls `replan()` after it.
    void setUnticked(const QSet<QString>& paths);
    // Ticks or unticks one item and replans.
    void setIncluded(const QString& path, bool included);

    // --- Operations ---
    // Chooses the folder and scans it (queued); the same folder again keeps
    // the user's ticks, names and outcome line.
    void setFolder(const QUrl& folder);
    // Scans `folder` and replans; `done` runs when this scan ended (also when
    // it did nothing because a scan was already running).
    void rescan(std::function<void()> done = {});
    // Rebuilds the plan from the scan and the user's choices.
    void replan();
    // Records or clears a rename of a planned folder (by its id), then replans.
    void rename(const QString& id, const QString& name);
    // Carries out the plan once; the completion runs after the run and the
    // scan that follows it (never when nothing was started).
    void organize(std::function<void()> completion = {});
    // Reverses the last local run.
    void undoLast();
    bool canUndoLast() const;
    // Asks the desk for a folder (starting at the one in use) and chooses it.
    void chooseFolder(QWidget* parent = nullptr);
    // The folder's name for headings and its path for the header ("~/…").
    QString folderName() const;
    QString displayPath() const;

    // --- For the server branch (the page writes none of these) ---
    void setRefusal(const std::optional<QString>& refusal);
    void setLoading(bool on);
    void setOrganizing(bool on);
    void setUnreadable(bool on);
    void setScan(const std::optional<OrganizeScan>& scan);
    void setPlan(const std::optional<OrganizePlan>& plan);
    void setOutcome(const std::optional<Outcome>& outcome);
    void setRenamed(const QHash<QString, QString>& renamed);
    void setLastRecord(const OperationRecordPtr& record);
    void setRemoteExisting(const QSet<QString>& paths);
    // Keeps only the unticked paths that belong to an item of the scan.
    void keepUntickedIn(const OrganizeScan& scan);
    OperationCenter& operations() const;

    // The outcome texts of a local run.
    static QString outcomeText(int moved, int folders, const QString& folderPath, int skipped);
    static QString nothingMovedText();
    static QString undoneText();

Q_SIGNALS:
    void changed();

private:
    void notify();
    void scanLocal(std::function<void()> done);
    void landed(std::optional<QString> refusal, OrganizeScan scan, bool readable, QSet<QString> existing,
                std::function<void()> done);
    void organizeLocal(const OrganizePlan& plan, std::function<void()> completion);
    void finishRun(const OrganizeResult& result, const QString& path, std::function<void()> completion);

    Hooks m_hooks;
    QUrl m_folder;
    std::optional<QString> m_refusal;
    OrganizeStyle m_style = OrganizeStyle::byKind;
    bool m_includeSubfolders = false;
    std::optional<OrganizeScan> m_scan;
    std::optional<OrganizePlan> m_plan;
    bool m_loading = false;
    bool m_organizing = false;
    bool m_unreadable = false;
    std::optional<Outcome> m_outcome;
    QSet<QString> m_unticked;
    QHash<QString, QString> m_renamed;
    OperationRecordPtr m_lastRecord;
    // The last run once reversed, until a redo, another run or another folder.
    OperationRecordPtr m_reversedRun;
    QSet<QString> m_remoteExisting;
    QSet<QString> m_localExisting; // what the last local scan found there
    // Callers waiting for the scan under way to end.
    QList<std::function<void()>> m_waiting;
};

// Shows the organise page over a browser pane, under the tool identifier
// "OrganizeWindow". The page itself comes from the page maker the organise
// page installs; it is made once and moves into each later page.
class OrganizeWindow {
public:
    class PageMaker {
    public:
        virtual ~PageMaker() = default;
        virtual QWidget* makePage(OrganizeCenter& center) = 0;
    };

    static OrganizeWindow& shared();
    // Chooses the folder, titles the holder "Organize “<name>”" and shows the page.
    static void show(const QUrl& folder);
    static void setPageMaker(PageMaker* maker);

    void showWindow();
    void close();
    QMainWindow* window() const { return m_window.get(); }

private:
    OrganizeWindow();
    ~OrganizeWindow();
    std::unique_ptr<QMainWindow> m_window;
};

} // namespace kestrove
