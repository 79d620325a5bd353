#pragma once

#include "FileOps/OperationRecord.h"
#include "platform/Date.h"

#include <QList>
#include <QUrl>
#include <QUuid>
#include <optional>

namespace kestrove {

// The most recent undoable operations on disk, so that Undo still works after
// the application is quit and started again: at most `limit` records, none
// older than `maxAge`. The file is one compact JSON array of records, oldest
// first. It is read only as a regular file of at most `fileLimit` bytes. A
// record that can't be read is skipped; a file that can't be read counts as
// an empty history. Whatever could not be read is set aside
// (`<file>.corrupt-<date>`) before the file is written again. Failed writes
// are ignored. A disabled store (scripted runs) never reads or writes its
// file. All calls on the main thread.
class UndoStore {
public:
    static constexpr int limit = 20;
    static constexpr double maxAge = 86400; // seconds
    static constexpr int64_t fileLimit = 16 * 1024 * 1024;

    // Without `file`: UndoHistory.json in the support folder. Reads nothing.
    explicit UndoStore(bool enabled = true, const std::optional<QUrl>& file = std::nullopt);

    bool enabled() const { return m_enabled; }
    const QUrl& file() const { return m_file; }
    // The kept records in push order, oldest first.
    const QList<OperationRecordPtr>& stack() const { return m_stack; }

    // The stored records that can be read, trimmed; the trimmed list is
    // written back. Empty (and nothing changed) when disabled, missing or
    // unreadable as a whole.
    QList<OperationRecordPtr> load();
    // Appends, trims and saves.
    void push(const OperationRecordPtr& record);
    // Removes every record with this id; saves only when one was removed.
    void remove(const QUuid& id);

    // Keeps the records younger than `maxAge` at `now` (a future date stays),
    // then the last `limit` of those, in order.
    static QList<OperationRecordPtr> trimmed(const QList<OperationRecordPtr>& records, Date now);

    // The default history file.
    static QUrl defaultFile();

private:
    void save();

    const bool m_enabled;
    const QUrl m_file;
    QList<OperationRecordPtr> m_stack;
    // The file on disk holds something that could not be read.
    bool m_unreadable = false;
};

} // namespace kestrove
