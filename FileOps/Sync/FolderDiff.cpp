#include "FileOps/Sync/FolderDiff.h"

#include "FileOps/OperationError.h"
#include "FileOps/Sync/SyncJournal.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/ItemTimes.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace kestrove::FolderDiff {

namespace {

using FolderSync::Difference;
using FolderSync::Row;

bool isFolder(const std::optional<FileItem>& item) {
    return FolderSync::detail::isTree(item);
}

QString items(int count) {
    return count == 1 ? QStringLiteral("1 item") : QString::number(count) + QStringLiteral(" items");
}

// The step an action makes for one row, if any.
std::optional<Step> stepFor(Action action, const Row& row) {
    const Difference d = row.difference;
    if (d == Difference::unknown) return std::nullopt;
    switch (action) {
    case Action::copyToRight:
        if (row.left && d == Difference::differentMode) return Step::mode(row.path, Side::left);
        if (row.left && d != Difference::same)
            return Step::copy(row.path, Side::left, row.right.has_value(), isFolder(row.left),
                              d == Difference::rightNewer);
        return std::nullopt;
    case Action::copyToLeft:
        if (row.right && d == Difference::differentMode) return Step::mode(row.path, Side::right);
        if (row.right && d != Difference::same)
            return Step::copy(row.path, Side::right, row.left.has_value(), isFolder(row.right),
                              d == Difference::leftNewer);
        return std::nullopt;
    case Action::trashExtra:
        if (d == Difference::onlyLeft) return Step::trash(row.path, Side::left, isFolder(row.left));
        if (d == Difference::onlyRight) return Step::trash(row.path, Side::right, isFolder(row.right));
        return std::nullopt;
    case Action::makeRightMatchLeft:
        if (d == Difference::onlyRight) return Step::trash(row.path, Side::right, isFolder(row.right));
        if (d == Difference::differentMode && row.left) return Step::mode(row.path, Side::left);
        if (d != Difference::same && row.left)
            return Step::copy(row.path, Side::left, row.right.has_value(), isFolder(row.left),
                              d == Difference::rightNewer);
        return std::nullopt;
    }
    return std::nullopt;
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString describe(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->description();
    return QString::fromUtf8(e.what());
}

// Gives the folder `to` the modification time of the folder `from`, when
// both are real folders (never through a link); its access time stays.
void matchFolderTimes(const QUrl& from, const QUrl& to) {
    const QByteArray source = FileUrl::path(FileUrl::standardized(from));
    const QByteArray target = FileUrl::path(FileUrl::standardized(to));
    const std::optional<FileStatus> a = FileStatus::read(source, false);
    const std::optional<FileStatus> b = FileStatus::read(target, false);
    if (!a || !b || !a->isDirectory() || !b->isDirectory()) return;
    const std::optional<ItemTimes::Times> times = ItemTimes::read(source);
    if (!times) return;
    const timespec both[2] = {{0, UTIME_OMIT}, times->modified};
    // A folder whose time can't be set keeps its own; its contents are in place.
    (void)::utimensat(AT_FDCWD, target.constData(), both, AT_SYMLINK_NOFOLLOW);
}

} // namespace

int Plan::copiesToRight() const {
    return int(std::count_if(steps.begin(), steps.end(), [](const Step& s) {
        return s.type == Step::Case::copy && s.side == Side::left;
    }));
}

int Plan::copiesToLeft() const {
    return int(std::count_if(steps.begin(), steps.end(), [](const Step& s) {
        return s.type == Step::Case::copy && s.side == Side::right;
    }));
}

int Plan::replacements() const {
    return int(std::count_if(steps.begin(), steps.end(),
                             [](const Step& s) { return s.type == Step::Case::copy && s.replaces; }));
}

int Plan::replacementsOfNewer() const {
    return int(std::count_if(steps.begin(), steps.end(),
                             [](const Step& s) { return s.type == Step::Case::copy && s.replacesNewer; }));
}

int Plan::trashes() const {
    return int(
        std::count_if(steps.begin(), steps.end(), [](const Step& s) { return s.type == Step::Case::trash; }));
}

int Plan::modeChanges() const {
    return int(
        std::count_if(steps.begin(), steps.end(), [](const Step& s) { return s.type == Step::Case::mode; }));
}

QString Plan::summary() const {
    QStringList parts;
    if (const int n = copiesToRight(); n > 0)
        parts.append(QStringLiteral("Copies ") + items(n) + QStringLiteral(" to the right"));
    if (const int n = copiesToLeft(); n > 0)
        parts.append(QStringLiteral("Copies ") + items(n) + QStringLiteral(" to the left"));
    QString text = parts.join(QStringLiteral(" and "));
    if (const int n = replacements(); n > 0) {
        text += QStringLiteral(" (");
        text += n == 1
                    ? QStringLiteral("1 replaces the copy there, which goes to the Trash")
                    : QString::number(n) + QStringLiteral(" replace the copies there, which go to the Trash");
        text += QLatin1Char(')');
    }
    if (!text.isEmpty()) text += QLatin1Char('.');
    if (const int n = trashes(); n > 0) {
        if (!text.isEmpty()) text += QLatin1Char(' ');
        text += QStringLiteral("Moves ") + items(n) + QStringLiteral(" to the Trash.");
    }
    if (const int n = modeChanges(); n > 0) {
        if (!text.isEmpty()) text += QLatin1Char(' ');
        text += QStringLiteral("Sets the permissions of ") + items(n) + QStringLiteral(" to match.");
    }
    if (text.isEmpty()) text = QStringLiteral("Nothing to do.");
    if (const int n = replacementsOfNewer(); n > 0)
        text += n == 1 ? QStringLiteral(" 1 replaced copy is newer than the one replacing it.")
                       : QStringLiteral(" ") + QString::number(n) +
                             QStringLiteral(" replaced copies are newer than the ones replacing them.");
    if (const qsizetype n = unreadable.size(); n > 0) {
        constexpr qsizetype named = 3;
        QStringList names;
        for (qsizetype i = 0; i < std::min(n, named); ++i)
            names.append(QStringLiteral("“") + FileName::displayText(unreadable[i]) + QStringLiteral("”"));
        if (n > named) names.append(QString::number(n - named) + QStringLiteral(" more"));
        text += QStringLiteral(" Leaves alone ") + items(int(n)) +
                QStringLiteral(" that could not be read: ") + names.join(QStringLiteral(", ")) +
                QLatin1Char('.');
    }
    return text;
}

FolderSync::Rows treeOrder(const FolderSync::Rows& rows) {
    FolderSync::Rows ordered = rows.inTreeOrder();
    // The order's keys were many small blocks: the heap hands them back
    // rather than holding them beside the rows.
    ::malloc_trim(0);
    return ordered;
}

int depth(const QString& path) {
    return int(path.split(QLatin1Char('/'), Qt::SkipEmptyParts).size()) - 1;
}

bool isSharedFolder(const Row& row) {
    return isFolder(row.left) && isFolder(row.right);
}

QList<Row> visible(const FolderSync::Rows& rows, const QSet<Difference>& showing) {
    // The shown rows, and the folders above them (read only where a row is a folder).
    QSet<QString> marked;
    std::vector<bool> shown(size_t(rows.size()), false);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Difference difference = rows.difference(i);
        // A shared folder shows only above a shown row, or as one it could not read.
        const bool shared = rows.isTree(i, true) && rows.isTree(i, false);
        if ((shared && difference != Difference::unknown) || !showing.contains(difference)) continue;
        shown[size_t(i)] = true;
        const QString path = rows.path(i);
        for (QString above = parentOf(path); !above.isEmpty() && !marked.contains(above);
             above = parentOf(above))
            marked.insert(above);
    }
    QList<Row> result;
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (shown[size_t(i)] ||
            ((rows.isTree(i, true) || rows.isTree(i, false)) && marked.contains(rows.path(i))))
            result.append(rows.at(i));
    return result;
}

