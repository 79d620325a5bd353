#pragma once

#include "App/CommandRouter.h"
#include "Support/KeyboardProfile.h"

#include <QHash>
#include <QKeySequence>
#include <QList>

namespace kestrove {

// The application's whole menu bar as data: the Kestrove, File, Edit, View,
// Go, Tools, Window and Help menus with their commands, keys and submenus.
// It is the catalogue of commands: the menu bar of every window is built
// from it, and the command palette and shortcut editor find commands in it.
namespace MainMenu {

// The menus with their default keys.
QList<CommandRouter::MenuEntry> catalogue();

// The commands the menu bar does not show, with the titles their items
// show where no other is given: the ones of the context menus, the New
// menu, the filled submenus and the selection dock.
QList<CommandRegistration> otherCommands();

// Whether the item is a command of a part this build lacks: it keeps its
// place and key in the catalogue (no other item takes the key) but stays
// out of the menus, the command palette and the shortcut editor.
bool isUnavailable(const CommandRouter::Entry& entry);

// The catalogue with the current keyboard profile's keys laid over the
// defaults, then the user's own shortcut overrides.
QList<CommandRouter::MenuEntry> build();

// The profile's keys: an item whose command the profile names takes the
// profile's key; any other item whose key the profile gives away loses it.
void applyProfile(QList<CommandRouter::MenuEntry>& menus, KeyboardProfile profile);

// The user's overrides, by item name: the titles below the top-level menu
// joined with " › " ("New Folder", "Panes › Split Right"). An empty key
// clears the item's key. Submenu items themselves are never named.
using Overrides = QHash<QString, QKeySequence>;
void applyOverrides(QList<CommandRouter::MenuEntry>& menus, const Overrides& overrides);
// Where the stored overrides come from (the shortcut editor's store).
class OverrideSource {
public:
    virtual ~OverrideSource() = default;
    virtual Overrides overrides() = 0;
};
// Installs the source `build` reads (none: no overrides).
void setOverrideSource(OverrideSource* source);

// The name an override uses for an item under a path of submenu titles.
QString itemName(const QStringList& path, const QString& title);

} // namespace MainMenu
} // namespace kestrove
