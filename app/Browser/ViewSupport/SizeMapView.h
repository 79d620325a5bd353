#pragma once

#include "Browser/ViewSupport/ViewLayout.h"
#include "Design/Theme.h"
#include "FileCore/FileItem.h"

#include <QFont>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QMenu;

namespace kestrove {

// The size map's drawing: one rounded, translucent tile per item in its
// kind's colour, with name, size and share, the hovered and the selected
// tile marked, other kinds dimmed while the legend brings one forward, a
// kind bar on large folder tiles and a kind symbol on very large ones.
// Clicks select, a double click opens, the arrow keys move between tiles;
// every other key goes to `keyHandler`. It holds one selected item at most.
class SizeMapView : public QWidget {
    Q_OBJECT
public:
    using Cell = Squarify::Cell;
    using TileState = SizeMapStyle::TileState;

    explicit SizeMapView(QWidget* parent = nullptr);

    // The folder's sized items, largest first (set by the controller, then
    // `relayoutCells()`).
    std::vector<std::pair<FileItem, double>> input;
    std::optional<FileItem> selected;
    // The kind the legend brings forward.
    std::optional<Theme::Category> focusKind;
    // The file identifier of the item under the mouse.
    std::optional<uint64_t> hovered;

    // After every click, right click and arrow-key move.
    std::function<void()> onSelect;
    // A double click on a tile.
    std::function<void(const FileItem&)> onOpen;
    // The menu for these items (none: the folder's background), or none;
    // the view runs and deletes it.
    std::function<QMenu*(const QList<FileItem>&)> onMenu;
    // Keys the map does not take itself; true when handled.
    std::function<bool(QKeyEvent*)> keyHandler;

    // In layout order, largest first.
    const std::vector<Cell>& cells() const { return m_cells; }
    // Recomputes the cells from `input` and the current size.
    void relayoutCells();
    // Takes cells laid out elsewhere for `input` at `size`: kept when the
    // view still has that size, else laid out again here. The selected and
    // hovered items stay (they are held by identifier).
    void setCells(std::vector<Cell> cells, const QSize& size);
    // A changed item whose tile keeps its size and kind: its tile shows the
    // new item and only it is redrawn. False when it has no tile of its
    // own or its size or kind changed (the map must be laid out again).
    bool replaceItem(const FileItem& item, double bytes);
    // Redraws the tile of the item with this identifier, if it has one.
    void updateTile(uint64_t id);
    // The first cell containing the point (view coordinates), or none.
    const Cell* cellAt(const QPointF& point) const;
    // The index of the selected item's cell, or none.
    std::optional<size_t> selectedCell() const;
    TileState stateOf(const Cell& cell) const;
    QString toolTipOf(const Cell& cell) const;
    // "Size map, 12 items by size" or "Size map, name selected".
    QString accessibleLabel() const;
    // What an arrow key does: selects the largest tile when nothing (with a
    // tile) is selected, else the nearest tile in that direction. False when
    // there are no cells.
    bool step(int dx, int dy);

    // --- Rules, for checks ---
    // The cell an arrow moves to from `current`: of the other item tiles whose
    // centre lies more than a point further in that direction, the one with
    // the smallest distance along the move plus twice the distance across
    // it, those not overlapping the current tile across the move by more
    // than a point set back by 10000; the earlier cell on a tie. None when no
    // tile lies that way.
    static std::optional<size_t> neighbour(const std::vector<Cell>& cells, size_t current, int dx, int dy);
    // A byte count as the map shows it: "Zero bytes" or the file size text.
    static QString sizeText(double bytes);
    // The title of the tile that gathers the smallest items: "1,234 more".
    static QString gatheredName(int64_t count);
    // A share as a rounded percent ("<1" under one percent).
    static QString percentText(double bytes, double total);
    struct LabelLayout {
        bool large = false;
        double padding = 8;
        double nameLineHeight = 15;
        QFont nameFont;
        QFont sizeFont;
    };
    static LabelLayout labelLayout(const QSizeF& tile);
    // The symbol of a very large tile's kind.
    static QString kindSymbol(const FileItem& item, Theme::Category category);
    // The colour of a tile: a styled folder's colour, else its kind's.
    static QColor tileColor(const FileItem& item, Theme::Category category);
    static double labelContrast(Theme::Category category, TileState state, bool dark) {
        return SizeMapStyle::labelContrast(category, state, dark);
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void selectAt(const QPointF& point);
    void paintTile(QPainter& painter, const Cell& cell, double mapTotal, bool dark);
    void updateAccessibleName();

    std::vector<Cell> m_cells;
};

} // namespace kestrove
