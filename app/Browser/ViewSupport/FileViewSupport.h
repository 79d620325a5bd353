#pragma once

#include "FileCore/FileItem.h"

#include <QUrl>
#include <functional>
#include <optional>

class QPainter;
class QPoint;
class QRectF;
class QWidget;

namespace kestrove {

class FileView;
class FileViewHost;
class IconCollectionView;
class PaneItemModel;

// What the file views share beyond their contract.
namespace FileViewSupport {

// Renames `item` through the rename question: "Rename “name”" with a text
// field holding the name and the buttons "Rename" and "Cancel". On "Rename",
// while the view's pane still exists, hands the field's text unchanged to the
// pane's rename; every other answer changes nothing. `focusField` opens the
// question with the field focused and its text selected. `parent` is the
// view's widget (the question is modal to its window).
void renameWithDialog(FileView& view, QWidget* parent, const FileItem& item, bool focusField);

// Whether an item is pinned to the top of its folder (for the pin badge):
// a local item whose name is among its folder's pins; never a server item.
bool isPinned(const FileItem& item);

// The pin badge of a pinned item's cell: a disc in the theme's accent with a
// white pin, `size` points wide. Badges of 16 points and more sit 6 points
// inside the cell's top-right corner; smaller ones on the corner, 1 point
// above and beyond it. The badge takes no clicks of its own.
QRectF pinBadgeRect(const QRectF& cell, double size);
void paintPinBadge(QPainter& painter, const QRectF& cell, double size);
// The same badge filling `badge` (a rectangle pinBadgeRect gave, placed
// where the view lays it out).
void paintPinBadgeIn(QPainter& painter, const QRectF& badge);
// Draws the badge when the item is pinned (list and column cells pass 12,
// icon items, folder cards and mosaic tiles 18).
void paintPinBadgeIfPinned(QPainter& painter, const QRectF& cell, const FileItem& item, double size);
// What the pointer resting on a badge tells: "Pinned to the top". Each view
// answers it over the rectangle it paints the badge in.
QString pinBadgeToolTip();

// The current item of a view whose cells are the pane's rows in one section
// (the gallery's strip, the mosaic), and the rest of the view's contract for
// the current item over such cells.
QUrl currentURL(const IconCollectionView* cells, const PaneItemModel* rows);
void setCurrentURL(IconCollectionView* cells, const PaneItemModel* rows, const QUrl& url);
void scrollToURL(IconCollectionView* cells, const PaneItemModel* rows, const QUrl& url, bool atTop);
bool showsInView(const IconCollectionView* cells, const PaneItemModel* rows, const QUrl& url);
QUrl firstShownURL(const IconCollectionView* cells, const PaneItemModel* rows);

// A middle click on a folder (or a bundle) opens it in a new tab, as the
// desktop's file managers do; the selection stays as it is. `surface` is the
// widget the view's cells are drawn on (the view's viewport); `itemAt` names
// the item under a point of it, none over empty space; `host` is the view's
// pane at the moment of the click. A middle click elsewhere does nothing.
void openFoldersOnMiddleClick(QWidget* surface, std::function<std::optional<FileItem>(const QPoint&)> itemAt,
                              std::function<FileViewHost*()> host);

} // namespace FileViewSupport
} // namespace kestrove
