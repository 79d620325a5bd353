// The collection's layout: where each section, header and cell lies, kept
// up to date from the changed item on, and the geometry read from it.
#include "Browser/ViewSupport/IconCollectionView.h"

#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace kestrove {

// Lays everything out anew, then drops places that no longer exist. Selection, current cell and
// anchor are kept by position, not by item, so they may name other items afterwards. No selection
// signal is sent, even if selected cells fall out.
void IconCollectionView::reloadData() {
    m_layoutValid = false;
    layoutIfNeeded();
    auto exists = [this](const IndexPath& path) {
        return path.section >= 0 && path.section < int(m_sections.size()) && path.item >= 0 &&
               path.item < int(m_sections[size_t(path.section)].items.size());
    };
    for (auto it = m_selection.begin(); it != m_selection.end();)
        it = exists(*it) ? std::next(it) : m_selection.erase(it);
    if (m_current && !exists(*m_current)) m_current.reset();
    if (m_anchor && !exists(*m_anchor)) m_anchor.reset();
    m_hovered.reset();
    m_dropTarget.reset();
    updateScrollBars();
    viewport()->update();
}

void IconCollectionView::invalidateLayout() {
    m_layoutValid = false;
    updateScrollBars();
    viewport()->update();
}

void IconCollectionView::layoutIfNeeded() const {
    if (m_layoutValid) return;
    // Set before the work starts, so a source that asks the view for geometry from one of its
    // callbacks does not start the layout again.
    m_layoutValid = true;
    m_sections.clear();
    m_contentSize = {};
    if (!m_source) return;
    const QMarginsF& inset = m_layout.sectionInset;
    const int count = std::max(0, m_source->numberOfSections());
    m_sections.resize(size_t(count));
    if (m_layout.direction == CollectionLayout::Direction::horizontal) {
        const double height = viewport()->height();
        double x = 0;
        for (int s = 0; s < count; ++s) {
            Section& section = m_sections[size_t(s)];
            const int items = std::max(0, m_source->numberOfItems(s));
            section.items.reserve(size_t(items));
            x += inset.left();
            for (int i = 0; i < items; ++i) {
                const QSizeF size = m_source->sizeForItem({s, i});
                // Centred in the height between the insets, but not above the top inset. With a
                // height of 100 and insets of 10, a cell 60 high starts at 20 and one 90 high at
                // 10.
                const double top =
                    inset.top() + std::max(0.0, (height - inset.top() - inset.bottom() - size.height()) / 2);
                section.items.emplace_back(x, top, size.width(), size.height());
                x += size.width() + (i + 1 < items ? m_layout.interItemSpacing : 0);
            }
            x += inset.right();
        }
        m_contentSize = QSizeF(x, height);
        return;
    }
    const double width = viewport()->width();
    double y = 0;
    for (int s = 0; s < count; ++s) {
        Section& section = m_sections[size_t(s)];
        const double headerHeight = std::max(0.0, m_source->headerHeight(s));
        section.header = QRectF(0, y, width, headerHeight);
        // Room for cells that come later, so that one more cell does not move them all.
        const size_t items = size_t(std::max(0, m_source->numberOfItems(s)));
        section.items.reserve(items + items / 16 + 16);
        section.items.resize(items);
        y = layoutSection(s, 0);
    }
    m_contentSize = QSizeF(width, y);
}

// Flows the cells of section `s` into lines of the viewport's width and returns the section's
// bottom, where the next section starts. The header must be placed first, and the cells before
// `from` must hold valid places. An empty section still takes up its header and insets.
double IconCollectionView::layoutSection(int s, int from) const {
    const QMarginsF& inset = m_layout.sectionInset;
    const double available = std::max(1.0, viewport()->width() - inset.left() - inset.right());
    Section& section = m_sections[size_t(s)];
    const int items = int(section.items.size());
    // From the start of the line that holds the cell before `from`, whose
    // place is known: the cells before it keep theirs.
    int start = std::clamp(from, 0, items);
    double y = section.header.bottom() + inset.top();
    if (start > 0) {
        // Going back one cell lets the cell at `from` move up into the line before it when room
        // has opened there. With three cells to a line, `from` 6 starts again at cell 3, and
        // `from` 7 at cell 6. The tops can be compared exactly because the cells of a line were
        // given the same `y`.
        const double top = section.items[size_t(start - 1)].top();
        --start;
        while (start > 0 && section.items[size_t(start - 1)].top() == top)
            --start;
        y = top;
    }
    double x = inset.left();
    double lineHeight = 0;
    for (int i = start; i < items; ++i) {
        // A cell laid out before keeps its size (it moved along); new cells,
        // and every cell of a fresh layout, are asked for theirs.
        const QRectF& before = section.items[size_t(i)];
        const QSizeF size = before.isNull() ? m_source->sizeForItem({s, i}) : before.size();
        // The first cell of a line stays there however wide it is, so an oversized cell gets a
        // line to itself and no empty line arises. The half pixel takes up rounding: with a left
        // inset of 10 and 300 available, a cell ending at 310.4 still fits.
        if (x > inset.left() && x + size.width() > inset.left() + available + 0.5) {
            y += lineHeight + m_layout.lineSpacing;
            x = inset.left();
            lineHeight = 0;
        }
        section.items[size_t(i)] = QRectF(x, y, size.width(), size.height());
        x += size.width() + m_layout.interItemSpacing;
        lineHeight = std::max(lineHeight, size.height());
        // Raised but not lowered when cells shrink or go, until a fresh layout. Too large a value
        // just widens the range in candidates(); too small a one would leave out cells that reach
        // into view.
        section.tallest = std::max(section.tallest, size.height());
    }
    section.bottom = y + lineHeight + inset.bottom();
    return section.bottom;
}

