/*
 * Turns a parsed plain-language command into a reviewed list of files and then into changes on
 * disk. A preview settles the base folder, walks it on a worker and puts the matches into one
 * shared page model, whose button passes the ticked files on with the same command and base. The
 * verb then decides the route: most verbs hand a work function to the operation center, which
 * reports back through a callback, while expiry is set directly. Work functions capture copies of
 * what they need and return records of the steps done and the failures.
 */
#include "Tools/Small/PlainCommandsPage.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/Theme.h"
#include "FileCore/DirectoryLister.h"
#include "FileCore/FileTag.h"
#include "FileCore/NameKey.h"
#include "FileCore/TagLibrary.h"
#include "FileOps/Archives/Archives.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/Naming.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Trash/TrashCan.h"
#include "Housekeeping/DeleteAfter.h"
#include "Operations/OperationCenter.h"
#include "Operations/TagChanges.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ReviewList.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/PathCalls.h"
#include "platform/UserFolders.h"
#include "platform/WorkPools.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace kestrove::PlainCommands {

namespace {

// A folder's entries; one that cannot be read counts as empty.
QList<FileItem> entries(const QUrl& folder) {
    try {
        return DirectoryLister::list(folder);
    } catch (const std::exception&) {
        return {};
    }
}

bool existsAt(const QByteArray& path) {
    return FileStatus::read(path, false).has_value();
}

// Makes a folder and the folders above it that are missing; 0 or the error number.
int makePath(const QByteArray& path) {
    // An existing or empty path ends the recursion. For "/a/b/c" with only "/a" present, the calls
    // go up to "/a", then make "/a/b" and "/a/b/c" on the way back.
    if (path.isEmpty() || existsAt(path)) return 0;
    if (const int error = makePath(FileUrl::parentPath(path))) return error;
    // EEXIST counts as success: something else may have made the folder after the check above.
    if (PathCalls::makeFolder(path, 0755) || errno == EEXIST) return 0;
    return errno;
}

QString baseName(const QUrl& base) {
    return FileUrl::lastComponent(base);
}

QString whichText(const PlainCommand& command) {
    return command.which.isEmpty() ? QStringLiteral("everything") : command.which;
}

QUrl homeFolder() {
    return FileUrl::fromPath(QFile::encodeName(QDir::homePath()), true);
}

// The item at a URL as its folder lists it, or none.
std::optional<FileItem> listed(const QUrl& url) {
    // Reads the whole parent folder to find one name, so each call costs a folder listing. An item
    // that has gone since the preview gives none.
    const QString name = FileUrl::lastComponent(url);
    for (const FileItem& item : entries(FileUrl::parent(url)))
        if (item.name == name) return item;
    return std::nullopt;
}

// The tag a command names: a standard one or one of the library, as spelled
// there and with its colour, else a new one without colour.
FileTag tagNamed(const QString& text) {
    // Standard tags win over library tags of the same name. Typing "work" when the library has
    // "Work" gives the library's tag, not a second one that differs in case.
    for (const FileTag& tag : FileTag::standard())
        if (tag.name.compare(text, Qt::CaseInsensitive) == 0) return tag;
    for (const FileTag& tag : TagLibrary::all())
        if (tag.name.compare(text, Qt::CaseInsensitive) == 0) return tag;
    return FileTag(text, FileTag::Color::none);
}

void performTag(const PlainCommand& command, const QList<QUrl>& urls, std::function<void()> completion) {
    // The tag is looked up once, before the work starts, and the work function gets its own copy.
    const FileTag tag = tagNamed(command.tag.value_or(QString()));
    TagChanges::perform(
        OperationCenter::shared(), QStringLiteral("Tag “%1”").arg(tag.name), urls,
        [tag, urls] { return TagChanges::adding(tag, urls); },
        std::move(completion));
}

// Worker thread: moves each item into the folder its group names, made
// when missing.
OperationRecordPtr organizeByCommand(const PlainCommand& command, const QList<QUrl>& urls, const QUrl& base) {
    OperationRecordPtr record = OperationRecord::make(OperationRecord::Kind::organize);
    const SearchCalendar calendar = SearchCalendar::current();
    for (const QUrl& url : urls) {
        const std::optional<FileItem> item = listed(url);
        // An item that is no longer listed is passed over without a failure entry.
        if (!item) continue;
        const std::optional<QString> group = command.folderFor(*item, calendar);
        // No group, or an empty one, means the command has no folder for this item, and it stays
        // where it is.
        if (!group || group->isEmpty()) continue;
        const QUrl folder = FileUrl::appending(base, *group, true);
        const QByteArray folderPath = FileUrl::path(folder);
        if (!existsAt(folderPath)) {
            // A folder that cannot be made fails only this item; the loop goes on, and a later
            // item of the same group tries again.
            if (const int error = makePath(folderPath)) {
                record->fail(url, QString::fromLocal8Bit(std::strerror(error)), FailureCause::of(error, folder));
                continue;
            }
            // Recorded only when the folder was missing, and ahead of the moves into it; a folder
            // that already existed gets no step.
            record->add(OperationRecord::Step::madeFolder(folder));
        }
        QString name = item->name;
        if (existsAt(FileUrl::path(FileUrl::appending(folder, name))))
            name = Naming::keepBoth(name, false, [&](const QString& candidate) {
                // Tells keepBoth which candidate names are already taken in the target folder.
                return existsAt(FileUrl::path(FileUrl::appending(folder, candidate)));
            });
        const QUrl target = FileUrl::appending(folder, name);
        if (renameExclusive(FileUrl::path(url), FileUrl::path(target)) == 0) {
            record->add(OperationRecord::Step::moved(url, target));
        } else {
            // Copied at once, because the calls below may change errno.
            const int error = errno;
            record->fail(url, QString::fromLocal8Bit(std::strerror(error)), FailureCause::of(error, url));
        }
    }
    return record;
}

// Worker thread: one zip per folder of items, named as the command says.
OperationCenter::Outcome compressByCommand(const PlainCommand& command, const QList<QUrl>& urls) {
    OperationCenter::Outcome outcome;
    outcome.record = OperationRecord::make(OperationRecord::Kind::other);
    QMap<QByteArray, QList<QUrl>> groups;
    // Grouped by parent path: "/a/1", "/b/2" and "/a/3" become two groups, "/a" with two items and
    // "/b" with one, so two zips.
    for (const QUrl& url : urls)
        groups[FileUrl::parentPath(FileUrl::path(url))].append(url);
    for (const QList<QUrl>& group : std::as_const(groups)) {
        OperationRecordPtr record;
        try {
            record = Archives::compress(group);
        } catch (const Error& error) {
            // When the archive throws, every item of the group is reported with the same error,
            // and the other groups are still compressed.
            for (const QUrl& url : group)
                outcome.failures.append({url, error.description(), FailureCause::of(error, url)});
            continue;
        }
        // Compressing can succeed in part, so its failures are passed on even when a zip was made.
        if (record) outcome.failures += record->failures();
        const QList<QUrl> results = record ? record->results() : QList<QUrl>();
        if (results.isEmpty()) continue;
        QUrl made = results.first();
        if (command.destination) {
            QString name = *command.destination;
            // "photos" becomes "photos.zip", while a name that already has the zip extension is
            // kept.
            if (FileItem::extensionOf(name) != u"zip") name += QStringLiteral(".zip");
            try {
                const OperationRecordPtr renamed = BasicOperations::rename(made, name);
                // Follows the zip to its new name, so that the step recorded below points at the
                // file that exists.
                if (renamed && !renamed->results().isEmpty()) made = renamed->results().first();
            } catch (const Error& error) {
                // The zip keeps its own name, and the user hears why.
                outcome.failures.append({made, error.description(), FailureCause::of(error, made)});
            }
        }
        outcome.record->add(OperationRecord::Step::created(made));
    }
    return outcome;
}

void performExpire(const PlainCommand& command, const QList<QUrl>& urls) {
    // A command without a number of days means 30, counted from the current date and time.
    const int64_t days = command.days.value_or(30);
    // Through the tracked list, so the half-hourly check finds the items.
    DeleteAfter::set(Date::fromDateTime(QDateTime::currentDateTime().addDays(days)), urls);
}

} // namespace

