#pragma once

#include "FileOps/FailureCause.h"
#include "platform/Date.h"

#include <QByteArray>
#include <QHash>
#include <QHashFunctions>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrove {

// The undoable account of one file operation: the changes made, step by step
// in the order made, and the items that failed with the reason for each.
//
// A record is a shared object: the worker that fills it and the main thread
// that shows it hold the same instance (`std::shared_ptr<OperationRecord>`).
// Steps and failures are guarded by the record's own lock; `wasCancelled` is
// set by the worker before it hands the record over.
class OperationRecord {
public:
    enum class Kind : uint8_t {
        copy = 0,
        move = 1,
        trash = 2,
        rename = 3,
        newFolder = 4,
        duplicate = 5,
        makeAlias = 6,
        tag = 7,
        batchRename = 8,
        organize = 9,
        other = 10,
    };
    // Raw values ("copy", "newFolder" …); unknown or wrongly cased text gives none.
    static QString toString(Kind kind);
    static std::optional<Kind> kindFromString(const QString& raw);
    // The verb of the Undo menu item ("Copy", "Move to Trash" …).
    static QString titleVerb(Kind kind);

    // One change. Every case carries file URLs; `first` and `second` hold
    // them in the order of the case's payload (use the named accessors).
    struct Step {
        enum class Case : uint8_t {
            created = 0,
            moved = 1,
            trashed = 2,
            renamed = 3,
            madeFolder = 4,
            removedFolder = 5,
        };

        Case type = Case::created;
        QUrl first;
        QUrl second; // empty for `created`, `madeFolder` and `removedFolder`

        // An item that exists because of the operation.
        static Step created(const QUrl& url) { return {Case::created, url, {}}; }
        // An item moved, possibly under a new name, from one place to another.
        static Step moved(const QUrl& from, const QUrl& to) { return {Case::moved, from, to}; }
        // An item sent to the Trash: where it was, and where it now lies.
        static Step trashed(const QUrl& original, const QUrl& inTrash) {
            return {Case::trashed, original, inTrash};
        }
        // An item renamed where it lies.
        static Step renamed(const QUrl& from, const QUrl& to) { return {Case::renamed, from, to}; }
        // A folder made to receive items; undo removes it only when left empty.
        static Step madeFolder(const QUrl& url) { return {Case::madeFolder, url, {}}; }
        // An empty folder the operation removed (a source folder emptied by a
        // merging move); undo makes it again.
        static Step removedFolder(const QUrl& url) { return {Case::removedFolder, url, {}}; }

        const QUrl& url() const { return first; }      // created, madeFolder, removedFolder
        const QUrl& from() const { return first; }     // moved, renamed
        const QUrl& to() const { return second; }      // moved, renamed
        const QUrl& original() const { return first; } // trashed
        const QUrl& inTrash() const { return second; } // trashed

        bool operator==(const Step& o) const {
            return type == o.type && first == o.first && second == o.second;
        }
    };

    // One item that failed: the system's account of it (`reason`, the text
    // kept in the stored record) and its typed cause, which decides what the
    // user is told and offered. The cause lives in memory only; a record read
    // back from JSON has causes that are not known.
    struct Failure {
        QUrl url;
        QString reason;
        FailureCause cause;

        Failure() = default;
        Failure(QUrl url, QString reason, FailureCause cause = {})
            : url(std::move(url)), reason(std::move(reason)), cause(std::move(cause)) {}
        // By item and text, as stored; the cause was read from the same error.
        bool operator==(const Failure& o) const { return url == o.url && reason == o.reason; }
    };

    // A new record with a new random id, no steps, no failures, not cancelled.
    explicit OperationRecord(Kind kind, Date date = Date::now());
    static std::shared_ptr<OperationRecord> make(Kind kind, Date date = Date::now()) {
        return std::make_shared<OperationRecord>(kind, date);
    }
    OperationRecord(const OperationRecord&) = delete;
    OperationRecord& operator=(const OperationRecord&) = delete;

