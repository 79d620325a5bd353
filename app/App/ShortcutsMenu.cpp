/*
 * Fills the same submenu for two places: a context menu row, which gets a new submenu through
 * menu(), and the application menu's Services, which hands its own menu to fill(). The fixed
 * actions are there at once, while the scripts are listed on a worker and slipped in above them
 * later on the GUI thread. Because a menu can be closed or refilled in between, the late part
 * holds guarded pointers and gives up when either is gone. install() must run once before either
 * place shows anything.
 */
#include "App/ShortcutsMenu.h"

#include "App/Automation.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/Window/BrowserWindowController.h"
#include "FileCore/FileItem.h"
#include "Operations/OperationCenter.h"
#include "Operations/UserScripts.h"
#include "Support/Commands.h"
#include "Support/DisplayName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>

namespace kestrove::ShortcutsMenu {

namespace {

QString shortcutsText(const char* english) {
    return QCoreApplication::translate("ShortcutsMenu", english);
}

// A script's name as a menu item: a tab or line break shows as a mark, and a
// literal "&" is doubled, or it would mark a mnemonic.
QString shortcutTitle(const QUrl& script) {
    return DisplayName::visible(FileUrl::lastComponent(script)).replace(u'&', QStringLiteral("&&"));
}

} // namespace

// The submenu belongs to `parent`, so a caller that only keeps its menuAction() need not delete
// it.
QMenu* menu(const QList<QUrl>& items, const QUrl& workingFolder, QWidget* parent) {
    auto* submenu = new QMenu(shortcutsText("Shortcuts"), parent);
    submenu->setObjectName(QStringLiteral("shortcutsMenu"));
    fill(submenu, items, workingFolder);
    return submenu;
}

void fill(QMenu* submenu, const QList<QUrl>& items, const QUrl& workingFolder) {
    // Clearing also deletes the actions this menu owns, including the separator of an earlier
    // fill. That is how a script listing still under way for the earlier fill finds out that it is
    // outdated.
    submenu->clear();
    // The separator goes in first because it marks the place for the scripts: they are inserted
    // before it, and the fixed actions are appended after it.
    QAction* actionsStart = submenu->addSeparator();
    // Only local items can be revealed, so other URLs are dropped here. The scripts below still
    // get the full `items` list.
    QList<QByteArray> paths;
    for (const QUrl& item : items)
        if (item.isLocalFile()) paths.append(FileUrl::path(item));
    QAction* reveal = submenu->addAction(shortcutsText("Show in Kestrove"));
    reveal->setEnabled(!paths.isEmpty());
    QObject::connect(reveal, &QAction::triggered, submenu, [paths] { Automation::reveal(paths); });
    QObject::connect(
        submenu->addAction(shortcutsText("Get Latest Download")), &QAction::triggered, submenu, [] {
            // The Downloads folder is read on its volume's pool; the file is then shown.
            const QByteArray downloads = Automation::downloadsFolder();
            WorkPools::run(
                WorkPools::forPath(downloads), qApp,
                [downloads]() -> std::optional<QByteArray> {
                    // An empty folder path takes the same road as a folder without a finished
                    // download: no value, and so the alert.
                    if (downloads.isEmpty()) return std::nullopt;
                    return Automation::latestDownload(downloads);
                },
                [](std::optional<QByteArray> latest) {
                    if (latest) {
                        Automation::reveal({*latest});
                        return;
                    }
                    OperationCenter::shared().alert(shortcutsText("No downloads to show"),
                                                    shortcutsText("There is no finished download in your "
                                                                  "Downloads folder."));
                });
        });
    QObject::connect(submenu->addAction(shortcutsText("Search by Meaning in Kestrove")), &QAction::triggered,
                     submenu, [] { Automation::searchByMeaning(QString()); });
    QObject::connect(submenu->addAction(shortcutsText("Sort My Downloads")), &QAction::triggered, submenu,
                     [] { Automation::sortDownloads(); });

    // The user's scripts come first, once their folder is read.
    QPointer<QMenu> guard(submenu);
    // Guarding the menu alone would not be enough: after a refill the menu still lives but this
    // separator is gone, and without the check the old scripts would be added to the new content.
    QPointer<QAction> before(actionsStart);
    WorkPools::forPath(SupportPaths::dataHome())->start([guard, before, items, workingFolder] {
        // Runs on the worker and touches no widget; the guarded pointers are merely carried along.
        // With 75 scripts the first 60 are kept.
        const QList<QUrl> scripts = UserScripts::list().mid(0, scriptLimit);
        QMetaObject::invokeMethod(
            qApp,
            [guard, before, items, workingFolder, scripts] {
                // Checked on the GUI thread, where the menu and its actions are deleted, so
                // neither can vanish between this test and the insertions.
                if (!guard || !before) return;
                for (const QUrl& script : scripts) {
                    auto* entry = new QAction(shortcutTitle(script), guard);
                    entry->setObjectName(QStringLiteral("shortcutScript"));
                    QObject::connect(entry, &QAction::triggered, entry, [script, items, workingFolder] {
                        UserScripts::run(script, items, workingFolder);
                    });
                    // Inserting each entry before the same separator keeps the scripts in the
                    // order of the list.
                    guard->insertAction(before, entry);
                }
                if (scripts.isEmpty()) {
                    QAction* none = new QAction(shortcutsText("No scripts yet"), guard);
                    none->setEnabled(false);
                    guard->insertAction(before, none);
                }
            },
            Qt::QueuedConnection);
    });
}

void install() {
    struct Row final : ContextMenuRow {
        QAction* addRow(const QList<FileItem>& items, FolderViewController* pane, QMenu* into) override {
            // Without items or a pane there is no row at all, unlike Services, which is filled
            // even then.
            if (items.isEmpty() || !pane) return nullptr;
            QList<QUrl> urls;
            for (const FileItem& item : items)
                urls.append(item.url());
            return menu(urls, pane->folder(), into)->menuAction();
        }
    };
    // Static because the context menu keeps the bare address of the row after install() has
    // returned.
    static Row row;
    PaneServices::application().contextMenu.shortcuts = &row;
    // The application menu's Services: the same, for the active pane's selection.
    Commands::shared().setLiveMenuProvider(QStringLiteral("services"), [](QMenu* services) {
        // Without an active pane both stay empty; fill() then still adds its rows, with the reveal
        // action disabled.
        QList<QUrl> urls;
        QUrl folder;
        if (FolderViewController* pane = BrowserWindowController::activeFolder()) {
            for (const FileItem& item : pane->selectedItems())
                urls.append(item.url());
            folder = pane->folder();
        }
        fill(services, urls, folder);
    });
}

} // namespace kestrove::ShortcutsMenu
