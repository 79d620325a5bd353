/*
 * Answers accessibility queries for a FileOutlineView with a tree of three levels: the view, its
 * shown rows, and the cells of each row. The factory makes the view's interface, which makes a
 * part for a row or cell when it is first asked for, registers it with Qt and keeps its id under
 * its place and column. A part stores no model index: it looks its place up in the view's row list
 * at each query, so after rows open, close or move, the same part describes whichever row now
 * stands there. Parts find their parents and children through the view's interface, so a given
 * place and column keeps one interface object.
 */
#include "Browser/ListView/ListOutlineAccessibility.h"

#include "Browser/ListView/ListOutlineView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QHeaderView>
#include <QPointer>
#include <QWindow>

namespace kestrove::ListOutlineAccessibility {

namespace {

// A part of the outline without a widget of its own: a shown row (column
// -1) or one of its cells, found by its place among the shown rows.
class OutlinePartAccessible : public QAccessibleInterface {
public:
    OutlinePartAccessible(FileOutlineView* view, int place, int column)
        : m_view(view), m_place(place), m_column(column) {}

    FileOutlineView* view() const { return m_view.data(); }
    int place() const { return m_place; }
    int column() const { return m_column; }
    // Column -1 (the row) and column 0 (the name cell) give the same index; only later columns
    // need the sibling step.
    QModelIndex index() const {
        if (!m_view || !m_view->model()) return {};
        const QModelIndex row = m_view->rows().indexAt(m_place);
        return row.isValid() && m_column > 0 ? row.siblingAtColumn(m_column) : row;
    }

    // A part can outlast its row or column, as when a folder closes and the list gets shorter, so
    // both are tested. A valid index also proves that the view and its model exist, which the
    // methods below rely on.
    bool isValid() const override {
        const QModelIndex at = index();
        return at.isValid() && (m_column < 0 || m_column < m_view->model()->columnCount(at.parent()));
    }
    // No QObject stands behind a part, so its lifetime is tied to the registered id in m_ids and
    // not to an object's destruction.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return m_view && m_view->window() ? m_view->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    // Hidden columns are counted too, so that a cell's child number equals its logical column.
    int childCount() const override {
        if (m_column >= 0 || !isValid()) return 0;
        return m_view->model()->columnCount(index().parent());
    }
    // A row part at the same place gives its own column, -1, which also means "not a child".
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* cell = dynamic_cast<const OutlinePartAccessible*>(child);
        if (!cell || m_column >= 0 || cell->m_view != m_view || cell->m_place != m_place) return -1;
        return cell->m_column;
    }
    // Only x matters here: the tree has already chosen the row from y.
    QAccessibleInterface* childAt(int x, int y) const override {
        if (m_column >= 0 || !m_view) return nullptr;
        const QPoint local = m_view->viewport()->mapFromGlobal(QPoint(x, y));
        const int column = m_view->header()->logicalIndexAt(local.x());
        return column >= 0 ? child(column) : nullptr;
    }
    QString text(QAccessible::Text kind) const override {
        const QModelIndex at = index();
        if (!at.isValid()) return {};
        if (kind == QAccessible::Name) return at.data(Qt::DisplayRole).toString();
        if (kind == QAccessible::Description && m_column < 0) {
            // The row's other columns as they are shown, in the header's order.
            QStringList parts;
            QHeaderView* header = m_view->header();
            // Visual position 0 is skipped because the name column stands there, and the row's
            // Name already gives its text.
            for (int visual = 1; visual < header->count(); ++visual) {
                const int logical = header->logicalIndex(visual);
                if (header->isSectionHidden(logical)) continue;
                const QString shown = at.siblingAtColumn(logical).data(Qt::DisplayRole).toString();
                if (!shown.isEmpty()) parts.append(shown);
            }
            return parts.join(QStringLiteral(", "));
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const QModelIndex at = index();
        if (!at.isValid()) return {};
        QRect local = m_view->visualRect(at);
        // visualRect covers the name cell without its indent; a row reaches across the whole
        // viewport instead.
        if (m_column < 0) local = QRect(0, local.top(), m_view->viewport()->width(), local.height());
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return m_column < 0 ? QAccessible::TreeItem : QAccessible::Cell; }
    QAccessible::State state() const override {
        QAccessible::State state;
        const QModelIndex at = index();
        if (!at.isValid()) {
            state.invalid = true;
            return state;
        }
        // Selection, focus and open state are read from column 0, so a cell reports those of its
        // row.
        const QModelIndex row = at.siblingAtColumn(0);
        const Qt::ItemFlags flags = row.flags();
        state.selectable = flags.testFlag(Qt::ItemIsSelectable);
        state.focusable = true;
        state.selected = m_view->selectionModel() && m_view->selectionModel()->isSelected(row);
        state.focused = m_view->hasFocus() && m_view->currentIndex().siblingAtColumn(0) == row;
        // The row and its name cell can be expandable; the other cells cannot.
        if (m_column <= 0 && m_view->model()->hasChildren(row)) {
            state.expandable = true;
            state.expanded = m_view->isExpanded(row);
            state.collapsed = !state.expanded;
        }
        state.offscreen = !m_view->viewport()->rect().intersects(m_view->visualRect(row));
        state.invisible = !m_view->isVisible();
        return state;
    }

private:
    // Becomes null when the view is destroyed, so a part that is still held then reports itself
    // invalid.
    QPointer<FileOutlineView> m_view;
    int m_place;
    int m_column;
};

class OutlineAccessible : public QAccessibleWidget {
public:
    explicit OutlineAccessible(FileOutlineView* view) : QAccessibleWidget(view, QAccessible::Tree) {}
    // Parts were registered with Qt, which holds them by id; deleting them through that id also
    // removes them from Qt's table.
    ~OutlineAccessible() override {
        for (QAccessible::Id id : std::as_const(m_ids))
            QAccessible::deleteAccessibleInterface(id);
    }

