/*
 * Plans a set of file moves and then carries them out, in two separate stages. The constructor
 * turns the command's lines into rules, walks the folder with an explicit stack and gives a file
 * to the first rule that matches it, collecting source and target pairs in `entries`. It reads the
 * disk but doesn't write to it, so names promised to earlier entries are held in a set. `apply`
 * runs later on the finished list: it makes missing folders, tries an exclusive rename and falls
 * back to copying when the target is on another file system. What happens to the entries, failures
 * included, goes into the one record it returns.
 */
#include "FileOps/Rules/MovePlan.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/NameKey.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/Naming.h"
#include "FileOps/OperationError.h"
#include "FileOps/Rules/MoveAcross.h"
#include "FileOps/Rules/RuleActions.h"
#include "FileOps/Rules/RuleText.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserFolders.h"

#include <QSet>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace kestrove {

namespace {

QByteArray standardizedPath(const QUrl& url) {
    return FileUrl::standardizedPath(FileUrl::path(url));
}

// The user's standard folder for a lower-cased first component, or none.
std::optional<QString> knownFolder(const QString& key) {
    // The keys are lower case and compared exactly, so the caller has to lower the word first, as
    // `resolve` does.
    static const std::array<std::pair<const char*, QStandardPaths::StandardLocation>, 6> table{{
        {"downloads", QStandardPaths::DownloadLocation},
        {"desktop", QStandardPaths::DesktopLocation},
        {"documents", QStandardPaths::DocumentsLocation},
        {"pictures", QStandardPaths::PicturesLocation},
        {"movies", QStandardPaths::MoviesLocation},
        {"music", QStandardPaths::MusicLocation},
    }};
    for (const auto& [name, location] : table)
        if (key == QLatin1String(name)) {
            const QString path = UserFolders::writableLocation(location);
            // An empty location is reported as none, which makes `resolve` treat the word as an
            // ordinary folder name inside the base.
            if (path.isEmpty()) return std::nullopt;
            return path;
        }
    return std::nullopt;
}

// A folder's identity (device and inode), following links; none when it can't be read.
std::optional<std::pair<uint64_t, uint64_t>> identityOf(const QByteArray& path) {
    struct ::stat status {};
    if (::stat(path.constData(), &status) != 0) return std::nullopt;
    return std::pair{uint64_t(status.st_dev), uint64_t(status.st_ino)};
}

QUrl appendingFolders(QUrl folder, const QStringList& pieces) {
    for (const QString& piece : pieces)
        folder = FileUrl::appending(folder, piece, true);
    return folder;
}

} // namespace

bool MovePlan::itemExists(const QUrl& url) {
    // `lstat` looks at a final link itself, so a link whose target is gone still occupies its
    // name.
    struct ::stat status {};
    return ::lstat(FileUrl::path(url).constData(), &status) == 0;
}

QUrl MovePlan::resolve(const QString& destination, const QUrl& base) {
    const QString expanded = RuleText::expandingTilde(destination);
    // The tilde is expanded first, so a path that becomes absolute through it is taken here and
    // never joined to the base.
    if (expanded.startsWith(u'/')) return FileUrl::fromPath(FileName::encode(expanded), true);
    // Empty parts are dropped, so "a//b/" gives the two folders a and b, and a blank destination
    // gives no parts and means the base itself.
    const QStringList pieces = expanded.split(u'/', Qt::SkipEmptyParts);
    const QUrl baseFolder = FileUrl::asDirectory(base);
    if (pieces.isEmpty()) return baseFolder;
    // With no "Downloads" item in the base, "Downloads/Work" becomes Work inside the user's
    // downloads folder. With one there, it becomes Downloads/Work under the base. The lookup uses
    // the lowered word, but the existence check uses the spelling as typed.
    if (const std::optional<QString> known = knownFolder(pieces.first().toLower()))
        if (!itemExists(FileUrl::appending(baseFolder, pieces.first())))
            return appendingFolders(FileUrl::fromPath(FileName::encode(*known), true), pieces.mid(1));
    return appendingFolders(baseFolder, pieces);
}

