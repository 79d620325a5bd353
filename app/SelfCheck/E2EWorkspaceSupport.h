#pragma once

// What the workspace group's files share: its folders and window, and the
// menu look-ups its steps make.
#include "SelfCheck/E2E.h"

#include <QtCore/QByteArray>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

class QAction;
class QMenu;

namespace kestrove {
class BrowserWindowController;
class FolderViewController;
} // namespace kestrove

namespace E2E {

// The group's folders (made fresh for the run) and the window its steps use.
struct WorkspacePlaces {
    QByteArray root;
    QUrl clientA, photos, dest, offerRoot, oddName;
    QPointer<kestrove::BrowserWindowController> window;
    kestrove::FolderViewController* pane() const;
};

// Closes every window and opens one on `url`, once it lists the folder.
Task<kestrove::BrowserWindowController*> freshWindow(QUrl url);
// The window's menu bar menu of that title.
QMenu* topMenu(kestrove::BrowserWindowController* window, const QString& title);
// The menu's own item of that title.
QAction* itemTitled(QMenu* menu, const QString& title);
// The menu's own item of that object name.
QAction* stackItem(QMenu* menu, const QString& name);
// The file stack's steps: add, paste, take off, move, undo.
Task<void> fileStack(WorkspacePlaces& p);

} // namespace E2E
