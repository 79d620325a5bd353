/*
 * Turns the rows of a folder comparison into a plan of copy, trash and permission steps, and
 * carries that plan out. Rows are put in tree order first, because planning relies on meeting a
 * folder before its contents when it decides which rows a whole-folder step already covers. The
 * plan keeps each step beside the state both sides had when compared. Applying it checks that
 * state again just before each step, tells a journal about the work, and gathers the results in
 * one operation record. A failed check or copy is recorded, and the steps after it still run.
 */
#include "FileOps/FolderDiff.h"

#include "FileCore/NameKey.h"
#include "FileOps/BasicOperations.h"
#include "FileOps/OperationError.h"
#include "FileOps/SyncJournal.h"
#include "FileOps/TransferEngine.h"
#include "FileOps/TrashCan.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QHash>
#include <algorithm>
#include <numeric>
#include <vector>

namespace kestrove::FolderDiff {

namespace {

using FolderSync::Difference;
using FolderSync::Row;

// A side without an item counts as no folder.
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
        // The side in a mode or copy step is the source, so Side::left here means the left
        // permissions are set on the right item. In a trash step the side is where the item itself
        // lies.
        if (row.left && d == Difference::differentMode) return Step::mode(row.path, Side::left);
        // A left item that differs is copied even when the right one is newer. A rightNewer row
        // gives a step with both replaces and replacesNewer set, which the summary uses for its
        // warning.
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
        // Rows present on both sides match neither test, so this action leaves them alone.
        if (d == Difference::onlyLeft) return Step::trash(row.path, Side::left, isFolder(row.left));
        if (d == Difference::onlyRight) return Step::trash(row.path, Side::right, isFolder(row.right));
        return std::nullopt;
    case Action::makeRightMatchLeft:
        // An item found just on the right has no left source, so without this test it would fall
        // through to no step and stay there.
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
    // "a/b/c" gives "a/b" and "a" gives the empty path, which urlOf takes as the root itself and
    // which ends the upward walk in visible.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString describe(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->description();
    return QString::fromUtf8(e.what());
}

} // namespace

int Plan::copiesToRight() const {
    // Counts steps, not files: a folder copied whole is one step and so one item in the summary.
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
    // A replacement is itself a copy step from one of the two sides, so the bracket added below
    // has a copy sentence to follow. Three copies to the right with one replacement read "Copies 3
    // items to the right (1 replaces the copy there, which goes to the Trash)."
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
    // Tested before the unreadable items are added, so a plan without steps still says so and then
    // names what it leaves alone.
    if (text.isEmpty()) text = QStringLiteral("Nothing to do.");
    if (const int n = replacementsOfNewer(); n > 0)
        text += n == 1 ? QStringLiteral(" 1 replaced copy is newer than the one replacing it.")
                       : QStringLiteral(" ") + QString::number(n) +
                             QStringLiteral(" replaced copies are newer than the ones replacing them.");
    if (const qsizetype n = unreadable.size(); n > 0) {
        // With five unreadable paths the text names three and ends in "2 more".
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

// Compares paths component by component instead of as plain text. In plain text "a b" would sort
// between "a" and "a/b", since a space comes before a slash, and would part a folder from its
// contents.
QList<Row> treeOrder(const QList<Row>& rows) {
    // One key per distinct component text, made once.
    QHash<QString, int> keyIndex;
    std::vector<NameKey> keys;
    std::vector<std::vector<int>> paths(size_t(rows.size()));
    std::vector<std::vector<QString>> texts(size_t(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QStringList components = rows[i].path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString& component : components) {
            auto it = keyIndex.constFind(component);
            if (it == keyIndex.cend()) {
                // The index is taken before the key is appended, so it is the place the new key is
                // about to get.
                it = keyIndex.insert(component, int(keys.size()));
                keys.emplace_back(component);
            }
            paths[size_t(i)].push_back(*it);
        }
    }
    std::vector<qsizetype> order(size_t(rows.size()));
    std::iota(order.begin(), order.end(), 0);
    // The first component whose text differs decides the order. The sort is stable, so rows that
    // compare equal keep the order they came in.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const std::vector<int>& pa = paths[size_t(a)];
        const std::vector<int>& pb = paths[size_t(b)];
        const size_t common = std::min(pa.size(), pb.size());
        for (size_t k = 0; k < common; ++k) {
            if (pa[k] == pb[k]) continue; // the same component text
            return keys[size_t(pa[k])] < keys[size_t(pb[k])];
        }
        // When one path is the start of the other, the shorter goes first. This puts a folder
        // ahead of what it holds, as plan needs.
        return pa.size() < pb.size();
    });
    QList<Row> result;
    result.reserve(rows.size());
    for (qsizetype i : order)
        result.append(rows[i]);
    return result;
}

