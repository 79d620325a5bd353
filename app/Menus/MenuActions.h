#pragma once

#include "Browser/PaneCommands/ArchiveAction.h"
#include "FileCore/FolderContents.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace kestrove {

class FolderViewController;

// What the context menu's own-target items do. Each action takes the pane
// it was built for and does nothing once that pane is gone.

// A "Sort By" choice.
namespace SortAction {
// The order after choosing `key`: the same key turns the direction round;
// another key starts ascending for name and kind, descending otherwise.
// Folders-first is kept.
FileSortOrder next(const FileSortOrder& current, SortKey key);
// Applies it to the pane and remembers it for the pane's folder.
void sort(FolderViewController* pane, SortKey key);
// The fixed entry titles: "Name", "Date Modified", … (not looked up).
QString title(SortKey key);
} // namespace SortAction

// "Show Package Contents": the pane goes into the package like a folder.
namespace PackageAction {
void show(FolderViewController* pane, const QUrl& package);
}

// "Add to Shelf": the URLs go on the shelf and its panel comes forward.
namespace ShelfAction {
void add(const QList<QUrl>& urls);
}

} // namespace kestrove
