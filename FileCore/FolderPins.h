#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kestrove {

// The names pinned to the top of their folder, per folder, in pin order,
// mirrored in Pins.json of the support folder. Safe to use from any thread:
// the map is guarded by a lock; file writes keep the order of the changes.
// Folder keys are standardised folder paths, names are last path components
// (both decoded without loss, see FileName), compared exactly.
class FolderPins {
public:
    // With no file, "Pins.json" in the support folder. Loads the map once:
    // an unreadable file gives an empty map, a bad folder entry or name drops
    // only itself. Such a file is set aside ("Pins.json.corrupt-<date>")
    // before the first change replaces it.
    explicit FolderPins(std::optional<QUrl> file = std::nullopt);
    FolderPins(const FolderPins&) = delete;
    FolderPins& operator=(const FolderPins&) = delete;

    static FolderPins& shared();

    const QUrl& file() const { return m_file; }

    // The names pinned in a folder, in pin order; empty when none.
    QStringList namesIn(const QUrl& folder) const;
    bool isPinned(const QUrl& item) const;
    // Each change is made in memory at once and the file written on its
    // volume's pool, each write with the pins as they are by then, so no
    // older pins are written after newer. A write that fails leaves the pins
    // in memory. The object must outlive these writes (the shared one does).
    // renamedSoon moves the pin of `from` (when it has one) to `to`, which
    // ends up last.
    void pinSoon(const QList<QUrl>& items);
    void unpinSoon(const QList<QUrl>& items);
    void renamedSoon(const QUrl& from, const QUrl& to);
    // Waits up to `msecs` for the writes asked for so far (quit, tests);
    // false when some are still to be done.
    bool waitForWrites(int msecs);

    // The key of a folder: its standardised path, without a trailing slash.
    static QString folderKey(const QUrl& folder);

private:
    enum class Edit { add, remove };
    void changeInMemory(const QList<QUrl>& items, Edit edit);
    // Writes the pins as they are now; under m_writeLock.
    bool writeLocked();
    void writeSoon();

    QUrl m_file;
    mutable std::mutex m_lock; // guards m_byFolder
    std::mutex m_writeLock;    // keeps file writes in the order of the changes
    QHash<QString, QStringList> m_byFolder;
    bool m_damaged = false; // under m_writeLock: the file holds what could not be read
    std::mutex m_waitLock;
    std::condition_variable m_written;
    int m_writesToCome = 0; // under m_waitLock
};

} // namespace kestrove
