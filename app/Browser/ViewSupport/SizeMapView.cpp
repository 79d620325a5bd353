/*
 * Draws a folder's items as a map of tiles and lets the mouse and arrow keys pick one. Layout runs
 * from `input` through Squarify into `m_cells`, which painting, hit testing, tooltips and arrow
 * steps all read. The selection is kept as a copy of an item and the hover as an id; both are
 * matched to tiles by id, so they outlive a new layout. A cell with a non-zero `gathered` stands
 * for that many further items and can be neither selected nor hovered. Clicks and arrow steps
 * change the selection first, then refresh the accessible name and repaint, and call `onSelect`
 * last.
 */
#include "Browser/ViewSupport/SizeMapView.h"

#include "Browser/ViewSupport/FolderArt.h"
#include "Browser/ViewSupport/FolderPeek.h"
#include "Browser/ViewSupport/ViewAccessibility.h"
#include "Design/Appearance.h"
#include "Support/DisplayName.h"
#include "Support/FolderStyles.h"
#include "Support/Format.h"
#include "Support/Preferences.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrove {

namespace {

// Replaces the colour's own alpha instead of multiplying it; values outside 0 to 1 are clamped.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Text on one line in `rect`, cut in the middle when too long.
void drawLine(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
              const QColor& color) {
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     metrics.elidedText(text, Qt::ElideMiddle, rect.width()));
}

} // namespace

SizeMapView::SizeMapView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SizeMap"));
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events arrive only while a button is held, and hover and tooltips
    // depend on them.
    setMouseTracking(true);
    // Tiles leave gaps and can be translucent, so the background has to be painted beneath them
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    ViewAccessibility::install();
    updateAccessibleName();
}

void SizeMapView::relayoutCells() {
    m_cells = Squarify::mapCells(input, QRectF(rect()));
    updateAccessibleName();
}

// Takes cells laid out ahead of time for a view of `size`. If the view has another size by now,
// their rectangles don't fit it, so they are dropped and the layout is made afresh from `input`.
void SizeMapView::setCells(std::vector<Cell> cells, const QSize& size) {
    if (size != this->size()) {
        relayoutCells();
        return;
    }
    m_cells = std::move(cells);
    updateAccessibleName();
}

// Swaps in a newer version of an item without a new layout. This works only while byte count and
// category stay the same; otherwise, or when no tile of its own shows the item, it returns false
// and changes nothing, leaving the caller to lay out again.
bool SizeMapView::replaceItem(const FileItem& item, double bytes) {
    for (Cell& cell : m_cells) {
        if (cell.gathered || cell.item.id != item.id) continue;
        if (cell.bytes != bytes || Theme::category(cell.item) != Theme::category(item)) return false;
        cell.item = item;
        // `input` has to follow as well, or the next resize would lay out the old item again.
        for (auto& [shown, size] : input)
            if (shown.id == item.id) {
                shown = item;
                break;
            }
        // The selection is a separate copy, so it needs the new item too.
        if (selected && selected->id == item.id) selected = item;
        update(cell.rect.toAlignedRect().adjusted(-2, -2, 2, 2));
        updateAccessibleName();
        return true;
    }
    return false;
}

// Repaints one item's tile, its rectangle rounded out to whole pixels and widened by 2. An id
// without a tile of its own, such as one counted in a gathered cell, repaints nothing.
void SizeMapView::updateTile(uint64_t id) {
    for (const Cell& cell : m_cells)
        if (!cell.gathered && cell.item.id == id) {
            update(cell.rect.toAlignedRect().adjusted(-2, -2, 2, 2));
            return;
        }
}

void SizeMapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayoutCells();
}

// QRectF::contains includes the edges, so a point on a border shared by two cells goes to the
// earlier one. The pointer points into `m_cells` and is valid only until the cells are replaced.
const SizeMapView::Cell* SizeMapView::cellAt(const QPointF& point) const {
    for (const Cell& cell : m_cells)
        if (cell.rect.contains(point)) return &cell;
    return nullptr;
}