ReviewModel& model() {
    static ReviewModel* shared = new ReviewModel({}, true); // lives as long as the program
    return *shared;
}

// Words are matched exactly, in lower case, so a caller with typed text lowers it first, as
// destination() does. A known word whose folder has no path also gives none.
std::optional<QUrl> standardFolder(const QString& word) {
    static const QHash<QString, QStandardPaths::StandardLocation> places = {
        {QStringLiteral("downloads"), QStandardPaths::DownloadLocation},
        {QStringLiteral("desktop"), QStandardPaths::DesktopLocation},
        {QStringLiteral("documents"), QStandardPaths::DocumentsLocation},
        {QStringLiteral("pictures"), QStandardPaths::PicturesLocation},
        {QStringLiteral("movies"), QStandardPaths::MoviesLocation},
        {QStringLiteral("music"), QStandardPaths::MusicLocation},
    };
    const auto it = places.constFind(word);
    if (it == places.constEnd()) return std::nullopt;
    const QString path = UserFolders::writableLocation(it.value());
    if (path.isEmpty()) return std::nullopt;
    return FileUrl::fromPath(QFile::encodeName(path), true);
}

QUrl base(const PlainCommand& command, const std::optional<QUrl>& active) {
    if (command.place) {
        // A place word that is neither a standard folder nor "home" falls through to the active
        // folder, as if no place had been given. The home folder is also the last resort when
        // there is no Downloads folder.
        if (const std::optional<QUrl> folder = standardFolder(*command.place)) return *folder;
        if (*command.place == u"home") return homeFolder();
    }
    if (active) return *active;
    return standardFolder(QStringLiteral("downloads")).value_or(homeFolder());
}