QString MovePlan::Entry::id() const {
    return FileName::decode(FileUrl::path(source));
}

QUrl MovePlan::Entry::folder() const {
    return FileUrl::parent(target);
}

bool MovePlan::Entry::renamed() const {
    return FileUrl::lastComponentBytes(target) != FileUrl::lastComponentBytes(source);
}

// All the lines are read before the walk starts, because whether to go into subfolders, and which
// of them to leave alone, depends on the whole set of lines.
MovePlan::MovePlan(const MoveCommand& command, Date now, int64_t limit, const ExistsTest& existsTest) {
    const ExistsTest exists = existsTest ? existsTest : ExistsTest(&MovePlan::itemExists);
    // Must be set before the lines are read: `Rule::move` is given it as the folder their
    // destinations relate to.
    base = FileUrl::fromPath(FileName::encode(RuleText::expandingTilde(command.folder)), true);

    // One line asking for subfolders turns this on for the whole walk, and the files found there
    // are then offered to all the rules.
    bool deep = command.deep;
    // Destinations by path, and by identity where they exist already (the
    // listing gives real paths, the lines paths under the folder as typed).
    QSet<QByteArray> destinations;
    // Runs parallel to `rules`, with a slot for an unread line too, so one line number indexes
    // both lists.
    QList<std::optional<std::pair<uint64_t, uint64_t>>> lineIdentities;
    QSet<std::pair<uint64_t, uint64_t>> destinationIdentities;
    for (const QString& line : command.lines()) {
        std::optional<MoveLine> read = Rule::move(line, base, now);
        lineIdentities.append(std::nullopt);
        if (read) {
            deep = deep || read->deep;
            destinations.insert(standardizedPath(read->destination));
            // Stays none for a destination that doesn't exist yet; such a folder can then be
            // recognised by its path alone.
            lineIdentities.last() = identityOf(standardizedPath(read->destination));
            if (lineIdentities.last()) destinationIdentities.insert(*lineIdentities.last());
        }
        // An unread line is appended as none instead of being skipped. The position in `rules` is
        // the line number that `Entry::line` and `unreadLines` report.
        rules.append(std::move(read));
    }
    // Keeps a deep walk out of the folders being filled; otherwise files already in one could be
    // planned into another. The path is tried first, then device and inode, which also catch a
    // destination reached through a link.
    auto isDestination = [&](const QUrl& folder) {
        if (destinations.contains(standardizedPath(folder))) return true;
        const auto identity = identityOf(standardizedPath(folder));
        return identity && destinationIdentities.contains(*identity);
    };

    // Destination folder keys ("path/name" in lower case) claimed so far.
    QSet<QString> claimed;
    // Folder and name are both lowered, so "Report.PDF" and "report.pdf" bound for one folder give
    // the same key and can't both be planned under those names.
    auto keyOf = [](const QUrl& folder, const QString& name) {
        return FileName::decode(standardizedPath(folder)).toLower() + u'/' + name.toLower();
    };
    // The claimed set covers moves that are planned but not yet on disk, and `exists` covers what
    // is there now. A file that this plan will itself move away still holds its name.
    auto isFree = [&](const QUrl& folder, const QString& name) {
        return !claimed.contains(keyOf(folder, name)) && !exists(FileUrl::appending(folder, name));
    };

    const SearchCalendar calendar = SearchCalendar::current();
    // The base goes on the stack without the destination test. A line that targets the base can
    // therefore still pull files up out of its subfolders.
    QList<QUrl> stack{base};
    while (!stack.isEmpty()) {
        // Tested between folders, not between files, so a folder once listed is planned whole. A
        // limit of zero gives an empty plan.
        if (entries.size() >= limit) break;
        // Taking from the end makes the walk depth-first: subfolders a, b and c are pushed in that
        // order and c is walked first. A folder's own files are planned before those of its
        // subfolders.
        const QUrl folder = stack.takeLast();
        QList<FileItem> items;
        try {
            items = DirectoryLister::list(folder);
        } catch (const std::exception&) {
            // A folder that can't be listed counts as empty.
        }
        const auto listedIdentity = identityOf(standardizedPath(folder));
        // Hidden folders are dropped along with hidden files, so a deep walk doesn't enter them.
        items.removeIf([](const FileItem& item) {
            return item.name.startsWith(u'.') || (item.flags & FileItem::hiddenFlag);
        });
        // Finder order: the natural order of names.
        QList<std::pair<NameKey, qsizetype>> order;
        // Sorting pairs of key and index builds each `NameKey` once and leaves the items in place.
        // The order matters beyond looks: the earlier of two files with the same name keeps it,
        // and the later one is renamed.
        order.reserve(items.size());
        for (qsizetype i = 0; i < items.size(); ++i)
            order.append({NameKey(items[i].name), i});
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });

        for (const auto& [key, index] : order) {
            const FileItem& item = items[index];
            // Folders are never offered to the rules; they are either queued for the walk or
            // passed over.
            if (item.kind == FileItem::Kind::folder) {
                if (deep && !isDestination(item.url())) stack.append(item.url());
                continue;
            }
            const Rule::Facts facts(item);
            // The first matching line settles the file, even when the outcome is that it stays
            // where it is.
            for (qsizetype line = 0; line < rules.size(); ++line) {
                const std::optional<MoveLine>& read = rules[line];
                if (!read || !read->rule.matches(facts, now, calendar)) continue;
                const QUrl destination = FileUrl::asDirectory(read->destination);
                // A file already in its destination is left there, and the break keeps later lines
                // from taking it. `listedIdentity` is tested first because two empty optionals
                // compare equal: an unreadable folder would otherwise seem to be the destination
                // of a line whose folder isn't made yet.
                if (standardizedPath(FileUrl::parent(item.url())) == standardizedPath(destination) ||
                    (listedIdentity && lineIdentities[line] == listedIdentity))
                    break;
                QString name = item.name;
                // `keepBoth` is asked for a name with a test that says whether a candidate is
                // taken, hence the negation.
                if (!isFree(destination, name))
                    name = Naming::keepBoth(name, false, [&](const QString& candidate) {
                        return !isFree(destination, candidate);
                    });
                // Claimed at once so that the next file sees it. If x/a.txt and y/a.txt both go to
                // one folder, the first claims "a.txt" and the second finds that key taken and
                // gets another name.
                claimed.insert(keyOf(destination, name));
                entries.append({item.url(), FileUrl::appending(destination, name), int64_t(line), item.size});
                break;
            }
        }
    }
}

