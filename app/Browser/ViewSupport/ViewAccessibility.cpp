/*
 * Gives Qt's accessibility layer a tree for two widgets that paint their own items. `factory`
 * picks a list interface by class name, and that interface makes a child for a place on request
 * through a `ChildCache`, which frees it later. A child holds just the view and a flat index and
 * looks its item up again at each query, so it describes what the view has at that place now.
 * `focusMoved` sends an index too, so its callers must count as `child` does.
 */
#include "Browser/ViewSupport/ViewAccessibility.h"

#include "Browser/ViewSupport/IconCollectionView.h"
#include "Browser/ViewSupport/SizeMapView.h"
#include "Support/DisplayName.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWindow>

namespace kestrove::ViewAccessibility {

namespace {

// ---------------------------------------------------------------- collection

// The cells of a collection counted across its sections, in order.
int cellCount(const IconCollectionView& view) {
    int count = 0;
    for (int section = 0; section < view.numberOfSections(); ++section)
        count += view.numberOfItems(section);
    return count;
}

// Takes each section's count off the index until the rest fits. With sections of 3 and 5 cells,
// index 4 leaves 1 after the first, giving section 1, item 1. An empty section is passed over, and
// an index past the last cell gives none.
std::optional<IndexPath> pathAt(const IconCollectionView& view, int index) {
    if (index < 0) return std::nullopt;
    for (int section = 0; section < view.numberOfSections(); ++section) {
        const int items = view.numberOfItems(section);
        if (index < items) return IndexPath{section, index};
        index -= items;
    }
    return std::nullopt;
}

// The inverse of `pathAt`: with sections of 3 and 5 cells, section 1, item 1 gives 1 + 3 = 4. A
// path outside the present sections or items gives -1, which `child` answers with no interface.
int indexOf(const IconCollectionView& view, const IndexPath& path) {
    if (path.section < 0 || path.section >= view.numberOfSections()) return -1;
    if (path.item < 0 || path.item >= view.numberOfItems(path.section)) return -1;
    int index = path.item;
    for (int section = 0; section < path.section; ++section)
        index += view.numberOfItems(section);
    return index;
}

// One child of a view that has no widget of its own: the view and the
// child's place. Subclasses say what the child is.
class ItemAccessible : public QAccessibleInterface {
public:
    ItemAccessible(QWidget* view, int index) : m_view(view), m_index(index) {}

    // A cell or tile is no QObject, so Qt can't look this interface up through one; `ChildCache`
    // registers it and keeps its id instead.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        // `windowHandle()` is null until the top-level widget has a native window, so a living
        // view can give none too.
        return m_view && m_view->window() ? m_view->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return m_view ? QAccessible::queryAccessibleInterface(m_view) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    int index() const { return m_index; }

protected:
    // Becomes null when the widget is destroyed; the subclasses then report themselves invalid.
    QPointer<QWidget> m_view;
    int m_index;
};

class CellAccessible : public ItemAccessible {
public:
    using ItemAccessible::ItemAccessible;

    // The cast is unchecked. It holds because `CollectionAccessible` hands its own view to the
    // children it makes.
    IconCollectionView* view() const { return static_cast<IconCollectionView*>(m_view.data()); }
    std::optional<IndexPath> path() const { return view() ? pathAt(*view(), m_index) : std::nullopt; }

    bool isValid() const override { return path().has_value(); }
    QString text(QAccessible::Text kind) const override {
        const std::optional<IndexPath> at = path();
        if (!at || !view()->dataSource() || kind != QAccessible::Name) return {};
        return view()->dataSource()->accessibleName(*at);
    }
    QRect rect() const override {
        const std::optional<IndexPath> at = path();
        if (!at) return {};
        // The rectangle starts in content coordinates, so its corner goes to the viewport's first
        // and then to the screen's.
        const QRectF content = view()->itemRect(*at);
        const QRect local(view()->viewportPoint(content.topLeft()), content.size().toSize());
        return QRect(view()->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        const std::optional<IndexPath> at = path();
        if (!at) {
            state.invalid = true;
            return state;
        }
        IconCollectionView* grid = view();
        state.selectable = true;
        state.focusable = true;
        state.selected = grid->isSelected(*at);
        // Both sides are optional paths. A view without a current cell compares unequal, because
        // `at` holds a value here.
        state.focused = grid->hasFocus() && grid->currentIndexPath() == at;
        // The visible part in content coordinates, the same system as the cell's rectangle. A cell
        // that shows only partly still counts as on screen.
        const QRectF shown(grid->contentPoint(QPoint(0, 0)), QSizeF(grid->viewport()->size()));
        state.offscreen = !shown.intersects(grid->itemRect(*at));
        state.invisible = !grid->isVisible();
        return state;
    }
};

// Children made on demand and kept by the view's interface, which frees
// them when it goes.
template <typename Child> class ChildCache {
public:
    // Registering put the interfaces in Qt's own cache, so they are freed there by id and not with
    // `delete`.
    ~ChildCache() {
        for (QAccessible::Id id : std::as_const(m_ids))
            QAccessible::deleteAccessibleInterface(id);
    }
    // An index gets the same interface on later requests, so a screen reader's reference stays
    // good. The key is the place, not the item: after a reload the child describes the new item
    // there. Entries stay when the view shrinks; those children turn invalid and serve again if it
    // grows.
    QAccessibleInterface* child(QWidget* view, int index) {
        if (const auto found = m_ids.constFind(index); found != m_ids.constEnd())
            return QAccessible::accessibleInterface(*found);
        auto* made = new Child(view, index);
        m_ids.insert(index, QAccessible::registerAccessibleInterface(made));
        return made;
    }

private:
    QHash<int, QAccessible::Id> m_ids;
};

class CollectionAccessible : public QAccessibleWidget {
public:
    explicit CollectionAccessible(IconCollectionView* view) : QAccessibleWidget(view, QAccessible::List) {}