QUrl destination(const QString& name, const QUrl& base) {
    QString expanded = name;
    // Only "~" alone or before a slash means home: "~/Work" becomes the home path plus "/Work",
    // while "~x" is an ordinary name inside the base.
    if (expanded == u"~" || expanded.startsWith(QStringLiteral("~/")))
        expanded = QDir::homePath() + expanded.mid(1);
    if (expanded.startsWith(QLatin1Char('/'))) return FileUrl::fromPath(FileName::encode(expanded), true);
    // Tested after absolute paths and before plain names, so "Pictures" means the user's Pictures
    // folder even when the base has a folder of that name.
    if (const std::optional<QUrl> place = standardFolder(name.toLower())) return *place;
    if (name.isEmpty()) return base;
    QUrl folder = base;
    // Empty parts are skipped: "a//b/" gives the folder "b" in "a" under the base.
    for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        folder = FileUrl::appending(folder, part, true);
    return folder;
}

QList<FileItem> matches(const PlainCommand& command, const QUrl& folder, int limit) {
    QList<QUrl> stack{folder};
    QList<FileItem> results;
    while (!stack.isEmpty()) {
        // Tested between folders, not between items, so the result can exceed the limit: with a
        // limit of 5000, 4999 matches so far and 300 in the next folder, it returns 5299.
        if (results.size() >= limit) break;
        // Taking the last entry walks depth first. The stack also keeps deep trees from using up
        // the call stack.
        const QUrl next = stack.takeLast();
        for (const FileItem& item : entries(next)) {
            // Comes before the subfolder step, so nothing inside a hidden folder is reached
            // either.
            if (item.isHidden()) continue;
            if (item.kind == FileItem::Kind::folder && command.deep) stack.append(item.url());
            // Items with this flag are left out of the results, but a folder that has it is still
            // walked in a deep command.
            if (!(item.flags & FileItem::datalessFlag) && command.matches(item)) results.append(item);
        }
    }
    // Natural name order: case ignored, runs of digits compared as numbers.
    QList<std::pair<NameKey, FileItem>> keyed;
    keyed.reserve(results.size());
    // The key is built once per item instead of in each comparison, and before the item is moved
    // out of the list.
    for (FileItem& item : results)
        keyed.append({NameKey(item.name), std::move(item)});
    // A stable sort, so items with equal names from different folders keep the order in which the
    // walk found them.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    results.clear();
    for (auto& [key, item] : keyed)
        results.append(std::move(item));
    return results;
}

QString emptyText(const PlainCommand& command, const QUrl& base) {
    return QStringLiteral("No files in “%1” match “%2”.").arg(baseName(base), whichText(command));
}

QString subtitle(const PlainCommand& command, const QUrl& base) {
    const QString where = command.deep ? QStringLiteral("Files in “%1” and its subfolders matching “%2”.")
                                       : QStringLiteral("Files in “%1” matching “%2”.");
    return where.arg(baseName(base), whichText(command)) +
           QStringLiteral(
               " Untick any to leave out. Nothing changes until you press Do It, and Undo reverses it.");
}

namespace {
void show(const PlainCommand& command, const QUrl& folder, const QList<FileItem>& files);
} // namespace

void preview(const PlainCommand& command) {
    std::optional<QUrl> active;
    if (FolderViewController* pane = BrowserWindowController::activeFolder()) {
        const QUrl local = pane->session().localURL();
        // A pane without a local folder counts as no active folder, and base() then falls back to
        // Downloads.
        if (!local.isEmpty()) active = local;
    }
    const QUrl folder = base(command, active);
    // The folder (and its subfolders) are walked off the main thread; the page shows when the list is in.
    WorkPools::run(
        WorkPools::forUrl(folder), qApp, [command, folder] { return matches(command, folder, 5000); },
        [command, folder](const QList<FileItem>& files) { show(command, folder, files); });
}

