#pragma once

#include "FileCore/Library/LibraryIndex.h"
#include "FileCore/Library/PictureWords.h"
#include "platform/Date.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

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

    // Seams for tests: the clock, the scan's file limit and the picture store.
    std::function<Date()> now = [] { return Date::now(); };
    qsizetype scanLimit = 200000;
    PictureIndex* pictureIndex = nullptr; // unset: PictureIndex::shared()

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
};

} // namespace kestrove
