/*
 * Steps that read a folder's names from disk, bring a pane to a folder, search a menu's items, and
 * reach Undo and the shared operation history. The menu lookups treat a null menu as an empty one.
 * Showing a folder is a coroutine, so await it before reading what the pane lists.
 */
#pragma once

// Steps the rename, quick action and Move by Rule checks of the self-check share.

#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Operations/OperationCenter.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"

#include <QtCore/QSet>
#include <QtWidgets/QMenu>

namespace E2E {

// The names in a folder, hidden ones left out.
inline QSet<QString> namesIn(const QByteArray& folder) {
    QSet<QString> names;
    // A folder whose names can't be read gives an empty set, the same answer as an empty folder.
    for (const QByteArray& name : kestrove::FolderEntries::names(folder).value_or(QList<QByteArray>()))
        if (!name.startsWith('.')) names.insert(QString::fromUtf8(name));
    return names;
}

inline Task<bool> showRenameFolder(kestrove::FolderViewController* pane, QByteArray folder, qsizetype count) {
    // The pane may be destroyed while the wait is suspended; the guard then turns null and the
    // condition stays false.
    QPointer<kestrove::FolderViewController> guard(pane);
    if (!pane) co_return false;
    const QUrl url = kestrove::FileUrl::fromPath(folder, true);
    pane->session().goTo(url);
    co_return co_await until(10, [&] {
        return guard && kestrove::FileUrl::standardized(guard->folder()) == kestrove::FileUrl::standardized(url) &&
               guard->isListed() && guard->visibleItems().count() == count;
    });
}

inline QAction* topLevelTitled(QMenu* menu, const QString& title) {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == title) return action;
    return nullptr;
}

// Goes one level deep: a submenu's own title comes first, then its items' titles.
inline QStringList flatTitles(QMenu* menu) {
    QStringList titles;
    if (!menu) return titles;
    for (QAction* action : menu->actions()) {
        titles.append(action->text());
        if (action->menu())
            for (QAction* inner : action->menu()->actions())
                titles.append(inner->text());
    }
    return titles;
}

inline void undoOnce() {
    chooseUndo();
}

inline qsizetype historyLength() {
    return kestrove::OperationCenter::shared().history().size();
}

// Move by Rule, typed and clicked in its page as a user does.
Task<void> moveByRule(kestrove::FolderViewController* pane, kestrove::BrowserWindowController* window,
                      QByteArray root);

} // namespace E2E