// A top-level "a" has depth 0 and "a/b/c" has depth 2; the empty path gives -1.
int depth(const QString& path) {
    return int(path.split(QLatin1Char('/'), Qt::SkipEmptyParts).size()) - 1;
}

bool isSharedFolder(const Row& row) {
    return isFolder(row.left) && isFolder(row.right);
}

// Works in two passes: the first marks each shown row and the folders above it, the second picks
// the marked rows in their given order.
QList<Row> visible(const QList<Row>& rows, const QSet<Difference>& showing) {
    QSet<QString> marked;
    for (const Row& row : rows) {
        // A shared folder shows only above a shown row, or as one it could not read.
        if ((isSharedFolder(row) && row.difference != Difference::unknown) ||
            !showing.contains(row.difference))
            continue;
        // Stops at a marked path, because whoever marked it marked its ancestors too. After
        // "a/b/c", the row "a/b/d" adds itself and stops at "a/b".
        for (QString path = row.path; !path.isEmpty() && !marked.contains(path); path = parentOf(path))
            marked.insert(path);
    }
    QList<Row> result;
    for (const Row& row : rows)
        if (marked.contains(row.path)) result.append(row);
    return result;
}

Plan plan(Action action, const QList<Row>& rows, const std::optional<QSet<QString>>& chosen,
          bool inTreeOrder) {
    // A caller that passes inTreeOrder vouches for the order. If a child came ahead of its folder,
    // it would get a step of its own besides the folder's.
    const QList<Row> ordered = inTreeOrder ? rows : treeOrder(rows);
    // Making the right side match the left covers the whole tree, so a selection is ignored for
    // that action.
    const bool selective = chosen.has_value() && action != Action::makeRightMatchLeft;
    // Chosen shared folders stand for everything inside them.
    QSet<QString> chosenShared;
    if (selective)
        for (const Row& row : ordered)
            if (isSharedFolder(row) && chosen->contains(row.path)) chosenShared.insert(row.path);
    Plan result;
    // Folders that one step deals with whole; rows inside them get no step. If a left file "a"
    // replaces a right folder "a", the right-only row "a/b" goes with the folder and must not be
    // trashed separately.
    QSet<QString> handled;
    QSet<QString> unknown;
    for (const Row& row : ordered) {
        if (selective && !chosen->contains(row.path) && !FolderSync::detail::isInside(row.path, chosenShared))
            continue;
        if (row.difference == Difference::unknown) {
            // Names the topmost unreadable path alone. Paths below it are still added to the set
            // but not reported again.
            if (!FolderSync::detail::isInside(row.path, unknown)) result.unreadable.append(row.path);
            unknown.insert(row.path);
            continue;
        }
        // A folder on both sides gets no step itself; the rows inside it are planned one by one.
        if (isSharedFolder(row) || FolderSync::detail::isInside(row.path, handled)) continue;
        const std::optional<Step> step = stepFor(action, row);
        if (!step) continue;
        // A folder copied or trashed whole, or replaced by a copy, takes what it holds along.
        if (step->isFolder || (step->replaces && isFolder(step->side == Side::left ? row.right : row.left)))
            handled.insert(step->path);
        result.steps.append(*step);
        // Keeps what the comparison saw on both sides, a missing item included, for the check in
        // apply.
        result.seen.insert(row.path, Seen{row.left, row.right});
    }
    return result;
}

