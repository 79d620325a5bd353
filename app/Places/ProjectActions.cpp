/*
 * Finds the build output folders of a project, moves them to the Trash after a question, and makes
 * the project submenu of a pane. The menu's clean item calls cleanBuildFolders(), which runs
 * find() on a worker, asks with the text from confirmation() and hands the folders on to be
 * trashed. The device and inode recorded by find() travel along to that last step, which uses them
 * to tell whether a path still leads to the folder found. Menu actions hold the pane weakly and
 * copy the project's values, so they don't depend on the project info staying in place.
 */
#include "Places/ProjectActions.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Browser/Pane/PaneExtras.h"
#include "Browser/PaneCommands/PaneTerminalCommands.h"
#include "Design/Modal.h"
#include "FileCore/DirectoryLister.h"
#include "FileCore/FileItem.h"
#include "FileCore/FolderSizer.h"
#include "FileOps/Housekeeping/BuildFolders.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Places/ProjectPage.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Tools/Reviews/GroupTrash.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>

namespace kestrove::ProjectActions {

namespace {

// Tested between folders, not within one: with 199 candidates and three more in the next folder,
// the search ends with 202.
constexpr int foundLimit = 200;
constexpr int listedLimit = 12;
constexpr int scriptLimit = 15;

QString actionsText(const char* english) {
    return QCoreApplication::translate("ProjectActions", english);
}

} // namespace

// Used twice: find() picks folders by these names, and BuildFolders::trash gets the same list for
// its check before trashing. Names match exactly, upper and lower case included.
const QStringList& buildFolders() {
    static const QStringList names = {
        QStringLiteral("node_modules"), QStringLiteral(".build"),      QStringLiteral("target"),
        QStringLiteral("dist"),         QStringLiteral("build"),       QStringLiteral(".next"),
        QStringLiteral("DerivedData"),  QStringLiteral("__pycache__"), QStringLiteral(".pytest_cache"),
        QStringLiteral("Pods"),         QStringLiteral(".gradle"),
    };
    return names;
}

// Blocking, as it lists folders and measures sizes, so run it on a worker. `realRoot` is written
// only when the root lists at least one item; otherwise it stays as it was and the result is
// empty.
QList<Found> find(const QUrl& root, QByteArray* realRoot) {
    QList<Found> candidates;
    bool first = true;
    // An explicit stack instead of recursion, so deep trees don't use up the call stack.
    QList<QUrl> stack{root};
    while (!stack.isEmpty()) {
        const QUrl folder = stack.takeLast();
        if (candidates.size() >= foundLimit) break;
        QList<FileItem> items;
        try {
            items = DirectoryLister::list(folder);
        } catch (const std::exception&) {
            // A folder that can't be listed is skipped and the search goes on; if that is the
            // root, nothing is found.
            continue;
        }
        // Items are named from the folder's real path.
        if (std::exchange(first, false) && realRoot && !items.isEmpty())
            *realRoot = FileUrl::parentPath(FileUrl::path(items.first().url()));
        for (const FileItem& item : items) {
            // Links, packages, files and the rest are never entered or taken.
            if (item.kind != FileItem::Kind::folder) continue;
            // The name test comes before the dot test, so ".build" or ".gradle" is taken while
            // other dot folders, such as ".git", aren't entered. A folder taken isn't entered
            // either: a "dist" inside "node_modules" goes with it and isn't counted twice.
            if (buildFolders().contains(item.name)) {
                // Device and inode identify the folder itself, not just its path. One whose status
                // can't be read is left out.
                if (const std::optional<FileStatus> status = FileStatus::read(item.path(), false))
                    if (status->isDirectory())
                        candidates.append({item.url(), 0, status->device, status->inode});
            } else if (!item.name.startsWith(u'.')) {
                stack.append(item.url());
            }
        }
    }
    // What Git keeps is no build output, whatever its name.
    QList<QByteArray> paths;
    for (const Found& candidate : candidates)
        paths.append(FileUrl::path(candidate.url));
    // Asked once for the whole list rather than folder by folder.
    const QList<QByteArray> untracked = BuildFolders::withoutTrackedFiles(paths);
    QList<Found> found;
    for (Found candidate : candidates) {
        if (!untracked.contains(FileUrl::path(candidate.url))) continue;
        // Measured after the Git filter, so no time goes into folders that are dropped. A folder
        // that can't be measured counts as 0 bytes but stays in the list, so the total shown may
        // be too low.
        const std::optional<FolderSizer::Result> size = FolderSizer::measure(candidate.url);
        candidate.bytes = size ? size->bytes : 0;
        found.append(candidate);
    }
    return found;
}

// Here `root` must be the real path that the found URLs start with; otherwise the lines show full
// paths.
std::pair<QString, QString> confirmation(const QUrl& root, const QList<Found>& found) {
    qint64 total = 0;
    for (const Found& f : found)
        total += f.bytes;
    QList<Found> largest = found;
    // Sorts a copy, largest first; folders of equal size keep the order they were found in.
    std::stable_sort(largest.begin(), largest.end(),
                     [](const Found& a, const Found& b) { return a.bytes > b.bytes; });
    const QString prefix = FileName::decode(FileUrl::path(root)) + u'/';
    QStringList lines;
    // The message counts every folder, the list names the 12 largest: with 30 found, the title
    // says 30 above 12 lines.
    for (qsizetype i = 0; i < largest.size() && i < listedLimit; ++i) {
        QString path = FileName::decode(FileUrl::path(largest[i].url));
        // With the root "/home/a/app", "/home/a/app/web/dist" is shown as "web/dist".
        if (path.startsWith(prefix)) path = path.mid(prefix.size());
        lines.append(QStringLiteral("• ") + DisplayName::visible(path) + QStringLiteral(" — ") +
                     Format::byteCount(largest[i].bytes));
    }
    const QString message = actionsText("Move %1 build folders (%2) to the Trash?")
                                .arg(found.size())
                                .arg(Format::byteCount(total));
    const QString informative =
        actionsText("%1\n\nThey're rebuilt the next time the project builds. Undo brings them back.")
            .arg(lines.join(u'\n'));
    return {message, informative};
}

// `done` may be empty. It is called when nothing was found, when the user declines, and after the
// trashing.
void cleanBuildFolders(const QUrl& root, QObject* context, std::function<void()> done) {
    struct Search {
        QList<Found> found;
        QByteArray realRoot;
    };
    WorkPools::run(
        WorkPools::forUrl(root), context,
        [root] {
            // The worker returns the folders and the real root together, as the second half needs
            // both.
            Search search;
            search.found = find(root, &search.realRoot);
            return search;
        },
        [root, context, done](Search search) {
            const QList<Found>& found = search.found;
            const QByteArray rootPath = search.realRoot;
            auto finish = [done] {
                if (done) done();
            };
            if (found.isEmpty()) {
                OperationCenter::shared().alert(
                    actionsText("Nothing to clean"),
                    actionsText("No build folders were found in “%1”.")
                        .arg(FileName::displayText(FileUrl::lastComponent(root))));
                return finish();
            }
            // Built from the real root rather than `root`, which may lead through a link and then
            // wouldn't match the found paths.
            const auto [message, informative] = confirmation(FileUrl::fromPath(rootPath, true), found);
            PaneAlert alert;
            alert.messageText = message;
            alert.informativeText = informative;
            alert.alertStyle = PaneAlert::Style::warning;
            alert.addButton(actionsText("Move to Trash"));
            alert.addButton(actionsText("Cancel"));
            // `context` can be any QObject; if it is no widget, the alert runs without a parent
            // window.
            QWidget* window = qobject_cast<QWidget*>(context);
            // Anything but the first button, closing the alert included, leaves the folders alone.
            if (alert.run(window ? window->window() : nullptr) != PaneAlert::firstButton) return finish();
            // Two lists of the same folders in the same order: `chosen` is what GroupTrash works
            // with, `folders` adds the identity checked before trashing.
            QList<QUrl> chosen;
            QList<BuildFolders::Folder> folders;
            for (const Found& f : found) {
                chosen.append(f.url);
                folders.append({FileUrl::path(f.url), f.device, f.inode});
            }
            // Right before it goes, each must still be the folder found, with
            // a build folder's name, reached from the project without a link
            // on the way, and hold nothing Git keeps.
            GroupTrash::Send send = [rootPath, folders](const QList<QUrl>&) {
                // The URL argument goes unused because bare URLs lack device and inode. The
                // captures are copies, so they hold however late this runs.
                return BuildFolders::trash(rootPath, folders, buildFolders(), TrashCan::system());
            };
            // The set of paths handed back is ignored: `done` learns that the work ended, not
            // which folders went.
            GroupTrash::trash(
                context, chosen, chosen, [finish](const QSet<QByteArray>&) { finish(); }, send);
        });
}

// Returns null without a pane or when the pane shows no project, so check the result before adding
// it to a menu. The submenu is owned by `parent`.
QAction* menu(FolderViewController* pane, QMenu* parent) {
    if (!pane) return nullptr;
    const std::optional<ProjectInfo>& project = pane->extras()->project();
    if (!project) return nullptr;
    auto* submenu = new QMenu(actionsText("%1 Project").arg(ProjectInfo::toString(project->kind())), parent);
    submenu->setObjectName(QStringLiteral("ProjectActionsMenu"));
    QAction* page = submenu->addAction(actionsText("Project Page…"));
    QObject::connect(page, &QAction::triggered, submenu, [weak = QPointer<FolderViewController>(pane)] {
        if (weak) weak->perform(QStringLiteral("showProjectPage:"));
    });
    // Also the anchor for the editor items, which arrive later and are inserted above it.
    QAction* editorsEnd = submenu->addSeparator();
    const QUrl root = project->root;
    // Each script runs only when its item is chosen, typed into the pane's
    // terminal drawer where the user watches it and can stop it.
    for (qsizetype i = 0; i < project->scripts.size() && i < scriptLimit; ++i) {
        const QString command = project->scripts[i].command;
        // The argument list is what runs, word by word; `command` serves only as the item's title.
        const QStringList words = project->scripts[i].arguments;
        // The script's name is the project's text: shown with its marks, and
        // an "&" in it drawn rather than taken for the item's key.
        QAction* run = submenu->addAction(
            actionsText("Run “%1”").arg(DisplayName::visible(command).replace(u'&', QStringLiteral("&&"))));
        // Words and root are copied, since the pane may have moved to another project by the time
        // the item is chosen.
        QObject::connect(run, &QAction::triggered, pane,
                         [words, root, weak = QPointer<FolderViewController>(pane)] {
                             if (weak) PaneCommands::of(*weak).terminal().runInDrawer(words, root);
                         });
    }
    // Without scripts, `editorsEnd` already stands right above the clean item, and a second
    // separator would follow it directly.
    if (!project->scripts.isEmpty()) submenu->addSeparator();
    QAction* clean = submenu->addAction(actionsText("Clean Build Folders…"));
    QObject::connect(clean, &QAction::triggered, pane, [root, weak = QPointer<FolderViewController>(pane)] {
        if (weak) cleanBuildFolders(root, weak);
    });
    // The installed editors are read from the desktop's entries on a worker.
    QPointer<QMenu> weakMenu(submenu);
    // The menu is returned without waiting for this, so it can be open before the editors appear
    // in it.
    WorkPools::run(
        WorkPools::system(), submenu, [] { return ProjectEditors::installed(); },
        [weakMenu, editorsEnd, root](QList<ProjectEditors::Editor> editors) {
            if (!weakMenu) return;
            for (const ProjectEditors::Editor& editor : editors) {
                auto* action = new QAction(actionsText("Open in %1").arg(editor.name), weakMenu);
                QObject::connect(action, &QAction::triggered, weakMenu,
                                 [editor, root] { ProjectEditors::open(editor, root); });
                // Inserting before the same separator each time keeps the editors in the order
                // received, between the project page and the scripts.
                weakMenu->insertAction(editorsEnd, action);
            }
        });
    // This action belongs to the submenu and goes when the submenu is deleted.
    return submenu->menuAction();
}

} // namespace kestrove::ProjectActions