// Lays out section `s` again from `from` on and moves what lies below by the change in height,
// without asking the source for sizes there. Horizontal layouts and sections out of range mark the
// layout stale instead, and the next query builds it whole.
void IconCollectionView::relayoutFrom(int s, int from) {
    if (!m_layoutValid || !m_source || m_layout.direction == CollectionLayout::Direction::horizontal ||
        s < 0 || s >= int(m_sections.size())) {
        m_layoutValid = false;
        return;
    }
    const double before = m_sections[size_t(s)].bottom;
    const double dy = layoutSection(s, from) - before;
    // The sections below move as a whole.
    if (dy != 0) {
        for (size_t t = size_t(s) + 1; t < m_sections.size(); ++t) {
            Section& section = m_sections[t];
            section.header.translate(0, dy);
            for (QRectF& rect : section.items)
                rect.translate(0, dy);
            section.bottom += dy;
        }
        m_contentSize.setHeight(m_contentSize.height() + dy);
    }
}

// Moves the remembered places along with an insertion (`count` above 0) or a removal (`count`
// below 0) at `first`. Returns whether a selected cell was removed; a lost current cell or anchor
// doesn't count.
bool IconCollectionView::shiftPlaces(int section, int first, int count) {
    // A place after the change: moved along, or none when it was one of the removed cells.
    const auto shifted = [&](const IndexPath& path) -> std::optional<IndexPath> {
        if (path.section != section || path.item < first) return path;
        // Removing two cells from 3 on gives `count` -2 and a limit of 5: cells 3 and 4 are gone,
        // and cell 5 becomes 3.
        if (count < 0 && path.item < first - count) return std::nullopt;
        return IndexPath{path.section, path.item + count};
    };
    auto shift = [&](std::optional<IndexPath>& place) {
        if (place) place = shifted(*place);
    };
    auto shiftSet = [&](QSet<IndexPath>& places) {
        bool lost = false;
        // Built as a new set, because a moved path may equal one that has yet to move: after cell
        // 0 goes, 2 becomes 1 while 1 becomes 0.
        QSet<IndexPath> moved;
        moved.reserve(places.size());
        for (const IndexPath& path : std::as_const(places)) {
            if (const std::optional<IndexPath> now = shifted(path))
                moved.insert(*now);
            else
                lost = true;
        }
        places = std::move(moved);
        return lost;
    };
    shift(m_current);
    shift(m_anchor);
    shift(m_hovered);
    shift(m_dropTarget);
    // Kept in step too, since a rubber band being drawn rebuilds the selection from this set at
    // each move.
    shiftSet(m_selectionBeforeBand);
    return shiftSet(m_selection);
}

// The source must already hold the new cells, as their sizes are asked for here under their new
// places.
void IconCollectionView::insertItems(int section, int first, int count) {
    if (count <= 0) return;
    shiftPlaces(section, first, count);
    if (m_layoutValid && section >= 0 && section < int(m_sections.size())) {
        auto& items = m_sections[size_t(section)].items;
        const int at = std::clamp(first, 0, int(items.size()));
        // Null rectangles mark cells whose size is still unknown; the ones after them keep their
        // sizes and are just placed again.
        items.insert(items.begin() + at, size_t(count), QRectF());
        relayoutFrom(section, at);
    } else {
        m_layoutValid = false;
    }
    updateScrollBars();
    viewport()->update();
}

bool IconCollectionView::removeItems(int section, int first, int count) {
    if (count <= 0) return false;
    const bool lost = shiftPlaces(section, first, -count);
    if (m_layoutValid && section >= 0 && section < int(m_sections.size())) {
        auto& items = m_sections[size_t(section)].items;
        const int from = std::clamp(first, 0, int(items.size()));
        // A range that runs past the end is cut: first 8 and count 5 in a section of 10 removes
        // cells 8 and 9.
        const int to = std::clamp(first + count, from, int(items.size()));
        items.erase(items.begin() + from, items.begin() + to);
        relayoutFrom(section, from);
    } else {
        m_layoutValid = false;
    }
    updateScrollBars();
    viewport()->update();
    return lost;
}

