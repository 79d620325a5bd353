#pragma once

#include "FileOps/OperationRecord.h"
#include "FileOps/TransferError.h"
#include "platform/Date.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>

namespace kestrove {

class TrashCan;

// The answers to a name conflict.
enum class ConflictChoice : uint8_t { replace = 0, keepBoth = 1, skip = 2, merge = 3, stop = 4 };

struct ConflictAnswer {
    ConflictChoice choice = ConflictChoice::skip;
    bool applyToAll = false;
    bool operator==(const ConflictAnswer&) const = default;
};

// What the conflict callback is asked when a name is already taken.
struct Conflict {
    QUrl source;                 // the item being transferred (standardized)
    QUrl existing;               // the item of the same name already in the destination
    bool sourceIsFolder = false; // a real folder (a link to one is not)
    bool existingIsFolder = false;
    std::optional<Date> sourceModified; // whole seconds, from the item itself
    std::optional<Date> existingModified;
    // Bytes: a file's size, a folder's total; none when unreadable. Given
    // only when the callback is asked (a remembered answer needs no walk).
    std::optional<int64_t> sourceSize;
    std::optional<int64_t> existingSize;
    bool operator==(const Conflict&) const = default;
};

struct TransferProgress {
    int64_t totalBytes = 0;
    int64_t doneBytes = 0;
    int64_t totalItems = 0;
    int64_t doneItems = 0;
    QString currentName;

    // doneBytes / totalBytes when there are bytes, else doneItems /
    // totalItems, else 0; never more than 1.
    double fraction() const;
    bool operator==(const TransferProgress&) const = default;
};

// Copies or moves local files and folders into one destination folder and
// returns the record of what it did. One engine per job; `run` executes on the
// calling (worker) thread, which also receives both callbacks; `cancel`,
// `pause` and `resume` may come from any thread.
//
// Nothing is overwritten silently: copies are made under a hidden partial
// name (TemporaryNames::partialPrefix + UUID) and renamed exclusively into
// place. An existing item is replaced only on the caller's answer, and only
// once its replacement is complete and on disk: then it goes to the Trash and
// the copy takes its name (a failed copy leaves it where it was). A move
// across volumes removes its sources only after the copies were flushed to
// disk (once per batch). Progress is reported about ten times a second at
// most; a pause holds between the chunks of a large file. A journal entry
// protects each run against crashes.
class TransferEngine {
public:
    enum class Mode : uint8_t { copy = 0, move = 1 };

    using ConflictHandler = std::function<ConflictAnswer(const Conflict&)>;
    using ProgressHandler = std::function<void(const TransferProgress&)>;

    // `verify`: true verifies every copy by reading it back, false never,
    // none decides per run from the destination's volume.
    explicit TransferEngine(const TrashCan& trash, std::optional<bool> verify = std::nullopt);
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    std::optional<bool> verify() const { return m_verify; }
    void setVerify(std::optional<bool> verify) { m_verify = verify; }
    bool journal() const { return m_journal; }
    void setJournal(bool journal) { m_journal = journal; }

    // Throws TransferError (refused, intoItself) before anything is done. A
    // folder being merged that can't be listed fails as an item of the record
    // (what moved before stays recorded). A stop is no error: the record comes
    // back with `wasCancelled` set.
    OperationRecordPtr run(Mode mode, const QList<QUrl>& sources, const QUrl& into,
                           const ConflictHandler& conflicts, const ProgressHandler& progress = {});

    void cancel();
    void pause();
    void resume();
    bool isCancelled() const;
    // Whether the run waits at a pause now: nothing more is copied until resume.
    bool isHeld() const;

    // Small file-system tests the engine decides by; public for its callers.
    // A directory itself (a symbolic link to a folder is not).
    static bool isRealFolder(const QUrl& url);
    // Size and item count of an item tree (a folder counts as one item).
    struct Measure {
        int64_t bytes = 0;
        int64_t items = 0;
        bool operator==(const Measure&) const = default;
    };
    static Measure measure(const QUrl& url);
    // Whether copies into the folder are read back (network, removable or
    // external volumes).
    static bool shouldVerify(const QUrl& folder);
    // Whether the item and the folder lie on one file system.
    static bool sameVolume(const QUrl& source, const QUrl& folder);

    class Private;

private:
    friend class Private;
    bool pauseCheck(); // false when cancelled

    mutable std::mutex m_lock;
    bool m_cancelled = false;
    bool m_paused = false;
    bool m_held = false;
    std::counting_semaphore<> m_resumeSignal{0};
    std::unique_ptr<TrashCan> m_trashCan;
    std::optional<bool> m_verify;
    bool m_journal = true;
    bool m_verifyThisRun = false;
};

using TransferEnginePtr = std::shared_ptr<TransferEngine>;

} // namespace kestrove