Plan plan(Action action, const FolderSync::Rows& rows, const std::optional<QSet<QString>>& chosen,
          bool inTreeOrder) {
    const FolderSync::Rows ordered = inTreeOrder ? rows : treeOrder(rows);
    const bool selective = chosen.has_value() && action != Action::makeRightMatchLeft;
    const auto shared = [&](qsizetype i) { return ordered.isTree(i, true) && ordered.isTree(i, false); };
    // Chosen shared folders stand for everything inside them.
    QSet<QString> chosenShared;
    if (selective)
        for (qsizetype i = 0; i < ordered.size(); ++i)
            if (shared(i) && chosen->contains(ordered.path(i))) chosenShared.insert(ordered.path(i));
    Plan result;
    QSet<QString> handled;
    QSet<QString> unknown;
    const bool mirror = action == Action::makeRightMatchLeft;
    if (mirror) result.folderTimes.insert(QString(), Side::left);
    QSet<QString> sharedFolders{QString()};
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        // Equal items and shared folders make no step (nor do they hold one).
        const Difference difference = ordered.difference(i);
        if (shared(i)) sharedFolders.insert(ordered.path(i));
        if (mirror && shared(i) && difference != Difference::unknown &&
            !FolderSync::detail::isInside(ordered.path(i), unknown))
            result.folderTimes.insert(ordered.path(i), Side::left);
        if (difference == Difference::same || (shared(i) && difference != Difference::unknown)) continue;
        const Row row = ordered.at(i);
        if (selective && !chosen->contains(row.path) && !FolderSync::detail::isInside(row.path, chosenShared))
            continue;
        if (row.difference == Difference::unknown) {
            if (!FolderSync::detail::isInside(row.path, unknown)) result.unreadable.append(row.path);
            unknown.insert(row.path);
            continue;
        }
        if (isSharedFolder(row) || FolderSync::detail::isInside(row.path, handled)) continue;
        const std::optional<Step> step = stepFor(action, row);
        if (!step) continue;
        // A folder copied or trashed whole, or replaced by a copy, takes what it holds along.
        if (step->isFolder || (step->replaces && isFolder(step->side == Side::left ? row.right : row.left)))
            handled.insert(step->path);
        result.steps.append(*step);
        result.seen.insert(row.path, Seen{row.left, row.right});
        // Folders the step makes above it take the times of the side copied
        // from (the mirror gives every shared folder the left side's).
        if (step->type == Step::Case::copy)
            for (QString above = parentOf(row.path); !above.isEmpty(); above = parentOf(above))
                if (!sharedFolders.contains(above) && !result.folderTimes.contains(above))
                    result.folderTimes.insert(above, step->side);
    }
    return result;
}

