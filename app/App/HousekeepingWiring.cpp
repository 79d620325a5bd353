/*
 * Joins the housekeeping tools to the application's menus, sidebar, volume catalogue and tray. The
 * install function registers one command responder and a live menu filler, then hands out
 * addresses of small adapter objects whose overrides forward to the tools. Those adapters are
 * function-local statics because the services hold their addresses after the install function has
 * returned. Menu command and tray item both end in the same showInbox().
 */
#include "Housekeeping/Housekeeping.h"

#include "App/AppCommands.h"
#include "App/TrayExtra.h"
#include "Browser/Pane/FolderViewController.h"
#include "Housekeeping/DeleteAfter.h"
#include "Housekeeping/DiskGrowthCenter.h"
#include "Housekeeping/DriveBackupRuns.h"
#include "Housekeeping/InboxModel.h"
#include "Housekeeping/InboxView.h"
#include "Housekeeping/ScreenshotTidy.h"
#include "Menus/ContextMenu.h"
#include "Places/DriveReport.h"
#include "Sidebar/SidebarServices.h"
#include "Tools/ToolKit/ToolWindow.h"

#include <QMenu>

namespace kestrove {

HousekeepingCommands& HousekeepingCommands::shared() {
    static HousekeepingCommands* commands = new HousekeepingCommands; // lives as long as the program
    return *commands;
}

// Must name the same commands as perform(): one accepted here but absent there would be claimed
// and then do nothing.
bool HousekeepingCommands::respondsTo(const QString& command) const {
    return command == u"showDownloadsInbox:" || command == u"showDiskGrowth:" ||
           command == u"showDeleteAfterList:";
}

void HousekeepingCommands::perform(const QString& command) {
    if (command == u"showDownloadsInbox:")
        Housekeeping::showInbox();
    else if (command == u"showDiskGrowth:")
        DiskGrowthCenter::showWindow();
    else if (command == u"showDeleteAfterList:")
        DeleteAfter::showList();
}

void Housekeeping::start() {
    DeleteAfter::start();
    ScreenshotTidy::start();
    DiskGrowthCenter::start();
}

// load() runs on each request, after the window call, so asking again for the inbox also reloads
// the shared model its view was given.
void Housekeeping::showInbox() {
    ToolWindow::show(InboxModel::toolIdentifier, QStringLiteral("Downloads Inbox"), {}, nullptr,
                     [] { return new InboxView(&InboxModel::shared()); });
    InboxModel::shared().load();
}

} // namespace kestrove

namespace kestrove::Wiring {

void installHousekeeping() {
    AppCommands::shared().services().others.append(&HousekeepingCommands::shared());
    Commands::shared().setLiveMenuProvider(QStringLiteral("screenshots"),
                                                [](QMenu* menu) { ScreenshotTidy::fillMenu(menu); });
    struct DeleteAfterRow final : ContextMenuRow {
        QAction* addRow(const QList<FileItem>& items, FolderViewController* pane, QMenu* into) override {
            // No row for an empty selection or a pane on a remote session; a null pane passes, so
            // its items are taken as they come.
            if (items.isEmpty() || (pane && pane->session().isRemote())) return nullptr;
            QList<QUrl> urls;
            for (const FileItem& item : items)
                urls.append(item.url());
            return DeleteAfter::menu(urls, into);
        }
    };
    static DeleteAfterRow deleteAfter;
    PaneServices::application().contextMenu.deleteAfter = &deleteAfter;
    // The second argument is unused: the drive's URL is all the setup needs.
    struct SetUpBackup final : VolumeCommand {
        void run(const QUrl& drive, const QString&) override { DriveBackups::setUp(drive); }
    };
    static SetUpBackup setUpBackup;
    SidebarServices::application().setUpBackup = &setUpBackup;
    // Passes a drive's URL from the catalogue on to the backup runs.
    struct RunBackups final : Catalogue::VolumeWork {
        void run(const QUrl& drive) override { DriveBackups::volumeMounted(drive); }
    };
    static RunBackups runBackups;
    Catalogue::setDriveBackups(&runBackups);
    struct Inbox final : TrayExtra::Command {
        void run() override { Housekeeping::showInbox(); }
    };
    static Inbox inbox;
    TrayExtra::services().inbox = &inbox;
}

} // namespace kestrove::Wiring