    IconCollectionView* view() const { return static_cast<IconCollectionView*>(widget()); }

    int childCount() const override { return cellCount(*view()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        return m_children.child(view(), index);
    }
    // A null or foreign interface fails the cast, and a cell of another view fails the comparison;
    // both give -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* cell = dynamic_cast<const CellAccessible*>(child);
        return cell && cell->view() == view() && cell->isValid() ? cell->index() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        IconCollectionView* grid = view();
        const QPoint local = grid->viewport()->mapFromGlobal(QPoint(x, y));
        const std::optional<IndexPath> at = grid->indexPathAt(grid->contentPoint(local));
        return at ? child(indexOf(*grid, *at)) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        IconCollectionView* grid = view();
        const std::optional<IndexPath> current = grid->currentIndexPath();
        if (!grid->hasFocus() || !current) return nullptr;
        // A current path that is out of range becomes -1 here and so yields no child.
        return child(indexOf(*grid, *current));
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiSelectable = true;
        state.extSelectable = true;
        return state;
    }

private:
    // Mutable because `child` is const in Qt's interface yet fills the cache.
    mutable ChildCache<CellAccessible> m_children;
};

// ---------------------------------------------------------------- size map

class TileAccessible : public ItemAccessible {
public:
    using ItemAccessible::ItemAccessible;

    SizeMapView* map() const { return static_cast<SizeMapView*>(m_view.data()); }
    // Points into the map's own vector, so it holds just until the cells are replaced. The methods
    // here fetch it anew for each query and don't store it.
    const SizeMapView::Cell* cell() const {
        if (!map() || m_index < 0 || size_t(m_index) >= map()->cells().size()) return nullptr;
        return &map()->cells()[size_t(m_index)];
    }

    bool isValid() const override { return cell() != nullptr; }
    QString text(QAccessible::Text kind) const override {
        const SizeMapView::Cell* tile = cell();
        if (!tile) return {};
        if (kind == QAccessible::Name)
            return tile->gathered ? SizeMapView::gatheredName(tile->gathered)
                                  : DisplayName::visible(tile->item.name);
        if (kind == QAccessible::Description) return map()->toolTipOf(*tile);
        return {};
    }
    QRect rect() const override {
        const SizeMapView::Cell* tile = cell();
        if (!tile) return {};
        // Rounds outwards to whole pixels so that the fractional tile is covered: x 12.5 with
        // width 10 becomes 12 to 23, a width of 11.
        const QRect local = tile->rect.toAlignedRect();
        return QRect(map()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!cell()) {
            state.invalid = true;
            return state;
        }
        // The gathered tile stands for many items and can't be chosen.
        state.selectable = cell()->gathered == 0;
        state.focusable = state.selectable;
        // The map has one selected item and no separate current one, so focus follows selection:
        // the selected tile is the focused one while the map has the keyboard focus.
        const std::optional<size_t> selected = map()->selectedCell();
        state.selected = selected && *selected == size_t(m_index);
        state.focused = state.selected && map()->hasFocus();
        state.invisible = !map()->isVisible();
        return state;
    }
};

class SizeMapAccessible : public QAccessibleWidget {
public:
    explicit SizeMapAccessible(SizeMapView* map) : QAccessibleWidget(map, QAccessible::List) {}

    SizeMapView* map() const { return static_cast<SizeMapView*>(widget()); }

    int childCount() const override { return int(map()->cells().size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        return m_children.child(map(), index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* tile = dynamic_cast<const TileAccessible*>(child);
        return tile && tile->map() == map() && tile->isValid() ? tile->index() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // Cells are stored in view coordinates, so one mapping is enough. On a shared edge the
        // earlier tile wins.
        const QPointF local = map()->mapFromGlobal(QPoint(x, y));
        const auto& cells = map()->cells();
        for (size_t i = 0; i < cells.size(); ++i)
            if (cells[i].rect.contains(local)) return child(int(i));
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const std::optional<size_t> selected = map()->selectedCell();
        return map()->hasFocus() && selected ? child(int(*selected)) : nullptr;
    }

private:
    mutable ChildCache<TileAccessible> m_children;
};

} // namespace

// Qt calls this with the object's class name and then with those of its base classes, so a
// subclass of either view is matched too. Null lets Qt go on to its other factories.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (className == QLatin1String(IconCollectionView::staticMetaObject.className()))
        return new CollectionAccessible(static_cast<IconCollectionView*>(object));
    if (className == QLatin1String(SizeMapView::staticMetaObject.className()))
        return new SizeMapAccessible(static_cast<SizeMapView*>(object));
    return nullptr;
}

void install() {
    // The initialiser of a static local runs once, so later calls add no second factory.
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
}

void focusMoved(QObject* view, int index) {
    // With no accessibility client active, no event is built.
    if (!view || !QAccessible::isActive()) return;
    QAccessibleEvent event(view, QAccessible::Focus);
    event.setChild(index);
    QAccessible::updateAccessibility(&event);
}

void selectionChanged(QObject* view) {
    if (!view || !QAccessible::isActive()) return;
    // Names no child: the client learns that the selection inside the view changed and reads the
    // children's states for the details.
    QAccessibleEvent event(view, QAccessible::SelectionWithin);
    QAccessible::updateAccessibility(&event);
}

} // namespace kestrove::ViewAccessibility