// Can be empty although `selected` is set: the item may have no tile of its own in the present
// layout.
std::optional<size_t> SizeMapView::selectedCell() const {
    if (!selected) return std::nullopt;
    for (size_t i = 0; i < m_cells.size(); ++i)
        if (!m_cells[i].gathered && m_cells[i].item.id == selected->id) return i;
    return std::nullopt;
}

// Selection wins over hover, so the selected tile keeps its look under the pointer.
SizeMapView::TileState SizeMapView::stateOf(const Cell& cell) const {
    if (cell.gathered) return TileState::normal;
    if (selected && selected->id == cell.item.id) return TileState::selected;
    if (hovered && *hovered == cell.item.id) return TileState::hover;
    return TileState::normal;
}

QString SizeMapView::sizeText(double bytes) {
    return Format::byteCount(int64_t(bytes));
}

// Rounds to whole percent and shows "<1" for whatever rounds to 0: 3 of 1000 bytes is 0.3, giving
// "<1", while 6 of 1000 is 0.6, giving "1". A total of 0 also gives "<1" and avoids the division.
QString SizeMapView::percentText(double bytes, double total) {
    const double percent = total > 0 ? std::round(bytes / total * 100) : 0;
    return percent < 1 ? QStringLiteral("<1") : QString::number(int64_t(percent));
}

QString SizeMapView::toolTipOf(const Cell& cell) const {
    // The share is measured against all cells, gathered ones included, and left out when they add
    // up to 0.
    double total = 0;
    for (const Cell& c : m_cells)
        total += c.bytes;
    QString tip = cell.gathered
                      ? gatheredName(cell.gathered) + QStringLiteral(" — ") + sizeText(cell.bytes)
                      : DisplayName::visible(cell.item.name) + QStringLiteral(" — ") + sizeText(cell.bytes) +
                            QStringLiteral(", ") + Format::kindText(cell.item);
    if (total > 0)
        tip = L("%1, %2% of this folder", tip, QString::asprintf("%.1f", cell.bytes / total * 100));
    return tip;
}

QString SizeMapView::gatheredName(int64_t count) {
    return L("%1 more", QLocale().toString(qlonglong(count)));
}

QString SizeMapView::accessibleLabel() const {
    if (selected) return L("Size map, %1 selected", DisplayName::visible(selected->name));
    // This counts tiles, so a gathered cell adds one however many items it stands for.
    return L("Size map, %1 items by size", QString::number(m_cells.size()));
}

void SizeMapView::updateAccessibleName() {
    setAccessibleName(accessibleLabel());
    // The tiles are the view's accessible children; the selected one has the focus.
    ViewAccessibility::selectionChanged(this);
    // Focus is reported only when the view has it and the selected item has a tile; the index
    // passed is the tile's position in `m_cells`.
    if (const std::optional<size_t> cell = selectedCell(); cell && hasFocus())
        ViewAccessibility::focusMoved(this, int(*cell));
}

// Both limits must be passed for the large layout: 180 by 120 gets padding 12 and an 18-high name
// line, while 180 by 100 gets 8 and 15.
SizeMapView::LabelLayout SizeMapView::labelLayout(const QSizeF& tile) {
    LabelLayout layout;
    layout.large = tile.width() > 170 && tile.height() > 110;
    layout.padding = layout.large ? 12 : 8;
    layout.nameLineHeight = layout.large ? 18 : 15;
    layout.nameFont = Theme::systemFont(layout.large ? 13.5 : 11.5, QFont::DemiBold);
    layout.sizeFont = Theme::systemFont(layout.large ? 11.5 : 10.5);
    return layout;
}

// A folder's own symbol from its style comes first, then the plain folder. Other items go by
// category, and `other` falls out of the switch to the plain document.
QString SizeMapView::kindSymbol(const FileItem& item, Theme::Category category) {
    if (item.kind == FileItem::Kind::folder) {
        if (const auto style = FolderStyles::style(item.url()); style && style->symbol) return *style->symbol;
        return QStringLiteral("folder.fill");
    }
    switch (category) {
    case Theme::Category::folder:
        return QStringLiteral("folder.fill");
    case Theme::Category::image:
        return QStringLiteral("photo.fill");
    case Theme::Category::video:
        return QStringLiteral("film.fill");
    case Theme::Category::audio:
        return QStringLiteral("waveform");
    case Theme::Category::document:
        return QStringLiteral("doc.text.fill");
    case Theme::Category::code:
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case Theme::Category::archive:
        return QStringLiteral("archivebox.fill");
    case Theme::Category::app:
        return QStringLiteral("app.fill");
    case Theme::Category::other:
        break;
    }
    return QStringLiteral("doc.fill");
}

