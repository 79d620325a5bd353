#pragma once

#include "FileCore/FileItem.h"
#include "FileCore/Remote/RemoteFileSystem.h"
#include "platform/Date.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

// Server files edited with local applications: the file is downloaded to a
// private copy under "Kestrove/Remote Edits" in the caches folder and opened;
// every save of the copy is uploaded back, after asking when the server's
// file changed meanwhile. A session ends with `stop`, after a day without a
// change, or at quit. Main thread only.
class RemoteEditing : public QObject {
    Q_OBJECT
public:
    class Session {
    public:
        Session(QUrl remoteURL, QUrl local);
        QUrl remoteURL;
        QUrl local;
        std::optional<RemoteItem> baseline; // the server's file as last known to match the copy
        std::optional<Date> lastSeen;       // the copy's date as last looked at
        Date lastChange;                    // when the copy was last seen to change
        bool uploading = false;
        int uploads = 0;
        // The client saves go through (a server window's own); none: the
        // shared connection of the server.
        std::shared_ptr<RemoteFileSystem> client;
    };

    enum class ConflictAnswer : uint8_t { replace = 0, keepBoth = 1, dontUpload = 2 };

    // False: copies are never opened in an application.
    static inline bool opensAppsForTesting = true;
    // When set, the conflict question is not shown and this is the answer.
    static inline std::optional<ConflictAnswer> conflictAnswerForTesting;
    // Where sessions read the time.
    class Clock {
    public:
        virtual ~Clock() = default;
        virtual Date now() const;
    };
    // Reads the time from `clock` from now on (tests move it on); none: the system's.
    void setClock(std::shared_ptr<const Clock> clock);

    static RemoteEditing& shared();

    // Starts a session for a server file, or reopens an existing session's
    // copy; `opened` gets the copy's URL once it is there.
    void edit(const FileItem& item, std::function<void(const QUrl&)> opened = {});
    // Makes `copy`, a download of the server file that is already there,
    // a session of its own (see ServerPane::EditSessions::adopt); the copy
    // to open.
    // With `client`, the session's saves go through it.
    QUrl adopt(const QUrl& remoteURL, const QUrl& copy, const std::optional<RemoteItem>& baseline,
               const std::optional<Date>& seen, std::shared_ptr<RemoteFileSystem> client = {});
    bool isEditing(const QUrl& url) const { return m_sessions.contains(url); }
    // Ends the session of the URL and deletes its copy's folder (on a
    // worker) unless a copy of another session lies there; nothing when there
    // is none.
    void stop(const QUrl& url);
    // Ends every session, deleting the copies before it returns (quit).
    void stopAll();
    // The file's modification date; none when it can't be read. It looks at
    // the disk: not on the main thread.
    static std::optional<Date> modified(const QUrl& local);
    // One pass over every session (what the timer runs): the copies' dates
    // are read on a worker, and compared when they come. Nothing while the
    // pass before is still under way.
    void poll();
    bool isPolling() const { return m_polling; }

    // "notes.txt" → "notes (edited on this computer).txt".
    static QString keepBothName(const QString& name);
    // Whether the server's file changed against the baseline.
    static bool changed(const RemoteItem& current, const RemoteItem& baseline);

    const QHash<QUrl, std::shared_ptr<Session>>& sessions() const { return m_sessions; }
    bool hasTimer() const { return m_timer != nullptr; }
    static constexpr int pollInterval = 1500; // ms
    static constexpr double idleLimit = 86400;

private:
    RemoteEditing();
    void startTimer();
    // Uploads the session's copy when its date changed; ends an idle session.
    void compare(const std::shared_ptr<Session>& session, const std::optional<Date>& date);
    void upload(const std::shared_ptr<Session>& session);
    ConflictAnswer askConflict(const QString& name);
    Date now() const;

    std::shared_ptr<const Clock> m_clock = std::make_shared<const Clock>();
    QHash<QUrl, std::shared_ptr<Session>> m_sessions;
    QTimer* m_timer = nullptr;
    bool m_quitting = false;
    bool m_polling = false;
};

} // namespace kestrove