namespace {

// Steps carried out between two journal writes: their sides are checked and
// their intents written (and synced) at once, then they are done, then what
// they did is written.
constexpr qsizetype batchSize = 128;

// How many threads carry out the steps of a batch. Most of a step's time is
// spent waiting for the disk (a replacing copy is synced before it takes
// the old item's name), so more threads than processors still help.
constexpr size_t mostWorkers = 8;

struct Indexed {
    qsizetype index;
    OperationRecord::Failure failure;
};

// Each failure of `from` (whose steps go into `into`), tagged with the step
// index its item belongs to, or `fallback`.
void collect(OperationRecord& into, const OperationRecord& from, const QHash<QUrl, qsizetype>& owners,
             qsizetype fallback, std::vector<Indexed>& failures) {
    for (const OperationRecord::Step& step : from.steps()) {
        into.add(step);
        for (const QUrl* url : {&step.first, &step.second})
            if (!url->isEmpty())
                if (const auto identity = from.identity(*url)) into.noteIdentity(*url, *identity);
    }
    for (const OperationRecord::Failure& failure : from.failures()) {
        into.fail(failure.url, failure.reason, failure.cause);
        failures.push_back({owners.value(failure.url, fallback), failure});
    }
}

// What one piece of a batch did, kept apart until the batch is put together
// in the plan's order.
struct Part {
    OperationRecordPtr done;
    std::vector<Indexed> failures;
};

// Runs `task(i, worker)` for every i below `count` on up to `mostWorkers`
// threads (the calling one among them; `worker` tells them apart) and
// returns once all are done. An exception of a task is thrown here once the
// others have finished.
template <typename Task>
void shareOut(size_t count, const Task& task) {
    if (count == 0) return;
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::exception_ptr thrown;
    const auto work = [&](size_t worker) {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                task(i, worker);
            } catch (...) {
                const std::lock_guard<std::mutex> guard(lock);
                if (!thrown) thrown = std::current_exception();
                next = count;
            }
        }
    };
    const size_t workers = std::min(count, mostWorkers);
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (size_t worker = 1; worker < workers; ++worker)
        threads.emplace_back(work, worker);
    work(0);
    for (std::thread& thread : threads)
        thread.join();
    if (thrown) std::rethrow_exception(thrown);
}

} // namespace