// A folder's style colour is used only if FolderStyles can turn it into a colour; if not, the
// category colour stands in.
QColor SizeMapView::tileColor(const FileItem& item, Theme::Category category) {
    if (item.kind == FileItem::Kind::folder) {
        const auto style = FolderStyles::style(item.url());
        if (style && style->color)
            if (const std::optional<QColor> color = FolderStyles::color(style->color)) return *color;
    }
    return Theme::color(category);
}

// MARK: drawing

void SizeMapView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = Appearance::shared().isDark();
    // The measuring text shows only while `input` is empty too. With input but no cells, nothing
    // is drawn.
    if (m_cells.empty()) {
        const QString text = input.empty() ? L("Measuring…") : QString();
        if (text.isEmpty()) return;
        const QFont font = Theme::systemFont(13);
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(Theme::secondaryText());
        const QRectF bounds(rect());
        painter.drawText(QPointF(bounds.center().x() - metrics.horizontalAdvance(text) / 2,
                                 bounds.center().y() + metrics.ascent()),
                         text);
        return;
    }
    // Summed over all cells, not just those being repainted, so a partial repaint shows the same
    // percentages as a full one.
    double total = 0;
    for (const Cell& cell : m_cells)
        total += cell.bytes;
    const QRectF dirty(event->rect());
    for (const Cell& cell : m_cells)
        if (cell.rect.intersects(dirty)) paintTile(painter, cell, total, dark);
}

