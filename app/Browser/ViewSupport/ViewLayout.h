#pragma once

#include "Design/Theme.h"
#include "FileCore/FileItem.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <cmath>
#include <utility>
#include <vector>

namespace kestrove {

// The layout arithmetic of the file views: pure functions, no widgets, so
// that every rule is checked with plain tables and timed on its own.

// The size map's squarified treemap.
namespace Squarify {

struct Input {
    FileItem item;
    double area = 0; // square points
    double bytes = 0;
    int64_t gathered = 0; // see Cell
};

struct Cell {
    FileItem item;
    QRectF rect; // flipped view coordinates: the minimum y is the top edge
    double bytes = 0;
    // Above 0: the tile stands for this many of the folder's smallest items
    // together ("N more") and holds no item of its own.
    int64_t gathered = 0;
};

// Lays the items out in the order given (callers pass them largest first):
// rows along the shorter side of the remaining rectangle, each row kept while
// adding an item does not worsen its worst aspect ratio. Stops once the
// remaining rectangle is less than a point wide or high; items not placed by
// then get no cell. No coordinate is rounded.
std::vector<Cell> layout(const std::vector<Input>& items, const QRectF& rect);

// The most tiles a map lays out: the largest items of a bigger folder.
inline constexpr int maxTiles = 400;

// The map's cells for its input (items with their bytes, largest first) in
// a view of the given bounds: the bounds inset by 12.5 left and right and
// 6.5 top and bottom; every item's area is its share of the whole input's
// bytes. The items past the first `maxTiles` are gathered into one more
// tile, laid out in its place by size, so the map always covers the inset
// rectangle. No cells when the total is not positive or the inset rectangle
// is 20 points or less in either direction.
std::vector<Cell> mapCells(const std::vector<std::pair<FileItem, double>>& input, const QRectF& bounds);

} // namespace Squarify

// How the size map's tiles are painted, and how well their secondary text
// stands out.
namespace SizeMapStyle {

enum class TileState : uint8_t { normal, hover, selected };

// The fill opacity of a tile's colour over the canvas.
double fillOpacity(TileState state, bool dark);
// The page colour behind the map: white in the light appearance, #1A1A1F in the dark.
QColor canvas(bool dark);
// The contrast ratio (1 to 21) of an undimmed tile's size line (black at
// 0.64 in the light appearance, white at 0.76 in the dark) against the tile
// of `category` in `state`, as the relative-luminance formula of the web's
// accessibility guidelines computes it.
double labelContrast(Theme::Category category, TileState state, bool dark);
// The same for any tile and canvas colour (sRGB).
double labelContrast(const QColor& tile, const QColor& canvas, TileState state, bool dark);

} // namespace SizeMapStyle

// The mosaic's justified rows.
namespace MosaicLayout {

inline constexpr double gap = 4;

// One tile size per ratio, in the same order. Ratios are limited to 0.45 …
// 3.2; a row closes once its tiles at the target height reach the width and
// is then scaled to fill it exactly (rows no lower than 40 points, the last
// tile of a row at least 20 wide); a row still open at the end keeps the
// target height. A width that is not positive gives every ratio its
// unlimited, unrounded size at the target height.
QList<QSizeF> justify(const QList<double>& aspects, double width, double rowHeight, double gap);

// Until its picture's ratio is known, a folder counts 1.25 and anything else 1.
double defaultAspect(const FileItem& item);
// The width the rows are laid out in, from the width of the scrolled area.
double layoutWidth(double clipWidth);

} // namespace MosaicLayout

// The list view's name column takes the room the other columns leave; when
// the pane is too narrow the other columns give up width in proportion to
// what each can spare, down to a floor, before the name column goes below
// its minimum.
namespace NameColumnFitting {

inline constexpr double nameMinimumWidth = 200;

// "size" 84, "kind" 80, any other column 88.
double floorWidth(const QString& identifier);

struct Column {
    QString identifier;
    double wanted = 0; // the user's preferred width, else the current one
};

struct Fit {
    QList<double> widths; // one per other column, in the order given
    double nameWidth = 0;
    bool operator==(const Fit&) const = default;
};

// `available` is the row's width less everything that is not column width.
Fit fit(double available, const QList<Column>& others, double nameMinimum = nameMinimumWidth);

// Everything in a row that is not column width: the spacing between the
// columns and the left margin counted once more for the right one.
double chrome(double lastColumnMaxX, double firstColumnMinX, double totalColumnWidths);

// A width is changed only when it moves by more than half a point.
inline bool shouldSet(double current, double target) {
    return std::abs(current - target) > 0.5;
}

} // namespace NameColumnFitting

} // namespace kestrove