    FileOutlineView* view() const { return static_cast<FileOutlineView*>(widget()); }

    // Parts made on demand, kept until the view's interface goes.
    QAccessibleInterface* part(int place, int column) const {
        const QPair<int, int> key(place, column);
        if (const auto found = m_ids.constFind(key); found != m_ids.constEnd())
            return QAccessible::accessibleInterface(*found);
        auto* made = new OutlinePartAccessible(view(), place, column);
        // Registering hands the part over to Qt, so only the id is kept and the pointer is looked
        // up again on later calls.
        m_ids.insert(key, QAccessible::registerAccessibleInterface(made));
        return made;
    }

    // Counts all shown rows, nested ones included: the tree is flat, and a row inside an open
    // folder is a child of the view.
    int childCount() const override { return view()->model() ? view()->rows().count() : 0; }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        return part(index, -1);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* row = dynamic_cast<const OutlinePartAccessible*>(child);
        // Cells give -1, being children of their row, and so does a row part whose place no longer
        // exists.
        return row && row->view() == view() && row->column() < 0 && row->isValid() ? row->place() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        FileOutlineView* outline = view();
        const QPoint local = outline->viewport()->mapFromGlobal(QPoint(x, y));
        // The header lies outside the viewport, so a point over it finds no row.
        if (!outline->viewport()->rect().contains(local)) return nullptr;
        const QModelIndex at = outline->indexAt(local);
        return at.isValid() ? child(outline->rows().visibleRow(at.siblingAtColumn(0))) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        FileOutlineView* outline = view();
        const QModelIndex current = outline->currentIndex();
        if (!outline->hasFocus() || !current.isValid()) return nullptr;
        // A current row inside a closed folder has place -1, for which child() returns null.
        return child(outline->rows().visibleRow(current.siblingAtColumn(0)));
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiSelectable = true;
        state.extSelectable = true;
        return state;
    }

private:
    // Keyed by place and column, with -1 for the row itself; mutable because the const queries
    // fill it.
    mutable QHash<QPair<int, int>, QAccessible::Id> m_ids;
};

} // namespace

// Defined down here because it needs the complete OutlineAccessible. A cell asks the tree for its
// row part, and so gets the same object the tree hands out.
QAccessibleInterface* OutlinePartAccessible::parent() const {
    if (!m_view) return nullptr;
    QAccessibleInterface* outline = QAccessible::queryAccessibleInterface(m_view);
    if (m_column < 0 || !outline) return outline;
    auto* tree = dynamic_cast<OutlineAccessible*>(outline);
    return tree ? tree->part(m_place, -1) : nullptr;
}

QAccessibleInterface* OutlinePartAccessible::child(int index) const {
    if (m_column >= 0 || index < 0 || index >= childCount()) return nullptr;
    // m_view is not null here: childCount() is 0 for an invalid part, so the test above has
    // already returned.
    auto* outline = dynamic_cast<OutlineAccessible*>(QAccessible::queryAccessibleInterface(m_view));
    return outline ? outline->part(m_place, index) : nullptr;
}

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    // The cast rests on this name match. Returning null for other classes lets Qt go on to its
    // other factories.
    if (className == QLatin1String(FileOutlineView::staticMetaObject.className()))
        return new OutlineAccessible(static_cast<FileOutlineView*>(object));
    return nullptr;
}

void install() {
    // Each outline calls this when constructed; the static initialiser runs once, so the factory
    // is not installed again.
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
}

} // namespace kestrove::ListOutlineAccessibility