void SizeMapView::paintTile(QPainter& painter, const Cell& cell, double mapTotal, bool dark) {
    // Insetting each side by 1.5 leaves a gap of 3 between adjoining tiles.
    const QRectF tile = cell.rect.adjusted(1.5, 1.5, -1.5, -1.5);
    // Written as a negation so that a NaN size is rejected along with sizes up to 1.
    if (!(tile.width() > 1) || !(tile.height() > 1)) return;
    const FileItem& item = cell.item;
    // A gathered cell counts as `other`, so it is dimmed whenever `focusKind` names a different
    // category.
    const Theme::Category category = cell.gathered ? Theme::Category::other : Theme::category(item);
    const QColor color = cell.gathered ? Theme::secondaryText() : tileColor(item, category);
    const TileState state = stateOf(cell);
    const bool dimmed = focusKind && *focusKind != category;
    // A third of the shorter side, at most 8: a side of 12 gives 4, a side of 60 gives 8.
    const double radius = std::min(std::min(tile.width(), tile.height()) / 3, 8.0);

    painter.save();
    painter.setPen(Qt::NoPen);
    painter.fillPath(rounded(tile, radius),
                     withAlpha(color, (dimmed ? 0.35 : 1.0) * SizeMapStyle::fillOpacity(state, dark)));
    if (state == TileState::selected) {
        painter.setPen(QPen(Theme::accent(), 2));
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its path, so insetting the path by 1 keeps the ring
        // inside the tile; the radius shrinks by the same 1 to stay parallel to the edge.
        const double r = std::max(radius - 1, 1.0);
        painter.drawPath(rounded(tile.adjusted(1, 1, -1, -1), r));
    } else if (state == TileState::hover) {
        painter.setPen(QPen(withAlpha(color, 0.8), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(rounded(tile.adjusted(0.75, 0.75, -0.75, -0.75), radius));
    }

    // Smaller tiles get no text, and no bar or symbol either, since those are drawn inside this
    // block.
    if (tile.width() > 58 && tile.height() > 28) {
        const double f = dimmed ? 0.45 : 1.0;
        const LabelLayout layout = labelLayout(tile.size());
        const double p = layout.padding;
        // The selected tile is marked by its accent ring; its name keeps the
        // text colour, which reads on the accent-tinted fill (the accent
        // itself doesn't).
        QColor nameColor = dark ? withAlpha(Qt::white, 0.92) : withAlpha(Qt::black, 0.86);
        nameColor.setAlphaF(float(nameColor.alphaF() * f));
        drawLine(painter,
                 QRectF(tile.left() + p, tile.top() + p - 2, tile.width() - 2 * p, layout.nameLineHeight),
                 cell.gathered ? gatheredName(cell.gathered) : DisplayName::shown(Format::displayName(item)),
                 layout.nameFont, nameColor);
        // In the small layout the size line starts 8 - 2 + 15 + 1 = 22 below the tile's top and is
        // 14 high, ending at 36, so it fits in a tile taller than 44.
        if (tile.height() > 44) {
            const QString line = sizeText(cell.bytes) + QStringLiteral("  ·  ") +
                                 percentText(cell.bytes, mapTotal) + QStringLiteral("%");
            const QColor sizeColor =
                withAlpha(dark ? QColor(Qt::white) : QColor(Qt::black), (dark ? 0.76 : 0.64) * f);
            drawLine(painter,
                     QRectF(tile.left() + p, tile.top() + p - 2 + layout.nameLineHeight + 1,
                            tile.width() - 2 * p, 14),
                     line, layout.sizeFont, sizeColor);
        }

        // Lower limit for the kind symbol; it moves up to the top of the mix bar when one is
        // drawn.
        double bottom = tile.bottom();
        if (!cell.gathered && item.kind == FileItem::Kind::folder && tile.width() > 70 &&
            tile.height() > 62) {
            // The request is made on each paint of the tile; as long as info() has no mix to give,
            // the bar is left out.
            FolderPeek::shared().request(item, Preferences::shared().showHidden());
            const std::optional<FolderPeek::Info> peek = FolderPeek::shared().info(item);
            if (peek && !peek->mix.isEmpty()) {
                const QRectF bar(tile.left() + p, tile.bottom() - p - 3, tile.width() - 2 * p, 4);
                QList<std::pair<QColor, int>> mix;
                for (const auto& [kind, count] : peek->mix)
                    mix.append({withAlpha(Theme::color(kind), f), count});
                // The clip rounds the ends of the bar. This inner save and restore confines it, or
                // the symbol drawn later would be clipped to the bar.
                painter.save();
                painter.setPen(Qt::NoPen);
                painter.setClipPath(rounded(bar, 2), Qt::IntersectClip);
                for (const auto& [segment, segmentColor] : FolderArt::mixSegments(mix, bar))
                    painter.fillRect(segment, segmentColor);
                painter.restore();
                bottom = bar.top();
            }
        }

        if (!cell.gathered && layout.large && tile.height() > 150) {
            const double side = FolderArt::symbolSide(26);
            const QPointF centre(tile.right() - p - side / 2, bottom - 8 - side / 2);
            FolderArt::paintSymbol(painter, kindSymbol(item, category), 26, withAlpha(color, f * 0.42),
                                   centre);
        }
    }
    painter.restore();
}

// MARK: mouse and keys

void SizeMapView::selectAt(const QPointF& point) {
    const Cell* cell = cellAt(point);
    if (cell && !cell->gathered)
        selected = cell->item;
    else
        selected.reset();
    updateAccessibleName();
    update();
    if (onSelect) onSelect();
}

void SizeMapView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    selectAt(event->position());
}

void SizeMapView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    selectAt(event->position());
    // Opening may take the view away; nothing of it is used afterwards.
    if (selected && onOpen) onOpen(*selected);
}

void SizeMapView::contextMenuEvent(QContextMenuEvent* event) {
    // Selecting first makes the menu match the tile under the pointer. With no item there,
    // `onMenu` gets an empty list.
    selectAt(event->pos());
    if (!onMenu) return;
    QList<FileItem> items;
    if (selected) items.append(*selected);
    QMenu* menu = onMenu(items);
    if (!menu) return;
    // The menu belongs to this function once returned. exec() runs its own event loop, in which
    // the menu may be destroyed; the guard is then null and the delete does nothing.
    const QPointer<QMenu> guard(menu);
    menu->exec(event->globalPos());
    delete guard.data();
}

