#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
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
    // Each change is made in memory and written to the file; false when the
    // file could not be written.
    bool pin(const QList<QUrl>& items);
    bool unpin(const QList<QUrl>& items);
    // Moves the pin of `from` (when it has one) to `to`, which ends up last.
    bool renamed(const QUrl& from, const QUrl& to);

    // The key of a folder: its standardised path, without a trailing slash.
    static QString folderKey(const QUrl& folder);

private:
    enum class Edit { add, remove };
    bool change(const QList<QUrl>& items, Edit edit);

    QUrl m_file;
    mutable std::mutex m_lock; // guards m_byFolder
    std::mutex m_writeLock;    // keeps file writes in the order of the changes
    QHash<QString, QStringList> m_byFolder;
    bool m_damaged = false; // under m_writeLock: the file holds what could not be read
};

} // namespace kestrove