OperationRecordPtr apply(const Plan& plan, const QUrl& left, const QUrl& right, const TrashCan& trash,
                         const std::function<void(const OperationRecordPtr&)>& keep) {
    const bool copies = std::any_of(plan.steps.begin(), plan.steps.end(),
                                    [](const Step& s) { return s.type == Step::Case::copy; });
    // The record has one kind for the whole run: copy if the plan holds a copy step, otherwise
    // trash, also for a plan of permission changes alone.
    const OperationRecord::Kind kind = copies ? OperationRecord::Kind::copy : OperationRecord::Kind::trash;
    auto record = OperationRecord::make(kind);
    TransferEngine engine(trash);
    std::optional<SyncJournal::Run> journal;
    // The loop below runs just for a plan with steps, so the journal exists wherever it is used
    // there.
    if (!plan.steps.isEmpty()) journal.emplace(left, right);
    for (qsizetype index = 0; index < plan.steps.size(); ++index) {
        const Step& step = plan.steps[index];
        if (const auto seen = plan.seen.constFind(step.path); seen != plan.seen.cend()) {
            // Both sides must still be as seen, and a side that had no item must still have none.
            // Otherwise the step is recorded as failed and skipped before the journal is told of
            // it.
            if (!FolderSync::detail::unchanged(left, step.path, seen->left) ||
                !FolderSync::detail::unchanged(right, step.path, seen->right)) {
                record->fail(
                    FolderSync::urlOf(step.side == Side::left ? left : right, step.path, step.isFolder),
                    FolderSync::detail::changedText(step.path));
                continue;
            }
        }
        // Each step gets its own record, so that the journal receives that step's results alone
        // before they join the whole run's.
        const auto done = OperationRecord::make(kind);
        if (step.type == Step::Case::trash) {
            const QUrl item =
                FolderSync::urlOf(step.side == Side::left ? left : right, step.path, step.isFolder);
            // The journal is told before the item moves, and likewise before a copy or a new
            // folder below.
            journal->trashing(int(index), item);
            FolderSync::detail::append(*done, *BasicOperations::trash({item}, trash));
        } else if (step.type == Step::Case::mode) {
            const bool fromLeft = step.side == Side::left;
            FolderSync::detail::copyMode(FolderSync::urlOf(fromLeft ? left : right, step.path),
                                         FolderSync::urlOf(fromLeft ? right : left, step.path), *done);
        } else {
            const bool fromLeft = step.side == Side::left;
            const QUrl source = FolderSync::urlOf(fromLeft ? left : right, step.path, step.isFolder);
            const QUrl& destinationRoot = fromLeft ? right : left;
            // The copy goes into the parent folder: for "a/b" that is "a" under the other root,
            // for "a" the root itself.
            const QUrl into = FolderSync::urlOf(destinationRoot, parentOf(step.path), true);
            journal->copying(int(index), source, into, FolderSync::urlOf(destinationRoot, step.path));
            // Makes missing parent folders from the top down and records them in done. On an error
            // the copy is not tried, but folders made so far stay in the record.
            const int error = FolderSync::detail::makeDestination(
                destinationRoot, into, *done, [&](const QUrl& folder) { journal->makingFolder(folder); });
            if (error) {
                done->fail(source, OperationError::messageFor(error));
            } else {
                try {
                    FolderSync::detail::copyReplacing(engine, source, into, *done);
                } catch (const std::exception& e) {
                    // An exception from the copy becomes a failure of this step, so the journal
                    // and the whole record still get its results.
                    done->fail(source, describe(e));
                }
            }
        }
        journal->done(int(index), *done);
        FolderSync::detail::append(*record, *done);
    }
    // The callback gets the finished record before the caller does, also when the plan was empty
    // or steps failed.
    if (keep) keep(record);
    return record;
}

} // namespace kestrove::FolderDiff
