#include "FileOps/Organize/OrganizeApplier.h"

#include "FileOps/DeletionGuard.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/OperationError.h"
#include "FileOps/Organize/OrganizeJournal.h"
#include "FileOps/Organize/OrganizePlanner.h"
#include "FileOps/Organize/OrganizeScanner.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove {

namespace {

QByteArray bytesOf(const QString& path) {
    return FileName::encode(path);
}

// Something is at the path, a dangling link included.
bool present(const QString& path) {
    struct stat st {};
    return ::lstat(bytesOf(path).constData(), &st) == 0;
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) return QStringLiteral("/");
    return path.left(slash);
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString OrganizeResult::summary(int moved, int folders, const QString& folderPath) {
    QString trimmed = folderPath;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const QString name = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
    return QStringLiteral("Organized %1 file%2 into %3 folder%4 in %5")
        .arg(moved)
        .arg(moved == 1 ? QString() : QStringLiteral("s"))
        .arg(folders)
        .arg(folders == 1 ? QString() : QStringLiteral("s"))
        .arg(FileName::displayText(name.isEmpty() ? trimmed : name));
}

OrganizeApplier::OrganizeApplier() = default;

OrganizeApplier::OrganizeApplier(std::function<bool(const QString& path)> isInUse, bool journal)
    : isInUse(std::move(isInUse)), journal(journal) {}

bool OrganizeApplier::stillSafe(const OrganizeItem& item) const {
    const std::optional<FileStatus> status = FileStatus::read(bytesOf(item.path));
    if (!status) return false;
    if (status->isSymlink()) return false;
    if (std::abs(status->modified.secondsSince(item.modified)) >= 1.0) return false;
    if (!status->isDirectory() && status->size != item.length) return false;
    if (DeletionGuard::refusalForPath(bytesOf(item.path), SupportPaths::home())) return false;
    if (isInUse) return !isInUse(item.path);
    return !FileInUse::isOpenElsewhere(item.path);
}

OrganizeResult OrganizeApplier::apply(const OrganizePlan& plan) const {
    OrganizeResult result;
    result.record = OperationRecord::make(OperationRecord::Kind::organize);

    // One look at the open files serves the whole run.
    std::optional<FileInUse::Snapshot> snapshot;
    OrganizeApplier checker = *this;
    if (!checker.isInUse) {
        snapshot = FileInUse::Snapshot::take();
        checker.isInUse = [&snapshot](const QString& path) { return snapshot->contains(path); };
    }

    // 1. Every file is looked at again.
    QList<OrganizeMove> safe;
    for (const OrganizeMove& move : plan.moves()) {
        if (checker.stillSafe(move.item))
            safe.append(move);
        else
            result.skipped.append(move.item.path);
    }

    // 2. The destination folders, one level at a time from the root.
    QString root = plan.root;
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    QSet<QString> wanted;
    for (const OrganizeMove& move : safe)
        wanted.insert(parentOf(move.to));
    QStringList folders = wanted.values();
    std::sort(folders.begin(), folders.end());
    // The levels to make are only listed here; they are made once the
    // journal lists them.
    QStringList toMake;
    QHash<QString, QStringList> levelsOf; // each wanted folder's levels to make
    QSet<QString> failed;
    // Each wanted folder that something other than a folder stands in the
    // way of, with the sentence its files fail with.
    QHash<QString, QString> blocked;
    for (const QString& folder : folders) {
        const QString prefix = root == u"/" ? root : root + QLatin1Char('/');
        if (folder != root && !folder.startsWith(prefix)) {
            // Never outside the organised folder.
            failed.insert(folder);
            continue;
        }
        QString level = root;
        QStringList levels;
        for (const QString& part : folder.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            level = level == u"/" ? level + part : level + QLatin1Char('/') + part;
            if (toMake.contains(level)) {
                levels.append(level);
                continue;
            }
            const std::optional<FileStatus> status = FileStatus::read(bytesOf(level));
            if (status) {
                if (status->isDirectory()) continue;
                failed.insert(folder);
                blocked.insert(
                    folder,
                    QStringLiteral("The folder “%1” couldn't be made. A file of that name is "
                                   "in the way.")
                        .arg(FileName::displayText(level.mid(level.lastIndexOf(QLatin1Char('/')) + 1))));
                break;
            }
            levels.append(level);
            toMake.append(level);
        }
        levelsOf.insert(folder, levels);
    }

    // 3. Final names: free on disk and within this run.
    QSet<QString> claimed;
    const OrganizePlanner::Exists exists = present;
    QList<QPair<QString, QString>> pairs;
    QList<OperationRecord::Failure> failures;
    // Which item each move takes, for the journal: a recovery puts back that
    // item, not another one that has taken its name since.
    QList<OperationRecord::ItemIdentity> items;
    for (const OrganizeMove& move : safe) {
        if (failed.contains(parentOf(move.to))) {
            // Not a skip when a file holds the folder's place: the user must see why.
            if (const auto why = blocked.constFind(parentOf(move.to)); why != blocked.cend())
                failures.append({FileUrl::fromPath(bytesOf(move.item.path)), *why});
            result.skipped.append(move.item.path);
            continue;
        }
        const std::optional<OperationRecord::ItemIdentity> item =
            OperationRecord::identityAt(bytesOf(move.item.path));
        if (!item) {
            result.skipped.append(move.item.path);
            continue;
        }
        const QString to = OrganizePlanner::freeName(move.to, claimed, exists);
        claimed.insert(to.toLower());
        pairs.append({move.item.path, to});
        items.append(*item);
    }

    // 4. The journal, before the first folder is made or file moved; then
    // the folders the moves need, parents first.
    QStringList needed;
    for (const auto& pair : pairs)
        for (const QString& level : levelsOf.value(parentOf(pair.second)))
            if (!needed.contains(level)) needed.append(level);
    std::sort(needed.begin(), needed.end());
    std::optional<OrganizeJournal::Entry> entry;
    if (journal && !pairs.isEmpty()) entry = OrganizeJournal::begin(plan.root, needed, pairs, items);
    QStringList created;
    // Each folder that couldn't be made, with why (for one inside it, the
    // reason of the first level that failed).
    QHash<QString, QString> unmade;
    for (const QString& level : needed) {
        if (const auto parent = unmade.constFind(parentOf(level)); parent != unmade.cend()) {
            unmade.insert(level, *parent);
            continue;
        }
        if (::mkdir(bytesOf(level).constData(), 0755) != 0) {
            const int error = errno;
            unmade.insert(level, QStringLiteral("The folder “%1” couldn't be made. %2")
                                     .arg(FileName::displayText(level.mid(level.lastIndexOf(QLatin1Char('/')) + 1)),
                                          OperationError::messageFor(error)));
            continue;
        }
        created.append(level);
    }

    // 5. The moves, never replacing anything; a name taken since the plan
    // gives way to a free one, noted in the journal before the move.
    QList<QPair<QString, QString>> done;
    for (qsizetype index = 0; index < pairs.size(); ++index) {
        const QString from = pairs[index].first;
        QString to = pairs[index].second;
        if (!result.stopped && stopped && stopped()) result.stopped = true;
        if (result.stopped) {
            result.skipped.append(from);
            continue;
        }
        if (const auto why = unmade.constFind(parentOf(to)); why != unmade.cend()) {
            // Not a skip: the file stays for a reason the user must see.
            failures.append({FileUrl::fromPath(bytesOf(from)), *why});
            result.skipped.append(from);
            continue;
        }
        int rc = renameExclusive(bytesOf(from), bytesOf(to));
        if (rc != 0 && errno == EEXIST) {
            to = OrganizePlanner::freeName(to, claimed, exists);
            claimed.insert(to.toLower());
            if (entry) {
                entry->to[index] = to;
                if (!OrganizeJournal::update(*entry)) {
                    failures.append({FileUrl::fromPath(bytesOf(from)), errorText(errno)});
                    result.skipped.append(from);
                    continue;
                }
            }
            rc = renameExclusive(bytesOf(from), bytesOf(to));
        }
        if (rc != 0) {
            failures.append({FileUrl::fromPath(bytesOf(from)), errorText(errno)});
            result.skipped.append(from);
            continue;
        }
        done.append({from, to});
    }

    // 6. Folders made but not used go again.
    QSet<QString> receiving;
    for (const auto& pair : done)
        receiving.insert(parentOf(pair.second));
    QStringList kept;
    for (qsizetype i = created.size() - 1; i >= 0; --i) {
        const QString& folder = created[i];
        const QString inside = folder + QLatin1Char('/');
        const bool used =
            receiving.contains(folder) || std::any_of(receiving.begin(), receiving.end(),
                                                      [&](const QString& r) { return r.startsWith(inside); });
        if (used)
            kept.prepend(folder);
        else
            ::rmdir(bytesOf(folder).constData());
    }

    // 7. The record.
    if (!done.isEmpty()) {
        for (const QString& folder : kept)
            result.record->add(OperationRecord::Step::madeFolder(FileUrl::fromPath(bytesOf(folder), true)));
        for (const auto& [from, to] : done) {
            const QUrl toUrl = FileUrl::fromPath(bytesOf(to));
            result.record->add(OperationRecord::Step::moved(FileUrl::fromPath(bytesOf(from)), toUrl));
            if (const std::optional<FileStatus> status = FileStatus::read(bytesOf(to)))
                result.record->noteIdentity(toUrl, {status->device, status->inode});
        }
    }
    for (const OperationRecord::Failure& failure : failures)
        result.record->fail(failure.url, failure.reason);

    // 8. The run is complete: its journal goes, or stays until the record
    // is kept where the program hands it over.
    if (entry) {
        if (result.record->isEmpty())
            OrganizeJournal::end(*entry);
        else
            OperationJournal::holdUntilKept(result.record->id(),
                                            [entry = *entry] { OrganizeJournal::end(entry); });
    }

    result.moved = int(done.size());
    result.folders = int(receiving.size());
    return result;
}

} // namespace kestrove
