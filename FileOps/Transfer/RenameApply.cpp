#include "FileOps/Transfer/RenameApply.h"
#include "FileOps/Transfer/RenameApplyHeld.h"

#include "FileOps/DeletionGuard.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/OperationError.h"
#include "FileOps/Transfer/InSlices.h"
#include "FileOps/Transfer/NameTable.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/TemporaryNames.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrove {

namespace {

using RenameApply::Item;

// A name as the batch compares names within a folder: ignoring letter
// case, so that where a folder's file system ignores case, a name that
// another item holds in another spelling still takes the temporary step.
// (A name of ASCII letters folds as its lower case.)
// Here: null for a name of ASCII bytes alone (whose letters the batch's
// table folds as it compares), else the name folded.
QByteArray foldedKey(const QByteArray& name) {
    bool ascii = true;
    for (const char c : name)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    return ascii ? QByteArray() : FileName::encode(FileName::decode(name).toCaseFolded());
}

using Rename::inSlices;

// The last component of a path, within the path's own bytes (which end
// with it and stay as they are while the batch runs).
QByteArray lastName(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0 || slash == path.size() - 1) return FileUrl::lastPathComponent(path);
    return QByteArray::fromRawData(path.constData() + slash + 1, path.size() - slash - 1);
}

// The same for a path known to be `folder`, "/" and a name.
QByteArray nameAfter(const QByteArray& folder, const QByteArray& path) {
    const qsizetype at = folder.size() + (folder.endsWith('/') ? 0 : 1);
    if (at >= path.size() || path.at(at - 1) != '/') return lastName(path);
    return QByteArray::fromRawData(path.constData() + at, path.size() - at);
}

QString quoted(const QByteArray& path) {
    return QStringLiteral("\u201C") +
           FileName::displayText(FileName::decode(FileUrl::lastPathComponent(path))) +
           QStringLiteral("\u201D");
}

OperationError failure(const QByteArray& path, int error) {
    return OperationError::system(quoted(path) + QStringLiteral(": ") + OperationError::messageFor(error),
                                  error);
}

OperationError journalFailure(int error) {
    return OperationError::system(QStringLiteral("The rename's journal couldn't be written (") +
                                      OperationError::messageFor(error) + QStringLiteral(")."),
                                  error);
}

int renameWithin(const Item& item, const QByteArray& from, const QByteArray& to) {
    return renameExclusiveAt(item.folder, from, item.folder, to);
}

// Puts an item held under its temporary name back under its old name, else
// its new one. False when it stays under the temporary name.
bool putBack(const Item& item) {
    if (renameWithin(item, item.temporary, item.fromName) == 0) return true;
    return errno == EEXIST && renameWithin(item, item.temporary, item.toName) == 0;
}

// The journal of a batch, noted part by part on a thread of its own while
// the renames go on. Parts grow from a few hundred items (so the first
// rename comes soon) by doubling; the first holds every item that takes a
// temporary step. An item is renamed only once its part is on disk.
class Noting {
public:
    // `order`: the items in the order they are renamed; `temporaries`: how
    // many of them (the first) take a temporary step. `afterAll` (when set)
    // runs on the thread once every item is noted.
    Noting(std::vector<Item>& items, const std::vector<size_t>& order, size_t temporaries,
           std::function<void()> afterAll)
        : m_items(items), m_order(order), m_temporaries(temporaries), m_afterAll(std::move(afterAll)),
          m_thread([this] { run(); }) {}
    ~Noting() {
        {
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_thread.join();
    }
    Noting(const Noting&) = delete;
    Noting& operator=(const Noting&) = delete;

    const OperationJournal::Entry& entry() const { return m_notes.entry(); }

    // Waits until the item at `position` of the order is noted: true, or
    // false with the errno of a journal that couldn't be written.
    bool waitFor(size_t position, int* error) {
        if (position < m_seen) return true;
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_noted > position || m_error; });
        m_seen = m_noted;
        *error = m_error;
        return m_noted > position;
    }
    // Writes no further part (nor runs `afterAll` when it hasn't begun).
    void stop() {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    // Waits until the thread is done (every part written and `afterAll` run,
    // or a failure, or a stop).
    void finish() {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_done; });
    }

