#pragma once

#include "Design/Theme.h"
#include "FileCore/FileItem.h"
#include "platform/SerialQueue.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace kestrove {

// A look into folders in the background, so that a folder can be shown by
// what it holds without being opened: how many items it shows, up to four
// samples (pictures first) and the mix of kinds in it. Results are kept per
// folder path with the folder's modification date at the time of the
// request, and count as current only while that date is unchanged. Each
// finished peek is announced with `peeked`, with the folder's key. Server folders are never peeked.
//
// Folders are listed on the pool of their volume, at most
// `concurrentPeeks` at a time on each; everything else
// (requests, answers, the cache) belongs to the main thread.
class FolderPeek : public QObject {
    Q_OBJECT
public:
    static constexpr int concurrentPeeks = 2;
    static constexpr int sampleLimit = 4;
    // Kinds are counted over this many visible items at most.
    static constexpr int mixLimit = 5000;
    // Past this many folders the cache starts again empty.
    static constexpr int cacheLimit = 3000;

    struct Info {
        // Visible items at the time of the peek; never capped.
        qint64 count = 0;
        // Pictures (newest first), then the others in natural name order.
        QList<FileItem> samples;
        // Each kind among the first `mixLimit` visible items with its count,
        // largest first (equal counts in the categories' order).
        QList<std::pair<Theme::Category, int>> mix;

        // The samples that get a content thumbnail, in their order.
        QList<FileItem> pictures() const;
        bool operator==(const Info&) const = default;
    };

    static FolderPeek& shared();
    FolderPeek();
    ~FolderPeek() override;

    // The key of a folder: its path (lossless text, no trailing "/").
    static QString key(const FileItem& folder);

    // Starts a peek of the folder unless it is a server folder, its result is
    // current, or a peek of it is under way. `showHidden`: whether hidden
    // items count. Returns at once.
    void request(const FileItem& folder, bool showHidden);
    // The folder's result when it is current; never starts a peek.
    std::optional<Info> info(const FileItem& folder) const;

    bool isPending(const FileItem& folder) const { return m_pending.contains(key(folder)); }
    qsizetype cachedCount() const { return m_cache.size(); }
    // How many folders were listed since this object was made (tests).
    int peeksStarted() const { return m_started; }

    // The parts of a peek, as plain rules on a listing.
    // The items that count: all with `showHidden`, else those not hidden
    // (a leading "." or the hidden flag); listing order kept.
    static QList<FileItem> visibleItems(const QList<FileItem>& listed, bool showHidden);
    static QList<FileItem> samples(const QList<FileItem>& visible);
    static QList<std::pair<Theme::Category, int>> mix(const QList<FileItem>& visible);
    // The whole result for a listing.
    static Info summarize(const QList<FileItem>& listed, bool showHidden);

Q_SIGNALS:
    // A peek into the folder with this key finished.
    void peeked(const QString& key);

private:
    struct Entry {
        Date stamp;
        Info info;
    };
    void finish(const QString& key, Date stamp, Info info);

    QHash<QString, Entry> m_cache;
    QSet<QString> m_pending;
    VolumeQueues m_queues{concurrentPeeks};
    int m_started = 0;
};

} // namespace kestrove