OperationRecordPtr apply(const Plan& plan, const QUrl& left, const QUrl& right, const TrashCan& trash,
                         const std::function<void(const OperationRecordPtr&)>& keep) {
    const bool copies = std::any_of(plan.steps.begin(), plan.steps.end(),
                                    [](const Step& s) { return s.type == Step::Case::copy; });
    const OperationRecord::Kind kind = copies ? OperationRecord::Kind::copy : OperationRecord::Kind::trash;
    auto record = OperationRecord::make(kind);
    // An engine for each thread that copies, made when it first does.
    std::array<std::unique_ptr<TransferEngine>, mostWorkers> engines;
    std::optional<SyncJournal::Run> journal;
    if (!plan.steps.isEmpty()) journal.emplace(left, right);
    // Failures are reported in the plan's order, whatever order the steps ran in.
    std::vector<Indexed> failures;
    const auto sourceOf = [&](const Step& step) {
        return FolderSync::urlOf(step.side == Side::left ? left : right, step.path, step.isFolder);
    };
    const auto join = [&](OperationRecord& done, const Part& part) {
        std::vector<Indexed> again;
        collect(done, *part.done, {}, 0, again);
        failures.insert(failures.end(), part.failures.begin(), part.failures.end());
    };
    for (qsizetype first = 0; first < plan.steps.size(); first += batchSize) {
        const qsizetype last = std::min(plan.steps.size(), first + batchSize);
        // Both sides of each step read again, on a few threads.
        std::vector<char> changed(size_t(last - first), 0);
        shareOut(changed.size(), [&](size_t k, size_t) {
            const Step& step = plan.steps[first + qsizetype(k)];
            if (const auto seen = plan.seen.constFind(step.path); seen != plan.seen.cend())
                changed[k] = !FolderSync::detail::unchanged(left, step.path, seen->left) ||
                             !FolderSync::detail::unchanged(right, step.path, seen->right);
        });
        std::vector<qsizetype> live;
        for (qsizetype index = first; index < last; ++index) {
            const Step& step = plan.steps[index];
            if (changed[size_t(index - first)]) {
                failures.push_back(
                    {index,
                     OperationRecord::Failure(sourceOf(step), FolderSync::detail::changedText(step.path))});
                continue;
            }
            live.push_back(index);
        }
        if (live.empty()) continue;
        for (const qsizetype index : live) {
            const Step& step = plan.steps[index];
            if (step.type == Step::Case::trash) {
                journal->trashing(int(index), sourceOf(step));
            } else if (step.type == Step::Case::copy) {
                const QUrl& destinationRoot = step.side == Side::left ? right : left;
                journal->copying(int(index), sourceOf(step),
                                 FolderSync::urlOf(destinationRoot, parentOf(step.path), true),
                                 FolderSync::urlOf(destinationRoot, step.path));
            }
        }
        journal->flush();

        const auto done = OperationRecord::make(kind);
        // An extra item whose name differs from a copy's only in case goes
        // first: on a volume that ignores case, trashing it later would take
        // the copy away.
        QSet<QString> copiedNames;
        for (const qsizetype index : live)
            if (plan.steps[index].type == Step::Case::copy)
                copiedNames.insert(plan.steps[index].path.toCaseFolded());
        std::vector<qsizetype> trashesFirst, trashesLast;
        for (const qsizetype index : live)
            if (plan.steps[index].type == Step::Case::trash)
                (copiedNames.contains(plan.steps[index].path.toCaseFolded()) ? trashesFirst : trashesLast)
                    .push_back(index);
        const auto trashAll = [&](const std::vector<qsizetype>& indexes) {
            std::vector<Part> parts(indexes.size());
            shareOut(indexes.size(), [&](size_t k, size_t) {
                parts[k].done = OperationRecord::make(kind);
                collect(*parts[k].done, *BasicOperations::trash({sourceOf(plan.steps[indexes[k]])}, trash), {},
                        indexes[k], parts[k].failures);
            });
            for (const Part& part : parts)
                join(*done, part);
        };
        trashAll(trashesFirst);
        for (const qsizetype index : live) {
            const Step& step = plan.steps[index];
            if (step.type != Step::Case::mode) continue;
            const bool fromLeft = step.side == Side::left;
            const auto changedMode = OperationRecord::make(kind);
            FolderSync::detail::copyMode(FolderSync::urlOf(fromLeft ? left : right, step.path),
                                         FolderSync::urlOf(fromLeft ? right : left, step.path), *changedMode);
            collect(*done, *changedMode, {}, index, failures);
        }
        // The copies into one folder are one run of the engine; the runs
        // into different folders go side by side.
        QList<QUrl> folders;
        QHash<QUrl, QList<qsizetype>> byFolder;
        for (const qsizetype index : live) {
            const Step& step = plan.steps[index];
            if (step.type != Step::Case::copy) continue;
            const QUrl& destinationRoot = step.side == Side::left ? right : left;
            const QUrl into = FolderSync::urlOf(destinationRoot, parentOf(step.path), true);
            auto it = byFolder.find(into);
            if (it == byFolder.end()) {
                folders.append(into);
                it = byFolder.insert(into, {});
            }
            it->append(index);
        }
        // The folders they need are made first, in order, each one noted in
        // the journal before it is made.
        std::vector<QList<qsizetype>> groups;
        groups.reserve(size_t(folders.size()));
        for (const QUrl& into : std::as_const(folders))
            groups.push_back(byFolder.value(into));
        std::vector<Part> parts(groups.size());
        std::vector<char> ready(groups.size(), 0);
        for (size_t f = 0; f < groups.size(); ++f) {
            const QUrl& into = std::as_const(folders)[qsizetype(f)];
            const QList<qsizetype>& indexes = groups[f];
            const Step& head = plan.steps[indexes.first()];
            const QUrl& destinationRoot = head.side == Side::left ? right : left;
            Part& part = parts[f];
            part.done = OperationRecord::make(kind);
            const int error = FolderSync::detail::makeDestination(
                destinationRoot, into, *part.done, [&](const QUrl& folder) { journal->makingFolder(folder); });
            if (error) {
                for (const qsizetype index : indexes) {
                    part.done->fail(sourceOf(plan.steps[index]), OperationError::messageFor(error));
                    part.failures.push_back({index, OperationRecord::Failure(sourceOf(plan.steps[index]),
                                                                             OperationError::messageFor(error))});
                }
                continue;
            }
            ready[f] = 1;
        }
        shareOut(groups.size(), [&](size_t f, size_t worker) {
            if (!ready[f]) return;
            const QUrl& into = std::as_const(folders)[qsizetype(f)];
            const QList<qsizetype>& indexes = groups[f];
            Part& part = parts[f];
            if (!engines[worker]) engines[worker] = std::make_unique<TransferEngine>(trash);
            TransferEngine& engine = *engines[worker];
            QList<QUrl> sources;
            QHash<QUrl, qsizetype> owners;
            for (const qsizetype index : indexes) {
                const QUrl source = sourceOf(plan.steps[index]);
                sources.append(source);
                owners.insert(source, index);
            }
            const auto copyOne = [&](const QList<QUrl>& items, qsizetype index) {
                const auto run = OperationRecord::make(kind);
                try {
                    FolderSync::detail::copyReplacing(engine, items, into, *run);
                } catch (const std::exception& e) {
                    if (items.size() > 1) return false;
                    run->fail(items.first(), describe(e));
                }
                collect(*part.done, *run, owners, index, part.failures);
                return true;
            };
            // A run refused as a whole is tried item by item, so only the refused items fail.
            if (!copyOne(sources, indexes.first()))
                for (qsizetype k = 0; k < sources.size(); ++k)
                    copyOne({sources[k]}, indexes[k]);
        });
        for (const Part& part : parts)
            join(*done, part);
        trashAll(trashesLast);
        journal->done(int(last - 1), *done);
        FolderSync::detail::append(*record, *done);
    }
    // Folder times last: every change inside them is done.
    for (auto it = plan.folderTimes.cbegin(); it != plan.folderTimes.cend(); ++it) {
        const bool fromLeft = it.value() == Side::left;
        matchFolderTimes(FolderSync::urlOf(fromLeft ? left : right, it.key(), true),
                         FolderSync::urlOf(fromLeft ? right : left, it.key(), true));
    }
    // The record's failures in the plan's order.
    std::stable_sort(failures.begin(), failures.end(),
                     [](const Indexed& a, const Indexed& b) { return a.index < b.index; });
    const QList<OperationRecord::Step> steps = record->steps();
    auto ordered = OperationRecord::make(kind);
    for (const OperationRecord::Step& step : steps) {
        ordered->add(step);
        for (const QUrl* url : {&step.first, &step.second})
            if (!url->isEmpty())
                if (const auto identity = record->identity(*url)) ordered->noteIdentity(*url, *identity);
    }
    for (const Indexed& failure : failures)
        ordered->fail(failure.failure.url, failure.failure.reason, failure.failure.cause);
    if (keep) keep(ordered);
    return ordered;
}

} // namespace kestrove::FolderDiff
