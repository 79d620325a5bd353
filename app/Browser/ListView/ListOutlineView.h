#pragma once

#include "Browser/ListView/ListOutlineRows.h"
#include "Support/Commands.h"

#include <QAbstractItemView>
#include <QBasicTimer>
#include <QPersistentModelIndex>
#include <functional>

class QHeaderView;

namespace kestrove {

class ListCellPainter;

// The list's outline of rows: a header of columns over rows of one height
// (the top-level rows may have a height of their own: group titles), folders
// that open in place, drawn row by row through the list's cell painter. A
// change of the rows touches only the open rows and repaints only the rows
// it moved on screen. It offers every key press to its key handler first,
// and hands context menus, drags and drops to the list view. While it has
// the focus it answers the size commands (Bigger and Smaller Icons) as
// "Bigger Rows" and "Smaller Rows".
class FileOutlineView : public QAbstractItemView, public CommandResponder {
    Q_OBJECT
public:
    explicit FileOutlineView(QWidget* parent = nullptr);
    ~FileOutlineView() override;
    bool respondsTo(const QString& command) const override;
    // Retitles the item; off at the end of the sizes.
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;
    std::function<bool(QKeyEvent*)> keyHandler;
    // The menu for a right-click at a row (invalid: outside the rows).
    std::function<QMenu*(const QModelIndex&)> menuProvider;
    // A drag moving over the view: the operation it may do (none refuses).
    std::function<Qt::DropAction(QDropEvent*)> validateDrop;
    std::function<bool(QDropEvent*)> acceptDrop;
    std::function<void()> dragLeft;
    ListCellPainter* painter = nullptr;
    // The row a drag would drop on, marked while the drag hovers.
    QPersistentModelIndex dropRow;

    QHeaderView* header() const { return m_header; }
    void setModel(QAbstractItemModel* model) override;

    // Open rows.
    void expand(const QModelIndex& index);
    void collapse(const QModelIndex& index);
    void setExpanded(const QModelIndex& index, bool open);
    bool isExpanded(const QModelIndex& index) const;
    // The shown rows in order (column 0).
    const ListOutlineRows& rows() const { return m_rows; }
    QModelIndex indexAbove(const QModelIndex& index) const;
    QModelIndex indexBelow(const QModelIndex& index) const;

    void setIndentation(int indentation);
    int indentation() const { return m_indentation; }
    // Whether the top-level rows leave room for a disclosure triangle.
    void setRootIsDecorated(bool decorated);
    bool rootIsDecorated() const { return m_rootDecorated; }
    // Every row as tall as the first (else the top-level rows as the first
    // and the rows inside them as the first of those).
    void setUniformRowHeights(bool uniform);
    bool uniformRowHeights() const { return m_uniform; }
    // Whether clicks and keys open and close rows.
    void setItemsExpandable(bool expandable) { m_itemsExpandable = expandable; }
    bool itemsExpandable() const { return m_itemsExpandable; }
    void setExpandsOnDoubleClick(bool expands) { m_expandsOnDoubleClick = expands; }
    // How long a drag rests on a closed folder before it opens, in
    // milliseconds (negative: never).
    void setAutoExpandDelay(int delay) { m_autoExpandDelay = delay; }
    int autoExpandDelay() const { return m_autoExpandDelay; }
    // The rectangle of a row's disclosure triangle, in the viewport.
    QRect branchRect(const QModelIndex& index) const;
    int depthOf(const QModelIndex& index) const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void keyboardSearch(const QString& search) override;
    // Whether a name is being typed to select a row, and whether a space
    // typed now goes on with it (some row's name goes on with it).
    bool isTypingName() const;
    bool typesSpace();
    void doItemsLayout() override;
    void reset() override;
    void selectAll() override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

Q_SIGNALS:
    void expanded(const QModelIndex& index);
    void collapsed(const QModelIndex& index);

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void rowsInserted(const QModelIndex& parent, int first, int last) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    QSize viewportSizeHint() const override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    // Where a shown row starts in the content and how tall it is.
    int rowTop(int place) const;
    int rowHeightOf(const QModelIndex& index) const;
    int contentHeight() const;
    // The heights of the rows, asked of the delegate; whether they changed.
    bool measureRows();
    void updateScrollRanges();
    // Repaints the rows from a shown place down (all of them when it is
    // above the viewport); none below the viewport.
    void repaintFrom(int place);
    void layoutChanged();
    void headerSectionsChanged();
    void toggle(const QModelIndex& index);

    QHeaderView* m_header = nullptr;
    ListOutlineRows m_rows;
    int m_indentation = 20;
    bool m_rootDecorated = true;
    bool m_uniform = true;
    bool m_itemsExpandable = true;
    bool m_expandsOnDoubleClick = true;
    int m_autoExpandDelay = -1;
    int m_topHeight = 0;
    int m_rowHeight = 0;
    QBasicTimer m_openTimer;
    QList<QMetaObject::Connection> m_modelConnections;
    QString m_typed;
    // The first row from the current one on (then from the top) whose folded
    // name begins with `wanted`; invalid when none does.
    QModelIndex rowStartingWith(const QString& wanted);
    double m_typedAt = 0; // when a key last went into the typed name (monotonic seconds)
    // A press on a disclosure triangle: its release is not the view's.
    bool m_pressedBranch = false;
    // Whether the last cursor move opened or closed a row instead.
    bool m_movedView = false;
    bool m_inGeometries = false;
    // Where a drag hovers, for opening the folder under it.
    QPoint m_dragAt;
};

} // namespace kestrove