private:
    void run() {
        constexpr size_t firstPart = 256;
        const size_t count = m_order.size();
        size_t begin = 0;
        size_t size = std::max(firstPart, m_temporaries);
        int error = 0;
        while (begin < count && !error) {
            {
                std::lock_guard guard(m_lock);
                if (m_stop) break;
            }
            const size_t end = std::min(count, begin + size);
            // Each item's identity and kind, read within its folder.
            inSlices(qsizetype(end - begin), [&](qsizetype from, qsizetype to) {
                for (qsizetype k = from; k < to; ++k) {
                    Item& item = m_items[m_order[begin + size_t(k)]];
                    if (const auto status = FileStatus::read(item.folder, item.fromName.constData(), false)) {
                        item.device = status->device;
                        item.inode = status->inode;
                        item.isFolder = status->isDirectory();
                    }
                }
            });
            std::vector<OperationJournal::RenameNotes::Item> part;
            part.reserve(end - begin);
            for (size_t k = begin; k < end; ++k) {
                Item& item = m_items[m_order[k]];
                QByteArray temporary =
                    OperationJournal::temporaryName(&m_notes.entry(), TemporaryNames::renamePrefix);
                // Only the items that take the temporary step keep theirs.
                if (k < m_temporaries) item.temporary = temporary;
                part.push_back({item.from, item.to, std::move(temporary), item.device, item.inode});
            }
            error = m_notes.write(part, end == count);
            {
                std::lock_guard guard(m_lock);
                if (error)
                    m_error = error;
                else
                    m_noted = end;
                if (m_stop) break;
            }
            m_changed.notify_all();
            begin = end;
            size *= 2;
        }
        bool stopped = false;
        {
            std::lock_guard guard(m_lock);
            stopped = m_stop;
        }
        if (!error && !stopped && begin == count && m_afterAll) m_afterAll();
        {
            std::lock_guard guard(m_lock);
            m_done = true;
        }
        m_changed.notify_all();
    }

    std::vector<Item>& m_items;
    const std::vector<size_t>& m_order;
    const size_t m_temporaries;
    const std::function<void()> m_afterAll;
    OperationJournal::RenameNotes m_notes;
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_noted = 0; // items noted, in order
    int m_error = 0;
    bool m_stop = false;
    bool m_done = false;
    size_t m_seen = 0;    // m_noted as the renaming thread last saw it
    std::thread m_thread; // last: starts once the rest is set up
};

std::optional<OperationRecord::ItemIdentity> identityAt(const QUrl& url) {
    const auto status = FileStatus::read(FileUrl::path(url), false);
    if (!status) return std::nullopt;
    return OperationRecord::ItemIdentity{status->device, status->inode};
}

} // namespace

