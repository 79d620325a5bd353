/*
 * Presents the page grid to assistive software as a multi-selectable list with the page tiles as
 * its items. After install, Qt asks factory for interfaces, and these answer from the live view,
 * keeping no copy of order or selection. selectionChanged announces that the states should be read
 * again.
 */
#include "Pdf/PageGridAccessibility.h"

#include "Pdf/EditPagesView.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace kestrove::PageGridAccessibility {

namespace {

// Must match the object name that the grid's widget sets.
const QString gridName = QStringLiteral("PdfPagesGrid");

// Climbs from the parent through the scroll area to the view; null for a widget outside one.
PdfPagesView* pagesViewOf(const QWidget* widget) {
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* view = qobject_cast<PdfPagesView*>(w)) return view;
    return nullptr;
}

class TileAccessible : public QAccessibleWidget {
public:
    explicit TileAccessible(PageTile* tile) : QAccessibleWidget(tile, QAccessible::ListItem) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = static_cast<PageTile*>(widget())->isSelected();
        return state;
    }
};

// The grid's children are its tiles in page order (a dragged tile's widget
// keeps its place among the grid's children).
class GridAccessible : public QAccessibleWidget {
public:
    explicit GridAccessible(QWidget* grid) : QAccessibleWidget(grid, QAccessible::List) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiSelectable = true;
        return state;
    }
    int childCount() const override { return int(tiles().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<PageTile*> all = tiles();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all.at(index))
                                                : nullptr;
    }
    // A child that isn't a tile casts to null, which the list doesn't hold, so the answer is -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? int(tiles().indexOf(qobject_cast<PageTile*>(child->object()))) : -1;
    }

private:
    QList<PageTile*> tiles() const {
        const PdfPagesView* view = pagesViewOf(widget());
        return view ? view->tiles() : QList<PageTile*>();
    }
};

} // namespace

void install() {
    // Runs for each view made, but the static registers the factory once.
    static const bool installed = (QAccessible::installFactory(&factory), true);
    Q_UNUSED(installed);
}

// Qt asks with the class names up the inheritance chain, hence the exact comparisons. QWidget
// alone would match far too much, so the grid also needs its name and a view above it.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (auto* tile = qobject_cast<PageTile*>(object); tile && className == u"kestrove::PageTile")
        return new TileAccessible(tile);
    if (auto* widget = qobject_cast<QWidget*>(object);
        widget && className == u"QWidget" && widget->objectName() == gridName && pagesViewOf(widget))
        return new GridAccessible(widget);
    return nullptr;
}

void selectionChanged(QWidget* grid) {
    if (!grid || !QAccessible::isActive()) return;
    QAccessibleEvent event(grid, QAccessible::SelectionWithin);
    QAccessible::updateAccessibility(&event);
}

} // namespace kestrove::PageGridAccessibility
