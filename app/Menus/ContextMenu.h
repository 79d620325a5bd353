#pragma once

#include "FileCore/FileItem.h"

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>

class QAction;
class QMenu;
class QObject;
class QWidget;

namespace kestrove {

class ContextMenuParts;
class EditInfoPages;
class FolderViewController;
class PaneServices;
namespace OpenWithAction {
class Apps;
}

// The context menu of a local pane: for its selected items, or for the
// folder's background when no item is given. Built afresh on every right
// click, on the main thread; nothing is kept between clicks.
//
// A command item carries its command id as its objectName and its argument
// as its data; choosing it sends the command through the command router to
// the pane (or the application), which also enables it and may retitle it
// when the menu opens. An item nobody takes stays disabled.
namespace ContextMenu {

// What the menu uses of the pane's services: the rows other parts of the
// application provide (a missing one leaves its row out), the info editor
// (none: no "Edit Info…") and how "Open With" opens items (none: the
// desktop's way).
struct Services {
    const ContextMenuParts& rows;
    EditInfoPages* editInfo = nullptr;
    OpenWithAction::Apps* openWith = nullptr;
    static Services of(const PaneServices& services);
};

// The menu for the items in the pane (empty: the background menu), with the
// hidden items removed. It offers what can act where the pane is: in the
// Trash, putting back, deleting for good and reading the items; in search
// results no making or pasting. Groups used now and then sit in submenus
// (Share, Tools, Customize, Photos). Beside an item stands the key that runs
// its command from the main menu now (none when the main menu gives none).
// The caller owns it.
QMenu* build(const QList<FileItem>& items, FolderViewController* pane, const Services& services);
// The same with the services the pane was made with.
QMenu* build(const QList<FileItem>& items, FolderViewController* pane);
// Removes the items whose title begins with an entry of the setting
// "HiddenContextItems", in submenus too (a submenu left with nothing to
// choose goes as well), then separators at the start, the end and after
// another separator. Returns `menu`.
QMenu* filtered(QMenu* menu);
QMenu* filtered(QMenu* menu, const QStringList& hidden);

// Shows beside each command item of the menu and its submenus (its object
// name the command id, "copy:") the key the main menu gives that command
// now, the keyboard profile's and the user's own laid over; none when the
// main menu gives none, as no other key runs it.
void showWorkingKeys(QMenu* menu);

// "Copy Path" with its five forms ("copyPath:", argument the form's raw value).
QAction* copyPathMenu(QMenu* parent);
// "Sort By" with one checked entry per sort key of the pane.
QAction* sortMenu(FolderViewController* pane, QMenu* parent);
// "Reorganise" with the folder-reshaping commands; `shownFolder` for the
// folder's own menu, whose commands act on the folder shown whatever is
// selected.
QAction* reorganiseMenu(QMenu* parent, bool shownFolder = false);
// "Open With" for the items (files first; folders when there are no
// files); none for an empty selection. The applications are read on a
// worker and fill the submenu when they arrive. Its entries open through
// `apps` (none: the desktop's).
QAction* openWithMenu(const QList<FileItem>& items, QMenu* parent, OpenWithAction::Apps* apps = nullptr);
// "Share": "Copy to Clipboard" for any items, "Email…" (the desktop's mail
// composer with the files attached) when every item is a file.
QAction* shareMenu(const QList<FileItem>& items, QMenu* parent);

// The selection-dependent titles.
QString renameTitle(const QList<FileItem>& items);
QString quickLookTitle(const QList<FileItem>& items);
QString copyTitle(const QList<FileItem>& items);
QString compressTitle(const QList<FileItem>& items);
QString expandTitle(const FileItem& item);

// A routed command item: `id` through the command router with `argument`.
QAction* commandItem(QMenu* menu, const QString& title, const QString& id, const QKeySequence& key = {},
                     const QVariant& argument = {});

} // namespace ContextMenu
} // namespace kestrove