namespace RenameApply {

OperationJournal::Entry renameAllHeld(std::vector<Item>& items, const std::function<void()>& afterEachRename,
                                      const std::function<bool()>& stopped,
                                      std::function<void()> afterNoted) {
    // Each item's names and folder, worked out in slices side by side. The
    // names as the batch compares them: ignoring letter case (see nameKey),
    // ASCII letters folded by the table below, other names folded here.
    // Each item's folder: the caller's, else worked out here.
    std::vector<QByteArray> ownFolders(items.size());
    std::vector<const QByteArray*> folderPaths(items.size());
    std::vector<QByteArray> fromKeys(items.size());
    std::vector<QByteArray> toKeys(items.size());
    std::vector<uint64_t> fromHashes(items.size());
    std::vector<uint64_t> toHashes(items.size());
    // The old names of the batch's items, in their folders.
    Rename::NameTables held(items.size(), items.size() >= 4096 ? Rename::Workers::shared().size() + 1 : 1,
                            true);
    const auto keyOf = [](const std::vector<QByteArray>& keys, size_t i, const QByteArray& name) {
        return keys[i].isNull() ? QByteArrayView(name) : QByteArrayView(keys[i]);
    };
    inSlices(qsizetype(items.size()), [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const size_t k = size_t(i);
            Item& item = items[k];
            if (item.folderPath) {
                folderPaths[k] = item.folderPath;
                item.fromName = nameAfter(*item.folderPath, item.from);
                item.toName = nameAfter(*item.folderPath, item.to);
            } else {
                folderPaths[k] = &(ownFolders[k] = FileUrl::parentPath(item.from));
                item.fromName = lastName(item.from);
                item.toName = lastName(item.to);
            }
            fromKeys[k] = foldedKey(item.fromName);
            toKeys[k] = foldedKey(item.toName);
            fromHashes[k] = held.hashOf(keyOf(fromKeys, k, item.fromName));
            toHashes[k] = held.hashOf(keyOf(toKeys, k, item.toName));
        }
    });
    // Each folder is opened once; names are renamed within it.
    QHash<QByteArray, int> folderIndex;
    std::vector<FileCalls::Descriptor> folders;
    for (size_t i = 0; i < items.size(); ++i) {
        const QByteArray& folder = *folderPaths[i];
        if (i > 0 && (folderPaths[i] == folderPaths[i - 1] || folder == *folderPaths[i - 1])) {
            items[i].folder = items[i - 1].folder;
        } else {
            auto found = folderIndex.constFind(folder);
            if (found == folderIndex.cend()) {
                FileCalls::Descriptor open(FileCalls::openFolder(folder));
                if (!open.isOpen()) throw failure(items[i].from, errno);
                folders.push_back(std::move(open));
                found = folderIndex.insert(folder, int(folders.size() - 1));
            }
            items[i].folder = *found;
        }
    }
    held.fill(
        items.size(), fromHashes.data(),
        [](qsizetype parts, const std::function<void(qsizetype)>& work) {
            Rename::Workers::shared().run(parts, work);
        },
        [&](Rename::NameTable& part, size_t i) {
            part.insert(items[i].folder, keyOf(fromKeys, i, items[i].fromName), fromHashes[i], 0);
        });
    inSlices(qsizetype(items.size()), [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            Item& item = items[size_t(i)];
            item.direct =
                !held.part(toHashes[size_t(i)])
                     .contains(item.folder, keyOf(toKeys, size_t(i), item.toName), toHashes[size_t(i)]);
            item.folder = folders[size_t(item.folder)].get();
        }
    });
    folderPaths = {};
    ownFolders = {};
    // The names as compared are needed no more: freed off the way while the
    // renames go on.
    Rename::freeLater(std::make_tuple(std::move(fromKeys), std::move(toKeys), std::move(fromHashes),
                                      std::move(toHashes), std::move(held)));
    // The order of the renames: the items that take a temporary step, then
    // those renamed straight, each in the batch's order.
    std::vector<size_t> order;
    order.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        if (!items[i].direct) order.push_back(i);
    const size_t temporaries = order.size();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].direct) order.push_back(i);

    // Without the journal nothing is renamed: each item waits until its part
    // of the journal is on disk.
    Noting noting(items, order, temporaries, std::move(afterNoted));
    int journalError = 0;
    if (!noting.waitFor(std::max<size_t>(temporaries, 1) - 1, &journalError)) {
        noting.finish();
        OperationJournal::end(noting.entry());
        throw journalFailure(journalError);
    }
    const auto tick = [&] {
        if (afterEachRename) afterEachRename();
    };

    // A stop asked for before a rename puts every item back, as a failure does.
    const auto stop = [&]() -> std::optional<OperationError> {
        if (!stopped || !stopped()) return std::nullopt;
        return OperationError::system(QStringLiteral("The rename was stopped."), ECANCELED);
    };

    // Phase one: every item that needs it to its temporary name.
    std::optional<OperationError> error;
    std::vector<size_t> atTemporary; // in the order made
    for (size_t k = 0; k < temporaries && !error; ++k) {
        const size_t i = order[k];
        if ((error = stop())) break;
        if (renameWithin(items[i], items[i].fromName, items[i].temporary) != 0) {
            error = failure(items[i].from, errno);
            break;
        }
        atTemporary.push_back(i);
        tick();
    }
    // Then the items whose new names no item holds, straight there.
    std::vector<size_t> straight;
    for (size_t k = temporaries; k < order.size() && !error; ++k) {
        const size_t i = order[k];
        if ((error = stop())) break;
        if (!noting.waitFor(k, &journalError)) {
            error = journalFailure(journalError);
            break;
        }
        if (renameWithin(items[i], items[i].fromName, items[i].toName) != 0) {
            const int code = errno;
            // A missing item is named by its old name, a name it can't take by the new one.
            error = failure(code == ENOENT ? items[i].from : items[i].to, code);
            break;
        }
        straight.push_back(i);
        tick();
    }
    // Phase two: the others from their temporary names to their new names.
    size_t named = 0;
    for (; named < atTemporary.size() && !error; ++named) {
        if ((error = stop())) break;
        const Item& item = items[atTemporary[named]];
        if (renameWithin(item, item.temporary, item.toName) != 0) {
            error = failure(item.to, errno);
            break;
        }
        tick();
    }
    if (!error) {
        noting.finish();
        return noting.entry();
    }
    noting.stop();

    // Back to the old names, latest first: the named ones to their temporary
    // names first, so that the old names they took are free again, then the
    // ones renamed straight, then every temporary name.
    bool stranded = false;
    std::vector<bool> atNewName(items.size(), false);
    for (size_t k = named; k-- > 0;) {
        const Item& item = items[atTemporary[k]];
        if (renameWithin(item, item.toName, item.temporary) != 0) atNewName[atTemporary[k]] = true;
    }
    for (size_t k = straight.size(); k-- > 0;) {
        const Item& item = items[straight[k]];
        (void)renameWithin(item, item.toName, item.fromName); // else it keeps its new name
    }
    for (size_t k = atTemporary.size(); k-- > 0;) {
        if (atNewName[atTemporary[k]]) continue;
        if (!putBack(items[atTemporary[k]])) stranded = true;
    }
    // An item left under a temporary name keeps the journal entry, so that
    // the next launch puts it right.
    noting.stop();
    noting.finish();
    if (!stranded) OperationJournal::end(noting.entry());
    throw *error;
}

