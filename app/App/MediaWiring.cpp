// The media tools join the application: the Quick Actions submenu of the
// context menu (which the start page's quick-action tool shows too), and the
// look-alike photos command of the Tools and context menus.
#include "App/AppCommands.h"
#include "Browser/Session/PaneServices.h"
#include "Media/LookAlikeWindow.h"
#include "Media/QuickActions.h"
#include "Menus/ContextMenu.h"

#include <QMenu>

namespace kestrove::Wiring {

void installMediaTools() {
    struct QuickActionsRow final : ContextMenuRow {
        QAction* addRow(const QList<FileItem>& items, FolderViewController*, QMenu* into) override {
            return QuickActions::menuFor(items, into);
        }
    };
    static QuickActionsRow quickActions;
    PaneServices::application().contextMenu.quickActions = &quickActions;
    AppCommands::shared().services().others.append(&LookAlikeCommands::shared());
}

} // namespace kestrove::Wiring
