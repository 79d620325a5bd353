#include "FileOps/Rename/RenameApply.h"

#include "FileOps/DeletionGuard.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/OperationError.h"
#include "FileOps/OperationJournal.h"
#include "FileOps/Rename/RenamePlan.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

namespace kestrove {

namespace {

// One item of a batch, named within its folder (open as `folder`).
struct Item {
    int folder = -1;      // while the batch is gathered, the folder's place in its list
    QByteArray from;      // path, for messages
    QByteArray to;        // path, for messages
    QByteArray fromName;  // names within the folder
    QByteArray temporary;
    QByteArray toName;
    // Renamed straight to its new name: no item of the batch holds that
    // name, so it needs no temporary step (only cycles, swaps and changes
    // of letter case do).
    bool direct = false;
};

// A name as the batch compares names within a folder: ignoring letter
// case, so that where a folder's file system ignores case, a name that
// another item holds in another spelling still takes the temporary step.
// (A name of ASCII letters folds as its lower case.)
QByteArray nameKey(const QByteArray& name) {
    bool ascii = true;
    for (const char c : name)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    return ascii ? name.toLower() : FileName::encode(FileName::decode(name).toCaseFolded());
}

// Runs `work` over the indexes [0, count) in slices [begin, end), a few of
// them side by side on threads of their own when there are many.
void inSlices(qsizetype count, const std::function<void(qsizetype begin, qsizetype end)>& work) {
    constexpr qsizetype perSlice = 4096;
    const qsizetype slices = std::clamp<qsizetype>(
        count / perSlice, 1, std::clamp<qsizetype>(std::thread::hardware_concurrency(), 1, 8));
    if (slices == 1) {
        work(0, count);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(size_t(slices - 1));
    const qsizetype step = (count + slices - 1) / slices;
    for (qsizetype begin = step; begin < count; begin += step)
        threads.emplace_back(work, begin, std::min(count, begin + step));
    work(0, std::min(count, step));
    for (std::thread& thread : threads)
        thread.join();
}

// The paths of a batch's moves, from and to.
struct MovePaths {
    QList<QByteArray> from;
    QList<QByteArray> to;
};

QString quoted(const QByteArray& path) {
    return QStringLiteral("\u201C") +
           FileName::displayText(FileName::decode(FileUrl::lastPathComponent(path))) +
           QStringLiteral("\u201D");
}

OperationError failure(const QByteArray& path, int error) {
    return OperationError::system(quoted(path) + QStringLiteral(": ") + OperationError::messageFor(error),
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

std::optional<OperationRecord::ItemIdentity> identityAt(const QUrl& url) {
    const auto status = FileStatus::read(FileUrl::path(url), false);
    if (!status) return std::nullopt;
    return OperationRecord::ItemIdentity{status->device, status->inode};
}

// The batch rename of `renameAll`, its journal entry still held when it
// succeeds (none for no moves), for the caller to end.
// `identities`, when given, are the items' identities as just read (one per
// move); `paths`, when given, the moves' paths.
std::optional<OperationJournal::Entry>
renameAllHeld(const QList<RenameApply::Move>& moves, const std::function<void()>& afterEachRename,
              const std::function<bool()>& stopped = {},
              const QList<std::pair<uint64_t, uint64_t>>* identities = nullptr,
              const MovePaths* paths = nullptr) {
    if (moves.isEmpty()) return std::nullopt;
    QList<QPair<QUrl, QUrl>> pairs;
    pairs.reserve(moves.size());
    for (const RenameApply::Move& move : moves)
        pairs.append({move.from, move.to});
    // Every temporary name is on disk in the journal before the first is made;
    // without the journal nothing is renamed.
    int journalError = 0;
    const OperationJournal::Entry entry = OperationJournal::beginRenames(pairs, &journalError, identities);
    if (journalError) {
        OperationJournal::end(entry);
        throw OperationError::system(QStringLiteral("The rename's journal couldn't be written (") +
                                         OperationError::messageFor(journalError) + QStringLiteral(")."),
                                     journalError);
    }
    // Each folder is opened once; names are renamed within it.
    struct Folder {
        FileCalls::Descriptor descriptor;
        QSet<QByteArray> held; // the old names of the batch's items in it
    };
    QHash<QByteArray, int> folderIndex;
    std::vector<std::unique_ptr<Folder>> folders;
    std::vector<Item> items;
    items.reserve(size_t(moves.size()));
    for (qsizetype i = 0; i < moves.size(); ++i) {
        const QByteArray from = paths ? paths->from.at(i) : FileUrl::path(moves.at(i).from);
        const QByteArray to = paths ? paths->to.at(i) : FileUrl::path(moves.at(i).to);
        const QByteArray folder = FileUrl::parentPath(from);
        auto found = folderIndex.constFind(folder);
        if (found == folderIndex.cend()) {
            auto open =
                std::make_unique<Folder>(Folder{FileCalls::Descriptor(FileCalls::openFolder(folder)), {}});
            if (!open->descriptor.isOpen()) {
                const int error = errno;
                OperationJournal::end(entry);
                throw failure(from, error);
            }
            folders.push_back(std::move(open));
            found = folderIndex.insert(folder, int(folders.size() - 1));
        }
        Folder& in = *folders[size_t(*found)];
        Item item{*found,
                  from,
                  to,
                  FileUrl::lastPathComponent(from),
                  entry.renames.at(i).temporary,
                  FileUrl::lastPathComponent(to)};
        in.held.insert(nameKey(item.fromName));
        items.push_back(std::move(item));
    }
    for (Item& item : items) {
        Folder& in = *folders[size_t(item.folder)];
        item.direct = !in.held.contains(nameKey(item.toName));
        item.folder = in.descriptor.get();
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
    for (size_t i = 0; i < items.size() && !error; ++i) {
        if (items[i].direct) continue;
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
    for (size_t i = 0; i < items.size() && !error; ++i) {
        if (!items[i].direct) continue;
        if ((error = stop())) break;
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
    if (!error) return entry;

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
    if (!stranded) OperationJournal::end(entry);
    throw *error;
}

} // namespace

namespace RenameApply {

void renameAll(const QList<Move>& moves, const std::function<void()>& afterEachRename) {
    if (const auto entry = renameAllHeld(moves, afterEachRename)) OperationJournal::end(*entry);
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

OperationRecordPtr RenamePlan::apply(const std::function<void()>& afterEachRename) const {
    return apply(afterEachRename, {});
}

OperationRecordPtr RenamePlan::apply(const std::function<void()>& afterEachRename,
                                     const std::function<bool()>& stopped) const {
    for (const Entry& entry : entries)
        if (entry.problem) throw OperationError::badName(*entry.problem);
    // Each changing item's paths, new URL and identity, read with its kind:
    // the journal notes the identity, and a rename keeps it, so the record
    // notes it too. The items are read in a few slices side by side.
    struct Prepared {
        bool changes = false;
        QByteArray from;
        QByteArray to;
        QUrl url;
        std::pair<uint64_t, uint64_t> identity{0, 0};
    };
    std::vector<Prepared> prepared(size_t(entries.size()));
    inSlices(entries.size(), [&](qsizetype begin, qsizetype end) {
        QByteArray statFolder;
        FileCalls::Descriptor statFolderFd;
        for (qsizetype i = begin; i < end; ++i) {
            const Entry& entry = entries.at(i);
            Prepared& out = prepared[size_t(i)];
            QByteArray from = FileUrl::path(entry.url);
            const QByteArray name = FileUrl::lastPathComponent(from);
            // Unchanged (canonically equivalent texts count as equal), as Entry::changes().
            if (const QString current = FileName::decode(name);
                entry.newName == current || entry.newName.normalized(QString::NormalizationForm_C) ==
                                                current.normalized(QString::NormalizationForm_C))
                continue;
            // The item is read within its folder, opened once for its items.
            const QByteArray folder = FileUrl::parentPath(from);
            if (folder != statFolder) {
                statFolder = folder;
                statFolderFd = FileCalls::Descriptor(FileCalls::openFolder(folder));
            }
            const auto status = statFolderFd.isOpen()
                                    ? FileStatus::read(statFolderFd.get(), name.constData(), false)
                                    : FileStatus::read(from, false);
            // A folder's new URL is a folder URL, as a single rename gives it.
            const bool isFolder = (status && status->isDirectory()) || FileUrl::isDirectoryUrl(entry.url);
            out.changes = true;
            out.to = FileUrl::joinPath(folder, FileName::encode(entry.newName));
            out.url = FileUrl::fromPath(out.to, isFolder);
            out.from = std::move(from);
            if (status) out.identity = {status->device, status->inode};
        }
    });
    QList<RenameApply::Move> moves;
    MovePaths paths;
    QList<std::pair<uint64_t, uint64_t>> identities;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        Prepared& item = prepared[size_t(i)];
        if (!item.changes) continue;
        moves.append({entries.at(i).url, std::move(item.url)});
        paths.from.append(std::move(item.from));
        paths.to.append(std::move(item.to));
        identities.append(item.identity);
    }
    prepared = {};
    if (moves.isEmpty()) throw OperationError::badName(QStringLiteral("Nothing would change."));
    const auto entry = renameAllHeld(moves, afterEachRename, stopped, &identities, &paths);
    auto record = OperationRecord::make(OperationRecord::Kind::batchRename);
    for (qsizetype i = 0; i < moves.size(); ++i) {
        const RenameApply::Move& move = moves.at(i);
        record->add(OperationRecord::Step::renamed(move.from, move.to));
        const auto [device, inode] = identities.at(i);
        if (device || inode) record->noteIdentity(move.to, {device, inode});
    }
    if (entry) OperationJournal::finish(*entry, *record);
    return record;
}

} // namespace kestrove