void renameAll(const QList<Move>& moves, const std::function<void()>& afterEachRename) {
    if (moves.isEmpty()) return;
    std::vector<Item> items(size_t(moves.size()));
    inSlices(moves.size(), [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            items[size_t(i)].from = FileUrl::path(moves.at(i).from);
            items[size_t(i)].to = FileUrl::path(moves.at(i).to);
        }
    });
    OperationJournal::end(renameAllHeld(items, afterEachRename));
}

bool isBatchRename(const OperationRecord& record) {
    if (record.kind() != OperationRecord::Kind::batchRename) return false;
    const QList<OperationRecord::Step> steps = record.steps();
    if (steps.isEmpty()) return false;
    for (const OperationRecord::Step& step : steps)
        if (step.type != OperationRecord::Step::Case::renamed) return false;
    return true;
}

Undoer::Outcome undo(const OperationRecord& record, Undoer::Cancellation* cancellation) {
    Undoer::Outcome outcome;
    outcome.inverse = OperationRecord::make(record.kind(), Date::now());
    Undoer::Result& result = outcome.result;
    const QByteArray home = SupportPaths::home();

    QList<Move> moves;
    QList<QUrl> pending; // the places the moves start from, for failures
    for (const OperationRecord::Step& step : record.steps()) {
        if (const auto refusal = DeletionGuard::refusal(step.to(), home)) {
            result.failures.append({step.to(), *refusal});
            continue;
        }
        const auto expected = record.identity(step.to());
        const auto current = identityAt(step.to());
        if (expected && current && *expected != *current) {
            result.failures.append({step.to(), quoted(FileUrl::path(step.to())) +
                                                   QStringLiteral(" was replaced by another item, so it was "
                                                                  "left alone.")});
            continue;
        }
        moves.append({step.to(), step.from()});
        pending.append(step.to());
    }
    if (moves.isEmpty()) return outcome;
    if (cancellation && cancellation->isCancelled()) {
        result.cancelled = true;
        result.failures.append(
            {pending.first(), QStringLiteral("The undo was cancelled before this item was put back.")});
        return outcome;
    }
    try {
        renameAll(moves);
    } catch (const OperationError& e) {
        for (const QUrl& url : pending)
            result.failures.append({url, e.description()});
        return outcome;
    }
    for (const Move& move : moves) {
        result.restored.append(move.to);
        outcome.inverse->add(OperationRecord::Step::renamed(move.from, move.to));
        if (const auto identity = identityAt(move.to)) outcome.inverse->noteIdentity(move.to, *identity);
    }
    return outcome;
}

} // namespace RenameApply

} // namespace kestrove