void SizeMapView::mouseMoveEvent(QMouseEvent* event) {
    const Cell* cell = cellAt(event->position());
    // Set before the early return below, because a gathered cell and a bare spot both yield no id
    // yet need different tooltips.
    setToolTip(cell ? DisplayName::tip(toolTipOf(*cell)) : QString());
    const std::optional<uint64_t> id = cell && !cell->gathered ? std::optional(cell->item.id) : std::nullopt;
    if (id == hovered) return;
    hovered = id;
    update();
}

void SizeMapView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (!hovered) return;
    hovered.reset();
    update();
}

// Finds the best tile in one direction, where one of `dx` and `dy` is 1 or -1 and the other 0. The
// score is the distance along that direction plus twice the sideways offset, and 10000 more if the
// tiles don't overlap sideways. Going right from a centre of (100, 100), an overlapping tile
// centred at (200, 110) scores 100 + 20 = 120; one at (160, 180) without overlap scores 60 + 160 +
// 10000 = 10220 and loses despite being nearer along the way.
std::optional<size_t> SizeMapView::neighbour(const std::vector<Cell>& cells, size_t current, int dx, int dy) {
    if (current >= cells.size()) return std::nullopt;
    const QRectF& from = cells[current].rect;
    const QPointF centre = from.center();
    std::optional<size_t> best;
    double bestScore = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].gathered || cells[i].item.id == cells[current].item.id) continue;
        const QRectF& rect = cells[i].rect;
        const double ex = rect.center().x() - centre.x();
        const double ey = rect.center().y() - centre.y();
        const double along = dx * ex + dy * ey;
        // Drops tiles behind or level with the current one.
        if (!(along > 1)) continue;
        const double across = std::abs(ex * dy) + std::abs(ey * dx);
        // The margin of 1 keeps tiles that merely touch at an edge or corner from counting as
        // overlapping.
        const bool overlaps = dx != 0 ? rect.bottom() > from.top() + 1 && rect.top() < from.bottom() - 1
                                      : rect.right() > from.left() + 1 && rect.left() < from.right() - 1;
        const double score = along + 2 * across + (overlaps ? 0 : 10000);
        // On a tie the earlier cell stays.
        if (score < bestScore) {
            bestScore = score;
            best = i;
        }
    }
    return best;
}

// Returns false only when there are no cells, which lets the key travel on. At the edge of the map
// it returns true without moving, so the arrow key is still used up.
bool SizeMapView::step(int dx, int dy) {
    if (m_cells.empty()) return false;
    const std::optional<size_t> current = selectedCell();
    std::optional<size_t> target = current ? neighbour(m_cells, *current, dx, dy) : std::nullopt;
    // With no selected tile, any arrow picks the first cell that isn't gathered, whatever its
    // direction.
    if (!current)
        for (size_t i = 0; i < m_cells.size() && !target; ++i)
            if (!m_cells[i].gathered) target = i;
    if (!target) return true;
    selected = m_cells[*target].item;
    updateAccessibleName();
    update();
    if (onSelect) onSelect();
    return true;
}

void SizeMapView::keyPressEvent(QKeyEvent* event) {
    int dx = 0, dy = 0;
    switch (event->key()) {
    case Qt::Key_Left:
        dx = -1;
        break;
    case Qt::Key_Right:
        dx = 1;
        break;
    case Qt::Key_Down:
        dy = 1;
        break;
    case Qt::Key_Up:
        dy = -1;
        break;
    default:
        break;
    }
    // Arrow keys may carry the keypad flag; only the other modifiers count.
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Plain arrows move the selection before `keyHandler` is asked; an arrow with a modifier held,
    // such as Shift+Left, goes to `keyHandler` and then to QWidget.
    if ((dx || dy) && !held && step(dx, dy)) {
        event->accept();
        return;
    }
    if (keyHandler && keyHandler(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kestrove
