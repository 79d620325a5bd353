#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace kestrove {

// Tells its owner which of a set of watched folders had a change among its
// direct entries (created, removed, renamed, modified, attributes changed) or
// to itself, and, to an owner that asks for them, the names of those
// entries. One inotify watch per folder; every watcher of the process shares
// one inotify instance and one worker thread, "kestrove.watcher", on which
// reports are made (never on the main thread). Events are coalesced
// over `latency` seconds per watcher (the first change after a quiet spell is
// reported at once). A dropped-events overflow, or a watched folder that is
// moved, deleted or unmounted, reports every watched folder (as a rescan: its
// entries are to be read again as a whole). A folder that
// can't be watched (the system's watch limit, no permission) is reported as
// a failure, so its pane can say that it won't follow changes.
//
// Folder paths are the real paths (links and dot components resolved, no
// trailing "/") as lossless-decoded text (see FileName).
class FolderWatcher {
public:
    using Handler = std::function<void(const QSet<QString>& changed)>;

    // What changed in one watched folder since the last report: the names of
    // its direct entries that were created, removed, renamed (both names),
    // written or had their attributes changed, as the bytes the file system
    // holds; or `rescan` when the names don't tell it (the event queue
    // overflowed, the folder itself was moved, deleted, replaced or changed
    // its own attributes), which leaves `names` empty.
    struct Change {
        QSet<QByteArray> names;
        bool rescan = false;
        bool operator==(const Change&) const = default;
        // Adds a later change to this one.
        void merge(const Change& later);
    };
    // The changed folders, by path as in folders(), each with its change.
    using Changes = QHash<QString, Change>;
    using ChangesHandler = std::function<void(const Changes& changes)>;

    // A watched folder whose changes can't be followed, with the error number
    // (ENOSPC: the system's limit of watches or instances; EACCES …).
    struct Failure {
        QString folder;
        int code = 0;
        QString description() const;
        bool operator==(const Failure&) const = default;
    };
    using FailureHandler = std::function<void(const QList<Failure>& failures)>;

    // Watches nothing yet. The handlers may be called from any thread and may
    // call watch() or stop() on this watcher. `onFailure` gets the folders
    // that could not be watched, as they fail.
    FolderWatcher(double latency, Handler handler, FailureHandler onFailure = {});
    // The same, reporting the changed names of each folder.
    FolderWatcher(double latency, ChangesHandler handler, FailureHandler onFailure = {});
    // Ends the watching first; no report follows.
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Makes the folders of these URLs the watched set; the watching restarts
    // only when the set changed. An empty list watches nothing. A folder that
    // doesn't exist yet is watched under its given path and reported when it
    // appears. Any thread; resolving and opening the folders may wait on a
    // slow file system, but never while a lock other watchers need is held.
    // `stillWanted`, when given, is asked under the watcher's lock just before
    // the new set is taken: a caller whose later call overtook this one
    // answers false, and the set stays as the later call made it.
    void watch(const QList<QUrl>& urls, const std::function<bool()>& stillWanted = {});
    // The same without waiting: the folders are resolved and opened on a
    // worker of their volume's pool, so a hung mount holds back neither the
    // caller nor other volumes. The latest request (this or watch()) wins over
    // one still resolving; a request still pending when the watcher is
    // stopped or destroyed is dropped. `taken`, when given, is called on the
    // worker once the set is taken (not for a request that was dropped),
    // so that what the caller reads of the folders misses no change. Any
    // thread.
    void watchInBackground(const QList<QUrl>& urls, std::function<void()> taken = {});
    // Ends the watching; the watched set is kept (a request still resolving
    // in the background is dropped). Any thread.
    void stop();

    QSet<QString> folders() const;
    // Whether changes are reported now: false before the first watch, for an
    // empty set and once stopped (no report follows then).
    bool isWatching() const;
    double latency() const;
    // The watched folders that can't be watched now; empty while all are.
    QList<Failure> failures() const;

    // One event as the watcher sees it: the path concerned (a folder's entry
    // or the folder itself), or `rescan` for an overflow or a watched folder
    // that moved, went or was unmounted.
    struct Event {
        QByteArray path;
        bool rescan = false;
    };
    // The watched folders that a batch of events concerns: every folder for a
    // rescan; else the event path's parent when watched, and the path itself
    // when watched.
    static QSet<QString> changedFolders(const QList<Event>& events, const QSet<QString>& folders);
    // The same with each folder's change: an event path's last component is a
    // changed name of its watched parent; a path that is a watched folder
    // itself (it appeared, went, was replaced or changed) rescans that folder.
    static Changes changes(const QList<Event>& events, const QSet<QString>& folders);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace kestrove