namespace {

void show(const PlainCommand& command, const QUrl& folder, const QList<FileItem>& files) {
    QList<ReviewModel::Row> rows;
    rows.reserve(files.size());
    for (const FileItem& item : files)
        rows.append({item.url(), item.size, Theme::shortDate(item.modified), QString()});
    ReviewModel& page = model();
    // The shared model is filled before the window is made, since the view built below shows this
    // same model.
    page.set(rows, true);
    page.setEmptyText(emptyText(command, folder));
    ReviewModel::Action doIt;
    doIt.title = QStringLiteral("Do It");
    doIt.symbol = QStringLiteral("wand.and.stars");
    doIt.prominent = true;
    // The folder is the one settled at preview time, so switching panes before pressing the button
    // does not change where the files go.
    doIt.run = [command, folder](const QList<QUrl>& urls) {
        perform(command, urls, folder);
        ToolWindow::close(QString::fromLatin1(toolIdentifier));
        return urls;
    };
    page.setActions({doIt});

    // The count is that of the files found; it is put into the header text once and does not
    // follow later unticking.
    const QString title = command.describe(files.size());
    const QString sub = subtitle(command, folder);
    const QString id = QString::fromLatin1(toolIdentifier);
    // Closing an earlier command page first lets the new one be built with its own title and
    // subtitle, while the model is reused.
    ToolWindow::close(id);
    ToolWindow::show(id, L("Command"), {}, nullptr,
                     [title, sub] { return new ReviewListView(&model(), new ToolHeader(title, sub)); });
}

} // namespace

void perform(const PlainCommand& command, const QList<QUrl>& urls, const QUrl& base,
             std::function<void()> completion) {
    // With no files nothing is started, and completion is not called.
    if (urls.isEmpty()) return;
    OperationCenter& center = OperationCenter::shared();
    // Wraps the optional completion for verbs that need a single change; it runs whatever the
    // outcome holds.
    const auto finished = [completion](const OperationCenter::Outcome&) {
        if (completion) completion();
    };
    using Verb = PlainCommand::Verb;
    OperationCenter::Change change;
    change.items = urls;
    switch (command.verb) {
    case Verb::move:
    case Verb::copy: {
        const QUrl dest = destination(command.destination.value_or(QString()), base);
        const QString name = FileUrl::lastComponent(dest);
        const auto mode =
            command.verb == Verb::move ? OperationCenter::Mode::move : OperationCenter::Mode::copy;
        // The destination is made first when it is missing, then the items go.
        change.title = QStringLiteral("Making “%1”").arg(name);
        // This first change concerns the destination alone; the files belong to the transfer that
        // follows it.
        change.items = {dest};
        change.refusedTitle = QStringLiteral("“%1” couldn't be made.").arg(name);
        change.work = [dest, name](const auto&) {
            OperationCenter::Outcome outcome;
            // An existing destination leaves the outcome without a record, and the transfer goes
            // ahead all the same.
            if (!existsAt(FileUrl::path(dest)))
                outcome.record = BasicOperations::newFolder(FileUrl::parent(dest), name);
            return outcome;
        };
        center.perform(std::move(change), [mode, urls, dest, completion](const OperationCenter::Outcome& outcome) {
            // The transfer starts only from this callback, after the folder is in place; an error
            // in making it ends the command here.
            if (outcome.error) return;
            OperationCenter::shared().transfer(mode, urls, dest, std::nullopt, [completion](const QList<QUrl>&) {
                if (completion) completion();
            });
        });
        return;
    }
    case Verb::trash:
        change.title = QStringLiteral("Moving %1 items to the Trash").arg(urls.size());
        change.work = [urls](const auto&) {
            OperationCenter::Outcome outcome;
            outcome.record = BasicOperations::trash(urls, TrashCan::system());
            return outcome;
        };
        center.perform(std::move(change), finished);
        return;
    case Verb::tag:
        // The completion is passed along, so this case must return and not reach the call at the
        // end.
        performTag(command, urls, completion);
        return;
    case Verb::organize:
        change.title = QStringLiteral("Organizing %1 items").arg(urls.size());
        change.verb = QStringLiteral("move");
        change.work = [command, urls, base](const auto&) {
            OperationCenter::Outcome outcome;
            outcome.record = organizeByCommand(command, urls, base);
            return outcome;
        };
        center.perform(std::move(change), finished);
        return;
    case Verb::compress:
        change.title = QStringLiteral("Compressing %1 items").arg(urls.size());
        change.work = [command, urls](const auto&) { return compressByCommand(command, urls); };
        center.perform(std::move(change), finished);
        return;
    case Verb::expire:
        performExpire(command, urls);
        break;
    }
    // Only expiry gets here, because it has finished by now. The other verbs return above and call
    // completion from their callbacks, so falling through would call it too early and twice.
    if (completion) completion();
}

} // namespace kestrove::PlainCommands
