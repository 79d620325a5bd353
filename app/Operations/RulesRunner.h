#pragma once

#include "FileCore/FileItem.h"
#include "FileOps/OperationRecord.h"
#include "FileOps/Rules/FolderRule.h"
#include "platform/SerialQueue.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace kestrove {

class FolderWatcher;

// Keeps the folder rules and their file, watches the folders of the enabled rules and
// hands each new, settled plain file to the first rule that matches it (one
// unchanged for its quiet time, SettledFiles, that no other program holds
// open and whose size and dates held still between two readings a moment
// apart). A folder with files still within their quiet time is scanned again
// once the first of them would be settled. The
// file work runs on one serial worker, so scans never overlap and the main
// thread never waits for the disk; the changes come back to the main thread
// as records for undo, log entries and notifications. The rules file is read
// once and written after every change on a serial worker of its own, so a
// slow or hung home folder never holds the window up; the rules, the log and
// `lastNotified` are kept in memory and read on the main thread.
class RulesRunner : public QObject {
    Q_OBJECT
public:
    struct LogEntry {
        QUuid id;
        QDateTime date;
        QString rule; // the rule's name
        QString file; // the file's name before the rule acted
        OperationRecordPtr record;
        QUuid ruleID{};
    };
    static constexpr qsizetype logLimit = 500;
    static inline const QString deleteAfterPathsKey = QStringLiteral("DeleteAfterPaths");

    // How long a scan waits between the two readings of the files its rules
    // match, unless its options say otherwise.
    static constexpr unsigned long settleMs = 1000;
    // What tests change in a runner of their own.
    struct Options {
        // Runs on the worker between a scan's two readings, in place of
        // waiting `settleMs`.
        std::function<void()> settleWait{};
        // Whether arrivals in the rules' folders start scans. Off, only
        // `scan` starts them (a test that owns every scan of its folder).
        bool watchFolders = true;
        // Arranges the scan of a folder again `ms` from now (on the main
        // thread), in place of a timer.
        std::function<void(int ms, std::function<void()> rescan)> rescanAfter{};
    };

    static RulesRunner& shared();
    // A runner of the rules file at `file` (tests use their own).
    explicit RulesRunner(QByteArray file, QObject* parent = nullptr);
    RulesRunner(QByteArray file, Options options, QObject* parent = nullptr);
    ~RulesRunner() override;

    // The rules last read from the file or given to `setRules`: none until
    // they are loaded, and none when the file is missing, unreadable or not rules.
    const QList<Rule>& rules() const { return m_rules; }
    // Whether `rules` holds the file's rules (or ones given since).
    bool isLoaded() const { return m_loaded; }
    // Reads the rules file on the worker, once; `loaded` tells when it is done.
    void load();
    // Takes the rules at once and writes the file atomically in the
    // background (a failure is ignored), in the order given, then starts again.
    void setRules(const QList<Rule>& rules);
    // Watches the folders of the enabled rules (once they are loaded); what
    // is in them now is left alone until it changes.
    void start();
    // Waits until every write of the rules file asked for is done (at quit).
    void waitForWrites();
    // Applies the folder's enabled rules (or only `only`) to its settled
    // plain files; with `force`, also to those already seen unchanged.
    // `done` runs on the main thread once the changes are recorded.
    void scan(const QUrl& folder, bool force, const std::optional<Rule>& only = std::nullopt,
              std::function<void()> done = {});
    // Applies the rule to the settled plain files of its folder, those
    // already seen unchanged too. Its folder is found in the run's own work
    // (a folder of a user there is none of is no folder: nothing is done);
    // `done` runs on the main thread once the changes are recorded.
    void run(const Rule& rule, std::function<void()> done = {});
    // The names of the plain files of the rule's folder that it matches now.
    // Reads the disk: call it off the main thread.
    static QStringList dryRun(const Rule& rule);
    // The download sources of a file (the origin attributes browsers write).
    static QStringList whereFrom(const QUrl& url);

    const QList<LogEntry>& log() const { return m_log; }
    // Why the rule's last run on a file failed ("“a.heic”: Couldn't convert
    // to jpeg."), or none when it did what it says (or hasn't run yet).
    std::optional<QString> problem(const QUuid& rule) const;
    const std::optional<QUrl>& lastNotified() const { return m_lastNotified; }
    // The watched folders (empty while nothing is watched, and always
    // without `Options::watchFolders`).
    QSet<QString> watchedFolders() const;
    // The path of the rules file.
    const QByteArray& file() const { return m_file; }

    // Runs when every queued piece of work is done (tests).
    void whenIdle(std::function<void()> done);

Q_SIGNALS:
    // The rules are loaded: `rules` holds them from now on.
    void loaded();
    // A run of a rule was added to the log.
    void logChanged();

private:
    struct Applied {
        QString rule;
        QUuid ruleID;
        QString file;
        OperationRecordPtr record;
        QUrl result;
        bool notify = false;
        bool deleteAfter = false;
    };
    struct Shared;

    // Runs after the work queued before it, on `pool`.
    void enqueue(QThreadPool* pool, std::function<void()> work);
    // Runs `work` once the rules are loaded (at once when they are).
    void whenLoaded(std::function<void()> work);
    void takeLoaded(const QList<Rule>& rules);
    void markLoaded();
    static void markProcessed(Shared& shared, const QList<QUrl>& folders);
    // A run's progress row and its Stop: the row is asked for from the
    // worker once a rule has files to act on.
    struct RunJob;
    struct Scanned {
        QList<Applied> applied;
        // Seconds until the first file still within its quiet time is settled.
        std::optional<double> settleIn;
    };
    static Scanned scanOn(Shared& shared, const QUrl& folder, bool force, const QList<Rule>& candidates,
                          const std::function<void()>& settleWait, const std::shared_ptr<RunJob>& job);
    void deliver(const QUrl& folder, const QList<Applied>& applied);
    // Queues a scan, on `pool`, of the folder `folderOf` finds there (none: nothing is done).
    void queueScan(QThreadPool* pool, std::function<std::optional<QUrl>()> folderOf, bool force,
                   const QList<Rule>& candidates, std::function<void()> done);
    void rescanLater(const QUrl& folder, double seconds);
    // The watcher of the rules' folders, made when there is none.
    std::shared_ptr<FolderWatcher> watcher();
    void changed(const QSet<QString>& folders);

    QByteArray m_file;
    Options m_options;
    std::shared_ptr<FolderWatcher> m_watcher; // the queue's jobs use it while it is kept
    std::shared_ptr<Shared> m_shared;
    // The runs, one at a time in the order asked, each on the pool of the
    // volume of the folder it reads.
    std::unique_ptr<SerialQueue> m_queue = std::make_unique<SerialQueue>();
    // The reading and the writes of the rules file, in order, on its volume's pool.
    std::unique_ptr<SerialQueue> m_fileQueue = std::make_unique<SerialQueue>();
    QList<Rule> m_rules;
    bool m_loaded = false;
    bool m_loading = false;
    QList<std::function<void()>> m_whenLoaded;
    QList<LogEntry> m_log;
    QHash<QUuid, QString> m_problems;
    std::optional<QUrl> m_lastNotified;
    // The folders with a later scan arranged, and when it comes (main thread).
    QHash<QUrl, QDateTime> m_rescans;
};

} // namespace kestrove