void IconCollectionView::itemsChanged(int section, int first, int last) {
    if (m_layoutValid && m_source && section >= 0 && section < int(m_sections.size())) {
        const auto& items = m_sections[size_t(section)].items;
        QList<IndexPath> paths;
        for (int i = std::max(first, 0); i <= last && i < int(items.size()); ++i) {
            const QSizeF size = m_source->sizeForItem({section, i});
            if (size != items[size_t(i)].size()) {
                // From the first changed size on, the remaining cells of the range lose their
                // rectangles, so layoutSection() asks for each size anew instead of keeping the
                // old one. The paths gathered so far aren't needed then, as the whole viewport is
                // repainted.
                for (int j = i; j <= last && j < int(items.size()); ++j)
                    m_sections[size_t(section)].items[size_t(j)] = QRectF();
                relayoutFrom(section, i);
                updateScrollBars();
                viewport()->update();
                return;
            }
            paths.append({section, i});
        }
        updateItems(paths);
        return;
    }
    invalidateLayout();
}

void IconCollectionView::updateScrollBars() {
    layoutIfNeeded();
    const QSize port = viewport()->size();
    if (m_layout.direction == CollectionLayout::Direction::horizontal) {
        // Rounded up so the last part of a pixel can be reached: a content width of 1000.3 in a
        // port of 400 gives a maximum of 601.
        horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(m_contentSize.width())) - port.width()));
        horizontalScrollBar()->setPageStep(port.width());
        horizontalScrollBar()->setSingleStep(40);
        verticalScrollBar()->setRange(0, 0);
    } else {
        verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(m_contentSize.height())) - port.height()));
        verticalScrollBar()->setPageStep(port.height());
        verticalScrollBar()->setSingleStep(40);
        horizontalScrollBar()->setRange(0, 0);
    }
}

int IconCollectionView::numberOfSections() const {
    layoutIfNeeded();
    return int(m_sections.size());
}

int IconCollectionView::numberOfItems(int section) const {
    layoutIfNeeded();
    if (section < 0 || section >= int(m_sections.size())) return 0;
    return int(m_sections[size_t(section)].items.size());
}

// A null rectangle stands for a place that doesn't exist; callers test for it with isNull().
QRectF IconCollectionView::itemRect(const IndexPath& path) const {
    layoutIfNeeded();
    if (path.section < 0 || path.section >= int(m_sections.size())) return {};
    const auto& items = m_sections[size_t(path.section)].items;
    if (path.item < 0 || path.item >= int(items.size())) return {};
    return items[size_t(path.item)];
}

QRectF IconCollectionView::headerRect(int section) const {
    layoutIfNeeded();
    if (section < 0 || section >= int(m_sections.size())) return {};
    return m_sections[size_t(section)].header;
}

QPointF IconCollectionView::contentPoint(const QPoint& viewportPoint) const {
    return QPointF(viewportPoint) + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QPoint IconCollectionView::viewportPoint(const QPointF& contentPoint) const {
    return (contentPoint - QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value())).toPoint();
}

// Gives a half-open range of cells that may reach between `from` and `to`; callers still test each
// rectangle. With a tallest cell of 100, 250 to 400 covers tops from 150 to 400. The search needs
// tops in ascending order, which a horizontal layout with its centred cells does not promise, so
// there the whole section is returned.
std::pair<int, int> IconCollectionView::candidates(int s, double from, double to) const {
    const Section& section = m_sections[size_t(s)];
    const int count = int(section.items.size());
    if (m_layout.direction == CollectionLayout::Direction::horizontal) return {0, count};
    // Lines run down the section: the cells whose tops lie between `from`
    // less the tallest cell and `to` are the only ones that can reach in.
    const auto first = std::lower_bound(section.items.begin(), section.items.end(), from - section.tallest,
                                        [](const QRectF& rect, double y) { return rect.top() < y; });
    const auto last = std::upper_bound(first, section.items.end(), to,
                                       [](double y, const QRectF& rect) { return y < rect.top(); });
    return {int(first - section.items.begin()), int(last - section.items.begin())};
}

std::optional<IndexPath> IconCollectionView::indexPathAt(const QPointF& point) const {
    layoutIfNeeded();
    for (int s = 0; s < int(m_sections.size()); ++s) {
        const auto& items = m_sections[size_t(s)].items;
        const auto [first, end] = candidates(s, point.y(), point.y());
        for (int i = first; i < end; ++i)
            if (items[size_t(i)].contains(point)) return IndexPath{s, i};
    }
    return std::nullopt;
}

QList<IndexPath> IconCollectionView::pathsIn(const QRectF& rect) const {
    layoutIfNeeded();
    QList<IndexPath> paths;
    for (int s = 0; s < int(m_sections.size()); ++s) {
        const auto& items = m_sections[size_t(s)].items;
        const auto [first, end] = candidates(s, rect.top(), rect.bottom());
        // An empty rectangle intersects nothing, so a rubber band that has no width or height yet
        // picks no cells.
        for (int i = first; i < end; ++i)
            if (items[size_t(i)].intersects(rect)) paths.append({s, i});
    }
    return paths;
}

QList<IndexPath> IconCollectionView::visibleIndexPaths() const {
    return pathsIn(QRectF(contentPoint({0, 0}), QSizeF(viewport()->size())));
}

QSizeF IconCollectionView::contentSize() const {
    layoutIfNeeded();
    return m_contentSize;
}

} // namespace kestrove
