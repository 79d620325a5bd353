#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace kestrove {

// Tells its owner which of a set of watched folders had a change among its
// direct entries (created, removed, renamed, modified, attributes changed) or
// to itself. One inotify watch per folder; events are coalesced over
// `latency` seconds (the first change after a quiet spell is reported at
// once) and reported on the watcher's own worker thread "kestrove.watcher",
// never on the main thread. A dropped-events overflow, or a watched folder
// that is moved, deleted or unmounted, reports every watched folder.
//
// Folder paths are the real paths (links and dot components resolved, no
// trailing "/") as lossless-decoded text (see FileName).
class FolderWatcher {
public:
    using Handler = std::function<void(const QSet<QString>& changed)>;

    // Watches nothing yet. The handler may be called from any thread and may
    // call watch() or stop() on this watcher.
    FolderWatcher(double latency, Handler handler);
    // Ends the watching first; no report follows.
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Makes the folders of these URLs the watched set; the watching restarts
    // only when the set changed. An empty list watches nothing. A folder that
    // doesn't exist yet is watched under its given path and reported when it
    // appears. Any thread.
    void watch(const QList<QUrl>& urls);
    // Ends the watching; the watched set is kept. Any thread.
    void stop();

    QSet<QString> folders() const;
    double latency() const;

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

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace kestrove
