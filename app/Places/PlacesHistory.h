#pragma once

#include "FileCore/PlacesLog.h"
#include "FileOps/OperationRecord.h"
#include "platform/SerialQueue.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <functional>

namespace kestrove {

// The application's one places history: it notes every local folder a pane
// shows, every file opened from the application and every file a recorded
// operation changed, and writes the log to "Places/places.json" in the
// support folder 1.5 s after the last change and at quit. The file is read
// and written on a worker; until it has been read, notes wait in memory and
// nothing is written. Main thread only.
class PlacesHistory : public QObject {
    Q_OBJECT
public:
    static PlacesHistory& shared();
    // `file` empty: the default history file. `persists` unset: false under
    // "--snapshot" or "--demo", true otherwise.
    explicit PlacesHistory(QByteArray file = {}, std::optional<bool> persists = std::nullopt,
                           QObject* parent = nullptr);
    ~PlacesHistory() override;

    static QByteArray defaultFile();
    static inline const QString movedToTrash = QStringLiteral("Moved to Trash");
    // The detail noted for a change of this kind ("Copied", "Moved to Trash" …).
    static QString detail(OperationRecord::Kind kind);
    // Whether a path may be noted: not inside a Trash, and not inside the
    // private home of a self-check run other than this process's own.
    static bool isNoted(const QByteArray& path);

    // Reads the file (when persisting) and starts listening to pane
    // navigation and recorded operations. A second call does nothing.
    void start();
    bool isLoaded() const { return m_loaded; }
    // Started, and the file not read yet.
    bool isLoading() const { return m_started && !m_loaded; }
    bool persists() const { return m_persists; }
    const QByteArray& file() const { return m_file; }

    const PlacesLog& log() const { return m_log; }
    void setLog(PlacesLog log);
    void forget(const QString& path);
    void clear();

    void noteVisit(const QUrl& folder);
    void noteOpened(const QList<QUrl>& urls);
    void noteChanges(const OperationRecord& record);

    // A write 1.5 s from now, replacing any scheduled one.
    void scheduleSave();
    // Writes now (on the worker) and then calls `onSaved`.
    void saveNow();
    // Waits for writes already started (quit, tests).
    void waitForWrites();

    // The time of a note; the clock by default.
    std::function<Date()> clock;
    // After each save, also a failed one (the widget-feed refresher).
    std::function<void()> onSaved;

Q_SIGNALS:
    void changed();
    void loaded();
    void saved(bool ok);

private:
    void note(PlaceEvent::Kind kind, const QUrl& url, const QString& detail, Date at);
    void received(PlacesLog stored);
    Date now() const;

    QByteArray m_file;
    bool m_persists = true;
    bool m_started = false;
    bool m_loaded = false;
    bool m_saveWanted = false;
    PlacesLog m_log;
    QTimer m_saveTimer;
    SerialQueue m_writer; // on the file's volume; writes land in order
    QList<quint64> m_observers;
};

} // namespace kestrove
