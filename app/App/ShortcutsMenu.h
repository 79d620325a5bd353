#pragma once

#include <QList>
#include <QUrl>

class QMenu;
class QWidget;

namespace kestrove {

// The "Shortcuts" submenu of the selection's context menu: the user's own
// scripts, run with the selected items as their arguments, then the
// automation actions that need no typed text (Show in Kestrove, Get Latest
// Download, Search by Meaning in Kestrove, Sort My Downloads).
namespace ShortcutsMenu {

// The most scripts listed.
constexpr int scriptLimit = 60;

// The scripts arrive once the folder is read on a worker.
QMenu* menu(const QList<QUrl>& items, const QUrl& workingFolder, QWidget* parent);
// Empties `menu` and fills it as above.
void fill(QMenu* menu, const QList<QUrl>& items, const QUrl& workingFolder);

// Puts the submenu into the panes' context menus, and as Services into the
// application menu (for the active pane's selection).
void install();

} // namespace ShortcutsMenu
} // namespace kestrove
