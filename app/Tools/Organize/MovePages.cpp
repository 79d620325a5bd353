/*
 * Routes the pane's batch rename to BulkRename, the showMoveByRule: command to MoveByRule and the
 * savedMoves menu to SavedMoves. install() does the wiring and hands out pointers to
 * function-local statics; respondsTo() and perform() compare against one shared command string, so
 * the two must change together.
 */
#include "Tools/Organize/MovePages.h"

#include "Browser/Pane/FolderViewController.h"
#include "Support/Commands.h"
#include "Tools/Organize/MoveByRuleModel.h"
#include "Tools/Organize/SavedMoves.h"
#include "Tools/Rename/BulkRenameModel.h"

#include <QMenu>

namespace kestrove {

namespace {
const QString showMoveByRule = QStringLiteral("showMoveByRule:");
} // namespace

MovePagesCommands& MovePagesCommands::shared() {
    static MovePagesCommands commands;
    return commands;
}

void MovePagesCommands::install() {
    // Two or more items: the Rename page (fewer rename in place).
    struct RenamePage final : BatchRenamePage {
        void batchRename(FolderViewController*, const QList<QUrl>& urls) override { BulkRename::show(urls); }
    };
    // Static because its address stays in PaneServices after install() returns; an automatic
    // object would leave a dangling pointer there.
    static RenamePage page;
    PaneServices::application().batchRename = &page;
    Commands::shared().addApplicationResponder(&shared());
    Commands::shared().setLiveMenuProvider(QStringLiteral("savedMoves"),
                                                [](QMenu* menu) { SavedMoves::fill(menu); });
}

bool MovePagesCommands::respondsTo(const QString& command) const {
    return command == showMoveByRule;
}

void MovePagesCommands::perform(const QString& command) {
    if (command == showMoveByRule) MoveByRule::show();
}

} // namespace kestrove