QList<int64_t> MovePlan::unreadLines() const {
    QList<int64_t> lines;
    for (qsizetype i = 0; i < rules.size(); ++i)
        if (!rules[i]) lines.append(int64_t(i));
    return lines;
}

// Entries are handled independently: a failure is noted against its source and the loop goes on,
// so one record can hold both moves and failures.
OperationRecordPtr MovePlan::apply(const TrashCan& trash, const Watch& watch) const {
    const OperationRecordPtr record = OperationRecord::make(OperationRecord::Kind::move, Date::now());
    QSet<QByteArray> made;
    int64_t done = 0;
    for (const Entry& entry : entries) {
        // Asked before an entry is begun, so a plain rename is never interrupted halfway. Both
        // members of `watch` may be left unset.
        if (watch.stopped && watch.stopped()) {
            record->wasCancelled = true;
            break;
        }
        // `done` counts entries already dealt with, failed ones included. Three entries report 0,
        // 1 and 2 of 3; there is no closing call with 3.
        if (watch.progress) watch.progress(done, entries.size(), FileUrl::lastComponent(entry.source));
        ++done;
        const QUrl folder = entry.folder();
        const QByteArray folderPath = standardizedPath(folder);
        QList<QByteArray> missing;
        // Climbs until something exists and puts each missing parent in front, since `mkdir` makes
        // one level at a time. If /a exists and /a/b/c is wanted, the list is /a/b, then /a/b/c.
        for (QByteArray at = folderPath; at != "/" && !at.isEmpty() && !itemExists(FileUrl::fromPath(at));
             at = FileUrl::parentPath(at))
            missing.prepend(at);
        bool ready = true;
        for (const QByteArray& path : missing) {
            if (made.contains(path)) continue;
            if (::mkdir(path.constData(), 0755) != 0) {
                // Saved straight away, because the calls that build the message may change
                // `errno`.
                const int error = errno;
                record->fail(entry.source,
                             QStringLiteral("“") + FileName::decode(FileUrl::lastPathComponent(folderPath)) +
                                 QStringLiteral("” couldn't be made: ") + OperationError::messageFor(error));
                ready = false;
                break;
            }
            made.insert(path);
            // Noted before the file moves, so the record lists a folder ahead of what goes into
            // it. The folder stays recorded even if the move then fails.
            record->add(OperationRecord::Step::madeFolder(FileUrl::fromPath(path, true)));
        }
        if (!ready) continue;

        const QByteArray from = FileUrl::path(entry.source);
        const QByteArray to = FileUrl::path(entry.target);
        // The name was free when planned but may be taken by now, so the rename itself has to
        // refuse an existing target.
        if (renameExclusive(from, to) == 0) {
            record->add(OperationRecord::Step::moved(entry.source, entry.target));
            struct ::stat status {};
            // Read from the new path without following a link, so a moved link is noted as itself.
            // If this fails, the move still stands in the record, just without an identity.
            if (::lstat(to.constData(), &status) == 0)
                record->noteIdentity(entry.target, {uint64_t(status.st_dev), uint64_t(status.st_ino)});
            continue;
        }
        const int error = errno;
        // `EXDEV` means source and target are on different file systems, which a rename can't
        // cross. Other errors end this entry, as copying is no answer to them.
        if (error != EXDEV) {
            record->fail(entry.source, OperationError::messageFor(error));
            continue;
        }
        // Another file system. A plain file is copied, put on disk and given
        // its chosen name before the original goes, journalled as one move:
        // a crash leaves it whole under one of its two names.
        if (struct ::stat status{}; ::lstat(from.constData(), &status) == 0 && S_ISREG(status.st_mode)) {
            // The record is passed in along with the chosen name, so nothing is added here on
            // success.
            const MoveAcross::Result moved =
                MoveAcross::move(entry.source, folder, *record, FileUrl::lastComponent(entry.target));
            if (moved.outcome == MoveAcross::Result::Outcome::moved) continue;
            record->fail(
                entry.source,
                moved.outcome == MoveAcross::Result::Outcome::changed
                    ? QStringLiteral("“%1” changed while it was being moved, so it stays where it is.")
                          .arg(FileName::displayText(FileUrl::lastComponent(entry.source)))
                    : QStringLiteral("It couldn't be moved to “") +
                          FileName::decode(FileUrl::lastPathComponent(folderPath)) + QStringLiteral("”: ") +
                          OperationError::messageFor(moved.error));
            continue;
        }
        // Anything else: the engine copies, flushes, then removes the
        // original, its journal letting the next launch clear a partial copy.
        TransferEngine engine(trash);
        OperationRecordPtr moved;
        try {
            // The engine is given the folder and not the planned name, so a clash there is settled
            // by the keep-both answer.
            moved = engine.run(
                TransferEngine::Mode::move, {entry.source}, FileUrl::asDirectory(folder),
                [](const Conflict&) {
                    return ConflictAnswer{ConflictChoice::keepBoth, false};
                },
                [&](const TransferProgress&) {
                    // Lets a stop request take effect during a long copy instead of waiting for
                    // the next entry.
                    if (watch.stopped && watch.stopped()) engine.cancel();
                });
        } catch (const std::exception&) {
        }
        // `moved` is still null if the engine threw. That, a failure, an empty result and a
        // cancellation all become one failure for this file.
        if (!moved || !moved->failures().isEmpty() || moved->results().isEmpty() || moved->wasCancelled) {
            record->fail(entry.source, QStringLiteral("It couldn't be moved to “") +
                                           FileName::decode(FileUrl::lastPathComponent(folderPath)) +
                                           QStringLiteral("”."));
            continue;
        }
        // The engine kept a record of its own; its steps are joined to this one so that a single
        // undo covers the whole run.
        RuleActions::append(*record, *moved);
    }
    return record;
}

} // namespace kestrove
