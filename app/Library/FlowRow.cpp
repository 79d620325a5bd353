/*
 * Lays out items from left to right and starts a new line when the width runs out. The static
 * arrange() does all the geometry on plain sizes; sizeHint(), heightForWidth() and setGeometry()
 * feed it the same visible items and spacing, so the height promised for a width is the height
 * used. The layout owns its items until takeAt() hands one over.
 */
#include "Library/FlowRow.h"

#include <QWidget>
#include <algorithm>

namespace kestrove {

// Keeps a cursor (x, y) and the tallest item of the line. With width 110, spacing 7 and three
// items 50 wide, the second starts at 57 and ends at 107; the third would start at 114, so it goes
// to x 0 on the next line.
FlowRow::Arrangement FlowRow::arrange(const QList<QSize>& sizes, std::optional<int> width, int spacing) {
    Arrangement result;
    int x = 0, y = 0, lineHeight = 0;
    for (const QSize& size : sizes) {
        // x > 0 means the line already has an item. Without that test an item wider than the width
        // would leave an empty line above itself.
        if (x > 0 && width && x + size.width() > *width) {
            y += lineHeight + spacing;
            lineHeight = 0;
            x = 0;
        }
        result.origins.append(QPoint(x, y));
        lineHeight = std::max(lineHeight, size.height());
        x += size.width() + spacing;
        // x already includes the gap after this item, which doesn't count towards the line's
        // width.
        result.width = std::max(result.width, x - spacing);
    }
    result.height = y + lineHeight;
    return result;
}

FlowRow::FlowRow(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowRow::~FlowRow() {
    // Deletes the layout items; their widgets aren't deleted here.
    qDeleteAll(m_items);
}

void FlowRow::setSpacing(int spacing) {
    if (m_spacing == spacing) return;
    m_spacing = spacing;
    invalidate();
}

void FlowRow::addItem(QLayoutItem* item) {
    m_items.append(item);
    invalidate();
}

QLayoutItem* FlowRow::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

// The caller owns the returned item. Null past the end is what stops the loop in clear().
QLayoutItem* FlowRow::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

void FlowRow::clear() {
    // A widget may be the sender of the click that led here: it goes later.
    while (QLayoutItem* item = takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// Items that report themselves empty, such as those of hidden widgets, take neither room nor
// spacing.
QList<QLayoutItem*> FlowRow::visibleItems() const {
    QList<QLayoutItem*> items;
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty()) items.append(item);
    return items;
}

QList<QSize> FlowRow::sizes(const QList<QLayoutItem*>& items) const {
    QList<QSize> sizes;
    sizes.reserve(items.size());
    for (QLayoutItem* item : items)
        sizes.append(item->sizeHint());
    return sizes;
}

QSize FlowRow::sizeHint() const {
    const Arrangement arrangement = arrange(sizes(visibleItems()), std::nullopt, m_spacing);
    const QMargins margins = contentsMargins();
    return QSize(arrangement.width, arrangement.height).grownBy(margins);
}

QSize FlowRow::minimumSize() const {
    // Lines wrap to any width; the height follows heightForWidth.
    const QMargins margins = contentsMargins();
    return QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

int FlowRow::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // Margins come off before wrapping and are added back to the height, as setGeometry() wraps
    // inside them too.
    const int inner = width - margins.left() - margins.right();
    return arrange(sizes(visibleItems()), inner, m_spacing).height + margins.top() + margins.bottom();
}

void FlowRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const QList<QLayoutItem*> items = visibleItems();
    const QList<QSize> itemSizes = sizes(items);
    // Origins, sizes and items come from one list taken once, so index i means the same item in
    // all three.
    const Arrangement arrangement = arrange(itemSizes, inner.width(), m_spacing);
    for (qsizetype i = 0; i < items.size(); ++i)
        items.at(i)->setGeometry(QRect(inner.topLeft() + arrangement.origins.at(i), itemSizes.at(i)));
}

} // namespace kestrove
