#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <mutex>
#include <optional>

namespace kestrove {

class OperationRecord;

// What pictures say and show, kept by path and made valid by the file's
// modification time, in "PictureIndex.json" in the support folder, so that
// an unchanged picture is never read twice. Pictures inside an open vault
// are never read nor kept, and what was kept of a picture goes when the
// picture leaves its place (`forget`), also when it was deleted outside
// Kestrove: such entries are dropped as the file is read and at every
// `save`, and when a folder's watcher sees the picture go. Operations run one at a time
// (callers on any thread, usually workers: they may wait for a reading).
class PictureIndex {
public:
    struct Entry {
        double modified = 0; // seconds since 1970, as the caller gave it
        QString text;
        QStringList labels;
        bool operator==(const Entry&) const = default;
    };

    // The largest index file read; a larger one counts as unreadable.
    static constexpr int64_t fileLimit = 256LL * 1024 * 1024;
    // Unsaved new entries that make the store save itself.
    static constexpr int saveEvery = 25;

    static PictureIndex& shared();
    // An index kept at `file`, read on first use. A file that can't be read
    // counts as empty and is set aside before the first save replaces it.
    explicit PictureIndex(QByteArray file);
    // The support folder's "PictureIndex.json".
    static QByteArray defaultPath();
    const QByteArray& file() const { return m_file; }

    // The entry of the picture at `url` for its modification date: from the
    // store when it holds that exact time, else read now and stored (saved
    // after every 25 new entries). Never fails. A picture inside an open
    // vault gets an empty entry, and nothing is kept of it.
    Entry entryFor(const QUrl& url, Date modified);
    // Drops the entries of these files and of everything under these
    // folders, and saves at once when that dropped anything.
    void forget(const QList<QUrl>& urls);
    // The same on the pool of the index file's volume; returns at once.
    void forgetLater(const QList<QUrl>& urls);
    // The entry kept for the file, if any (whatever its date).
    std::optional<Entry> kept(const QUrl& url);
    // The places a finished operation took items away from: the sources of
    // moves and renames, and what went to the Trash.
    static QList<QUrl> leftBy(const OperationRecord& record);
    // Whether the path lies inside an open vault (a gocryptfs mount, or the
    // folder where vaults are opened).
    static bool insideVault(const QByteArray& path);
    // Drops the entries of pictures that are gone, then writes every entry
    // atomically; a failure to write is ignored.
    void save();

    // How a picture is read (text, labels); unset: the system's text reader, no labels.
    std::function<Entry(const QUrl& url)> reader;

    // The stored entries as JSON and back (none when any entry is malformed).
    static QByteArray encode(const QHash<QString, Entry>& entries);
    static std::optional<QHash<QString, Entry>> decode(const QByteArray& json);

private:
    void loadLocked();
    void saveLocked();
    // Drops the entries whose file is no longer there; true when any went.
    bool pruneLocked();

    QByteArray m_file;
    std::mutex m_lock;
    bool m_loaded = false;
    bool m_unreadable = false; // the file is there but could not be read
    QHash<QString, Entry> m_entries;
    int m_dirty = 0;
    // PDFs read in this run. A PDF that an earlier run kept without text
    // (when scanned pages weren't recognised) is read once more.
    QSet<QString> m_pdfsRead;
};

} // namespace kestrove
