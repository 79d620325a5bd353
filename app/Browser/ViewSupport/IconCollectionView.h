#pragma once

#include <QAbstractScrollArea>
#include <QList>
#include <QMarginsF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <compare>
#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QMimeData;
class QPainter;

namespace kestrove {

// A place in a collection: the section and the item within it.
struct IndexPath {
    int section = 0;
    int item = 0;
    auto operator<=>(const IndexPath&) const = default;
};
inline size_t qHash(const IndexPath& path, size_t seed = 0) {
    return ::qHash((quint64(quint32(path.section)) << 32) | quint32(path.item), seed);
}

// How a collection lays out its cells: in rows that wrap at the view's width
// and scroll vertically, or in one row that scrolls horizontally.
struct CollectionLayout {
    enum class Direction { vertical, horizontal };
    Direction direction = Direction::vertical;
    double interItemSpacing = 14;
    double lineSpacing = 14;
    // Around each section's items (below its header).
    QMarginsF sectionInset{20, 6, 20, 18};
};

// What a collection shows: its sections, the size of each cell and each
// header, how they are drawn, and what a drag carries and a drop does. The
// view asks only for the cells it draws; everything runs on the main thread.
class CollectionDataSource {
public:
    virtual ~CollectionDataSource() = default;

    virtual int numberOfSections() const { return 1; }
    virtual int numberOfItems(int section) const = 0;
    virtual QSizeF sizeForItem(const IndexPath& path) const = 0;
    // Zero for no header.
    virtual double headerHeight(int section) const {
        (void)section;
        return 0;
    }

    struct CellState {
        bool selected = false;
        bool hovered = false;
        // The cell is the target of a drag hovering over it.
        bool dropTarget = false;
        bool focused = false; // the view has the keyboard focus
    };
    virtual void paintItem(QPainter& painter, const QRectF& rect, const IndexPath& path,
                           const CellState& state) = 0;
    virtual void paintHeader(QPainter& painter, const QRectF& rect, int section) {
        (void)painter, (void)rect, (void)section;
    }
    // The cell's tooltip; empty for none.
    virtual QString toolTip(const IndexPath& path) const {
        (void)path;
        return {};
    }
    // The tooltip at a point of the cell, both in the coordinates the cell
    // is painted in (`rect` is the one paintItem gets); the cell's tooltip
    // unless overridden.
    virtual QString toolTipAt(const IndexPath& path, const QRectF& rect, const QPointF& point) const {
        (void)rect, (void)point;
        return toolTip(path);
    }
    // The cell's name for screen readers; the tooltip unless overridden.
    virtual QString accessibleName(const IndexPath& path) const { return toolTip(path); }

    // Dragging out: the data of these cells, or none when they can't be dragged.
    virtual QMimeData* mimeData(const QList<IndexPath>& paths) {
        (void)paths;
        return nullptr;
    }
    virtual Qt::DropActions dragActions() const { return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction; }

    // Dropping in. `on` is the cell under the pointer, or none between and
    // outside cells; the source may clear it (a drop onto a plain file counts
    // as a drop into the folder shown). The answer is the operation, or
    // Qt::IgnoreAction to refuse.
    virtual Qt::DropAction validateDrop(const QMimeData* data, Qt::DropActions allowed,
                                        Qt::KeyboardModifiers modifiers, std::optional<IndexPath>& on) {
        (void)data, (void)allowed, (void)modifiers, (void)on;
        return Qt::IgnoreAction;
    }
    virtual bool acceptDrop(const QMimeData* data, Qt::DropActions allowed, Qt::KeyboardModifiers modifiers,
                            const std::optional<IndexPath>& on) {
        (void)data, (void)allowed, (void)modifiers, (void)on;
        return false;
    }
    // The drag ended without being dropped here (left the view or was dropped).
    virtual void dragEnded() {}
};

// The grid of cells shared by the icon view, the gallery's filmstrip and the
// mosaic: sections with headers, cells of their own sizes in flowing rows,
// single and extended selection by click, Shift, Ctrl and rubber band, arrow
// keys that move through the grid, type-through of keys to a handler, dragging
// out and dropping on or between cells. Cells are drawn by the data source;
// only the cells on screen are drawn.
class IconCollectionView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit IconCollectionView(QWidget* parent = nullptr);
    ~IconCollectionView() override;

    // Not owned; the source must outlive the view or be cleared first.
    void setDataSource(CollectionDataSource* source);
    CollectionDataSource* dataSource() const { return m_source; }
    void setLayout(const CollectionLayout& layout);
    const CollectionLayout& collectionLayout() const { return m_layout; }
    void setSelectable(bool selectable) { m_selectable = selectable; }
    void setAllowsMultipleSelection(bool allows) { m_multiple = allows; }
    void setAcceptsDrops(bool accepts);

