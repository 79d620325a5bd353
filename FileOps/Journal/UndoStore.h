#pragma once

#include "FileOps/OperationRecord.h"
#include "platform/Date.h"
#include "platform/SerialQueue.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <QUuid>
#include <atomic>
#include <functional>
#include <memory>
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
// file. All calls on the main thread except `read`; the writes of the file
// run one after another on a thread of the store's own, so the main thread
// never waits for the disk (the destructor waits for them).
class UndoStore {
public:
    static constexpr int limit = 20;
    static constexpr double maxAge = 86400; // seconds
    static constexpr int64_t fileLimit = 16 * 1024 * 1024;

    // Without `file`: UndoHistory.json in the support folder. Reads nothing.
    explicit UndoStore(bool enabled = true, const std::optional<QUrl>& file = std::nullopt);
    ~UndoStore();
    UndoStore(const UndoStore&) = delete;
    UndoStore& operator=(const UndoStore&) = delete;

    bool enabled() const { return m_enabled; }
    const QUrl& file() const { return m_file; }
    // The kept records in push order, oldest first.
    const QList<OperationRecordPtr>& stack() const { return m_stack; }

    // What the file holds: the records that can be read, and whether
    // anything could not be read. Any thread; touches only the file.
    struct Stored {
        QList<OperationRecordPtr> records;
        bool unreadable = false;
    };
    static Stored read(const QUrl& file);
    // Reads the file on the store's own thread, in order with its writes,
    // and hands what it found to `done` on the thread of `context` (not when
    // the context went). Until `adopt` takes it, nothing is written, so a
    // record pushed meanwhile never replaces the stored ones on disk.
    void readInBackground(QObject* context, std::function<void(const Stored&)> done);
    // Takes what `read` found: the stored records come before those pushed
    // since, the whole is trimmed and written back. Returns the stored
    // records that were kept, oldest first.
    QList<OperationRecordPtr> adopt(const Stored& stored);
    // Waits until every write asked for so far is done.
    void flush();
    // Appends, trims and saves. `written`, when given, runs on the writer's
    // thread once the file was written (or the write failed).
    void push(const OperationRecordPtr& record, std::function<void()> written = {});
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
    // The file on disk holds something that could not be read; the writer
    // sets it aside before it writes, and clears this once it did.
    std::shared_ptr<std::atomic<bool>> m_unreadable = std::make_shared<std::atomic<bool>>(false);
    // A background read is under way: writes wait for `adopt`, and so do
    // the steps that follow them.
    bool m_reading = false;
    QList<std::function<void()>> m_afterWrite;
    // The pool of the volume that holds the file.
    QThreadPool* pool() const;
    // Reads and writes of the file, in order.
    SerialQueue m_writer;
};

} // namespace kestrove
