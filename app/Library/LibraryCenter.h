#pragma once

#include "FileCore/Library/LibraryIndex.h"
#include "FileCore/Library/LibraryScanner.h"
#include "FileCore/Library/PictureWords.h"
#include "platform/Date.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

class CancelFlag;
class PictureIndex;

// The one owner of the catalogue of the user's files: the folders it
// catalogues, the current index, the scan that rebuilds it and the words read
// in its pictures. Main thread only; the scan and the picture reading run on
// workers and hand their results back while they are still current.
class LibraryCenter : public QObject {
    Q_OBJECT
public:
    // The folders catalogued.
    struct Places {
        QStringList roots; // scanned, in order
        QString downloads;
        QStringList loose; // folders whose own files of every kind are kept
        bool operator==(const Places&) const = default;

        // Desktop, Documents, Downloads, Pictures, Movies and Music of the user.
        static Places home();
        // The same six names under a folder.
        static Places under(const QUrl& folder);
    };

    static LibraryCenter& shared();
    explicit LibraryCenter(Places places = Places::home(), QObject* parent = nullptr);
    ~LibraryCenter() override;

    // Published state; `changed` follows every change.
    std::shared_ptr<const LibraryIndex> index() const { return m_index; }
    bool loading() const { return m_loading; }
    qsizetype listed() const { return m_listed; }
    std::optional<Date> loadedAt() const { return m_loadedAt; }
    const QStringList& unreadable() const { return m_unreadable; }
    bool truncated() const { return m_truncated; }
    bool seeing() const { return m_seeing; }
    qsizetype seenCount() const { return m_seenCount; }

    const QHash<QString, PictureWords::Seen>& seen() const { return m_seen; }
    const Places& places() const { return m_places; }

    // Switches to other places and forgets the old ones (scans nothing).
    void use(const Places& places);
    // Scans unless a scan runs or the last one is under 300 s old.
    void rescanIfNeeded();
    // Starts a scan unless one runs.
    void rescan();
    // Cancels the running scan; the index stays.
    void stop();
    // Starts reading the catalogue's unread pictures unless that runs.
    void lookAtPictures();
    // Merges a batch of picture readings into `seen`.
    void take(const QHash<QString, PictureWords::Seen>& batch);

    // The names of the scanned folders as one phrase ("Desktop, Documents and Music").
    QString coverage() const;
    // A path with the home folder written as "~".
    static QString shown(const QString& path);

    // The most pictures one reading takes, the largest it reads, and how
    // many readings are published at once.
    static constexpr qsizetype picturesPerLook = 3000;
    static constexpr int64_t largestPicture = 59999999;
    static constexpr qsizetype pictureBatch = 16;
    // A scan older than this is redone when the page asks.
    static constexpr double freshFor = 300;

    // Runs `work` on `pool` (the CPU pool for work in memory, a volume's pool
    // for a short reading) at `priority`; `onVolume` runs a long walk or
    // reading in the Library's queue of the volume that holds `path`, two at
    // a time there, so the volume's other work (its listings) goes on beside
    // them (main thread only); `onMain` runs a step on the main thread's
    // next turn. The Library's background work goes through these.
    static void background(QThreadPool* pool, QThread::Priority priority, std::function<void()> work);
    static void onVolume(const QByteArray& path, QThread::Priority priority, std::function<void()> work);
    static void onMain(std::function<void()> step);

    // Seams for tests: the clock, the scan's file limit and the picture store.
    std::function<Date()> now = [] { return Date::now(); };
    qsizetype scanLimit = 200000;
    std::shared_ptr<PictureIndex> pictureIndex; // unset: PictureIndex::shared()
    // How the places are walked on the scan's worker (unset: LibraryScanner).
    using Walk = std::function<LibraryScanner::Result(const Places& places, qsizetype limit,
                                                      const std::function<bool()>& isCancelled,
                                                      const std::function<void(qsizetype)>& progress)>;
    Walk walk;

Q_SIGNALS:
    void changed();
    // The index was replaced (by a scan's hand-over or by `use`).
    void indexReplaced();
    void seenCountChanged();

private:
    Places m_places;
    std::shared_ptr<const LibraryIndex> m_index;
    bool m_loading = false;
    qsizetype m_listed = 0;
    std::optional<Date> m_loadedAt;
    QStringList m_unreadable;
    bool m_truncated = false;
    bool m_seeing = false;
    qsizetype m_seenCount = 0;
    QHash<QString, PictureWords::Seen> m_seen;

    // The running scan: its number and its stop request.
    struct Work {
        quint64 generation = 0;
        std::shared_ptr<CancelFlag> cancel;
    };
    std::optional<Work> m_work;
    quint64 m_generation = 0;
    std::shared_ptr<CancelFlag> m_sight; // the last picture reading's stop request

    void setSeenCount(qsizetype count);
};

} // namespace kestrove