    // Asks the data source again for everything; the selection is kept where
    // its paths still exist.
    void reloadData();
    // Lays the cells out again (sizes changed) and redraws.
    void invalidateLayout();
    // Cells inserted before the cell `first` of a section, or removed from
    // it on: the selection, the current cell and the hovered cell follow
    // their cells, and only the cells from there on are laid out again.
    // removeItems answers whether selected cells were among those removed.
    void insertItems(int section, int first, int count);
    bool removeItems(int section, int first, int count);
    // The items of these cells changed: those whose size changed are laid
    // out again, the others redrawn.
    void itemsChanged(int section, int first, int last);
    // Redraws these cells (a late thumbnail); paths off screen are ignored.
    void updateItems(const QList<IndexPath>& paths);
    void updateItem(const IndexPath& path) { updateItems({path}); }

    int numberOfSections() const;
    int numberOfItems(int section) const;
    // In content coordinates (the scrolled area), or an empty rect.
    QRectF itemRect(const IndexPath& path) const;
    QRectF headerRect(int section) const;
    // Content coordinates of a point of the viewport, and back.
    QPointF contentPoint(const QPoint& viewportPoint) const;
    QPoint viewportPoint(const QPointF& contentPoint) const;
    std::optional<IndexPath> indexPathAt(const QPointF& contentPoint) const;
    // The cells at least partly on screen, in order.
    QList<IndexPath> visibleIndexPaths() const;
    QSizeF contentSize() const;

    // The selection, in order of sections and items.
    QList<IndexPath> selectionIndexPaths() const;
    bool isSelected(const IndexPath& path) const { return m_selection.contains(path); }
    // Replaces the selection; emits no signal (the caller reports it).
    void setSelectionIndexPaths(const QList<IndexPath>& paths);
    void selectAll();
    void deselectAll();
    // The cell the keyboard moves from.
    std::optional<IndexPath> currentIndexPath() const { return m_current; }
    void setCurrentIndexPath(const std::optional<IndexPath>& path) { m_current = path; }

    enum class ScrollPosition { nearest, centeredVertically, centeredHorizontally, top };
    void scrollToItems(const QList<IndexPath>& paths, ScrollPosition position = ScrollPosition::nearest);
    void scrollToTop();

    // The cell an arrow key moves to from `from`: the next or previous cell for
    // left and right; for up and down the cell in the row above or below whose
    // centre is horizontally nearest (in the horizontal direction the roles of
    // the axes swap). None at the edge.
    std::optional<IndexPath> cellInDirection(const IndexPath& from, Qt::Key key) const;

    // Hooks; each holds what it needs weakly.
    std::function<void()> onDoubleClick;
    // A point in content coordinates; the caller takes the menu and deletes it.
    std::function<QMenu*(const QPointF&)> menuProvider;
    // Asked first for every key press; true when it was handled.
    std::function<bool(QKeyEvent*)> keyHandler;

Q_SIGNALS:
    // The user changed the selection (click, keys, rubber band, select all).
    void selectionChanged();
    // A cell was hovered or the pointer left every cell (none).
    void hoverChanged();

public:
    std::optional<IndexPath> hoveredIndexPath() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Section {
        QRectF header;
        std::vector<QRectF> items;
        // Where the section ends (below its last line and inset).
        double bottom = 0;
        // The height of its tallest cell (at least).
        double tallest = 0;
    };
    // The cells of a section that may reach between `from` and `to` down
    // the view: first and one past the last.
    std::pair<int, int> candidates(int section, double from, double to) const;
    void layoutIfNeeded() const;
    // Lays out the cells of a section from the line before `from` on; answers its new bottom.
    double layoutSection(int section, int from) const;
    // Lays out the section from `from` on and moves the sections below it.
    void relayoutFrom(int section, int from);
    // Moves the places kept (selection, current, anchor, hover) after a change
    // of `count` cells at `first`; true when selected cells were removed.
    bool shiftPlaces(int section, int first, int count);
    void updateScrollBars();
    void emitSelectionChanged();
    void moveSelection(const IndexPath& to, Qt::KeyboardModifiers modifiers);
    void startDrag();
    void setHovered(const std::optional<IndexPath>& path);
    void setDropTarget(const std::optional<IndexPath>& path);
    QList<IndexPath> pathsIn(const QRectF& contentRect) const;

    CollectionDataSource* m_source = nullptr;
    CollectionLayout m_layout;
    bool m_selectable = true;
    bool m_multiple = true;
    mutable bool m_layoutValid = false;
    mutable std::vector<Section> m_sections;
    mutable QSizeF m_contentSize;
    QSet<IndexPath> m_selection;
    std::optional<IndexPath> m_current;
    std::optional<IndexPath> m_anchor;
    std::optional<IndexPath> m_hovered;
    std::optional<IndexPath> m_dropTarget;
    // Mouse tracking: where a press started, the selection before a rubber
    // band, and whether a drag may start from the press.
    std::optional<QPointF> m_pressPoint;
    QSet<IndexPath> m_selectionBeforeBand;
    std::optional<QRectF> m_band;
    bool m_mayDrag = false;
    bool m_pressSelectedOnRelease = false;
};

} // namespace kestrove