    QUuid id() const { return m_id; }
    Kind kind() const { return m_kind; }
    Date date() const { return m_date; }

    void add(const Step& step);
    // Room for `steps` more steps, each with an identity noted.
    void reserve(qsizetype steps);
    void fail(const QUrl& url, const QString& reason, const FailureCause& cause = {});

    QList<Step> steps() const;       // a copy, taken under the lock
    QList<Failure> failures() const; // a copy, taken under the lock
    bool isEmpty() const;            // no steps (failures don't count)
    // What the operation produced, in step order: each created URL and the
    // `to` of each moved and renamed step.
    QList<QUrl> results() const;
    // The latest `created(item)` step becomes `moved(from: original, to: item)`;
    // nothing changes without one. Used after a cross-volume move, performed
    // as a copy followed by removal of the original.
    void retagAsMovedFrom(const QUrl& item, const QUrl& original);
    // The Undo menu text: the verb, then “name” for one item or "N Items".
    QString title() const;

    // Which file an item of the record is, by file system and inode, and the
    // state the operation left it in (size and modification time), noted by
    // whoever put it at `url`. Undo and redo check it before they act on
    // `url`: they leave an unrelated item that has taken the name since alone,
    // and don't take away one changed since without the user's word. Stored
    // with the record ("identities"), so an undo in a later run checks too.
    struct ItemIdentity {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = -1;      // -1: the state was not noted
        int64_t modifiedNs = 0; // nanoseconds since 1970
        bool operator==(const ItemIdentity&) const = default;
        // The same file (device and inode).
        bool sameItem(const ItemIdentity& o) const { return device == o.device && inode == o.inode; }
        // The same file, and, where both noted it, in the same state.
        bool unchanged(const ItemIdentity& o) const {
            return sameItem(o) && (size < 0 || o.size < 0 || (size == o.size && modifiedNs == o.modifiedNs));
        }
    };
    void noteIdentity(const QUrl& url, ItemIdentity identity);
    // The identity and state of the item at a path (not following a final
    // link), or of `name` in an open folder; none when it can't be read.
    static std::optional<ItemIdentity> identityAt(const QByteArray& path);
    static std::optional<ItemIdentity> identityAt(int folder, const QByteArray& name);
    std::optional<ItemIdentity> identity(const QUrl& url) const;

    // True when the user stopped the operation part way. Written by the worker
    // before it hands the record on; read by anyone.
    std::atomic<bool> wasCancelled{false};

    // JSON form: {"id","kind","date","steps","failures","wasCancelled"} in this
    // order, compact, dates as seconds since 2001, URLs as their encoded text;
    // then "identities" when any were noted: [{"url","device","inode","size",
    // "modified"}] with the numbers as decimal text (they may pass 2^53).
    QByteArray toJson() const;
    // Strict reading; null with `error` set when anything required is missing
    // or wrong. Unknown members are ignored.
    static std::shared_ptr<OperationRecord> fromJson(const QJsonValue& value, QString* error = nullptr);

    // The URL text used in stored JSON (fully percent-encoded, so names that
    // are not valid UTF-8 survive), and its strict reverse (none when it
    // doesn't parse).
    static QString urlText(const QUrl& url);
    static std::optional<QUrl> urlFromText(const QString& text);

private:
    struct Restored {};
    OperationRecord(Restored, QUuid id, Kind kind, Date date);

    const QUuid m_id;
    const Kind m_kind;
    const Date m_date;
    mutable std::mutex m_lock;
    QList<Step> m_steps;
    QList<Failure> m_failures;
    QHash<QUrl, ItemIdentity> m_identities;
};

using OperationRecordPtr = std::shared_ptr<OperationRecord>;

inline size_t qHash(const OperationRecord::Step& s, size_t seed = 0) noexcept {
    return qHashMulti(seed, uint8_t(s.type), s.first, s.second);
}
inline size_t qHash(const OperationRecord::Failure& f, size_t seed = 0) noexcept {
    return qHashMulti(seed, f.url, f.reason);
}

} // namespace kestrove
