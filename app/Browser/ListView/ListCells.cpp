/*
 * Decides what a file row shows, paints its cells and runs the inline rename. The row size is kept
 * in the user defaults and turned into heights, an icon size and a font, while plain rule
 * functions work out badges, opacity, the size text and the part of a name to select. paintCell
 * takes the item from the outline model, gets its look from those rules and draws the cell. Sizes,
 * pins, pictures and the tag colour come through callbacks, and one that is not set leaves its
 * part out. Geometry is worked out left to right and mirrored at the end for right-to-left views.
 */
#include "Browser/ListView/ListCells.h"

#include "Browser/ListView/ListColumns.h"
#include "Browser/ViewSupport/FileViewSupport.h"
#include "Design/Appearance.h"
#include "Design/ColorViews.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Support/CloudStates.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/GitBadges.h"
#include "Support/Preferences.h"
#include "Support/Thumbnails.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolTip>
#include <cmath>

namespace kestrove {

// --- Row sizes ---

namespace ListRowSizes {

// The values are row height, group row height, icon size and font points: a large row is 46 high,
// its group rows 52, with a 34 icon and 15-point text. The return after the switch gives the
// medium values for a number outside the enum.
Metrics metrics(ListRowSize size) {
    switch (size) {
    case ListRowSize::small:
        return {28, 34, 18, 12};
    case ListRowSize::medium:
        return {34, 40, 24, 13};
    case ListRowSize::large:
        return {46, 52, 34, 15};
    }
    return {34, 40, 24, 13};
}

// Exact comparison, without rounding: 2 is large, while 1.5, 7, true or the text "2" all give
// medium.
ListRowSize fromStored(const QJsonValue& value) {
    if (!value.isDouble()) return ListRowSize::medium;
    const double number = value.toDouble();
    if (number == 0) return ListRowSize::small;
    if (number == 1) return ListRowSize::medium;
    if (number == 2) return ListRowSize::large;
    return ListRowSize::medium;
}

// Reads the stored value on every call, so a change is seen at once and there is no copy to keep
// in step.
ListRowSize current() {
    return fromStored(UserDefaults::standard().value(settingKey));
}

bool step(int delta) {
    const int next = int(current()) + delta;
    if (next < 0 || next > 2) return false;
    // Stored before the notification goes out, so that a receiver calling current() already gets
    // the new size. From large, a step of +1 gives 3 and has returned false above without either.
    UserDefaults::standard().setValue(settingKey, next);
    NotificationCenter::shared().post(didChange);
    return true;
}

} // namespace ListRowSizes

// --- Rules ---

namespace ListCellRules {

// The last dot decides. "photo.jpg" gives {0, 5}, and "archive.tar.gz" gives {0, 11}, selecting
// "archive.tar". ".profile" and "notes." are selected whole, and an empty name gives length 0.
std::pair<int, int> renameSelection(const QString& name) {
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    // No extension: no dot, a dot as the first character only, or a trailing dot.
    if (dot <= 0 || dot == name.size() - 1) return {0, int(name.size())};
    return {0, dot};
}

// Later steps win over earlier ones: a lock replaces the cloud badge, and an ignored file's
// opacity replaces the hidden one. The git letter has its own fields, so it can appear beside
// either badge. A file kept locally gets no cloud badge.
NameLook nameLook(const FileItem& item, const std::optional<CloudStatus>& cloud,
                  const std::optional<GitStatus>& git, bool darkAppearance) {
    NameLook look;
    look.opacity = item.isHidden() ? 0.5 : 1;
    if (cloud) {
        switch (cloud->kind) {
        case CloudStatus::Kind::downloading:
            look.badgeSymbol = QStringLiteral("arrow.down.circle");
            look.badgeTip = L("Downloading…");
            break;
        case CloudStatus::Kind::uploading:
            look.badgeSymbol = QStringLiteral("arrow.up.circle");
            look.badgeTip = L("Uploading…");
            break;
        case CloudStatus::Kind::error:
            look.badgeSymbol = QStringLiteral("exclamationmark.icloud");
            look.badgeTip = cloud->message;
            break;
        case CloudStatus::Kind::local:
            break;
        case CloudStatus::Kind::cloudOnly:
            look.badgeSymbol = QStringLiteral("icloud.and.arrow.down");
            look.badgeTip = L("In the cloud. Opening it downloads it.");
            break;
        case CloudStatus::Kind::conflict:
            look.badgeSymbol = QStringLiteral("exclamationmark.triangle");
            look.badgeTip = L("There are versions of this file to choose between.");
            break;
        }
    }
    // Has to come after the cloud switch: the two share one badge place, and a locked file shows
    // the lock even while it is uploading.
    if (item.isLocked()) {
        look.badgeSymbol = QStringLiteral("lock.fill");
        look.badgeTip = L("Locked");
    }
    if (git) {
        if (const std::optional<GitStatus::State> state = git->stateOf(item.url())) {
            const GitCache::Badge badge = GitCache::badge(*state, darkAppearance);
            look.gitLetter = badge.letter;
            look.gitColor = badge.color;
            look.gitTip = badge.label;
            // Set, not multiplied: a file both hidden and ignored is drawn at 0.45, not at 0.5
            // times 0.45.
            if (*state == GitStatus::State::ignored) look.opacity = 0.45;
        } else if (item.kind == FileItem::Kind::folder && git->containsChanges(item.url())) {
            // Reached only when the folder has no state of its own, so its own letter takes
            // precedence over the dot for changes inside it.
            look.gitLetter = QStringLiteral("\u2022");
            look.gitColor = QColor::fromRgb(darkAppearance ? 0xFF9F0A : 0xFF9500);
            look.gitTip = L("Contains changes");
        }
    }
    return look;
}

SizeLook sizeLook(const FileItem& item, std::optional<int64_t> measured, int64_t biggestFolder) {
    if (item.kind != FileItem::Kind::folder) return {Format::sizeColumn(item), std::nullopt};
    SizeLook look{Format::sizeColumn(item, measured), std::nullopt};
    // 250 measured against a biggest of 1000 gives 0.25. With no biggest folder known the fraction
    // is 0, which avoids a division by zero. That is not the same as no fraction: 0 still draws an
    // empty track, nullopt draws none.
    if (measured) look.fraction = biggestFolder < 1 ? 0.0 : double(*measured) / double(biggestFolder);
    return look;
}

QString groupTitle(const QString& title, qsizetype count) {
    return title + QStringLiteral("   ") + QString::number(count);
}

bool wantsThumbnail(const FileItem& item) {
    return Thumbnails::wants(item) && Thumbnails::sourceFor(item) != Thumbnails::Source::pdf;
}

} // namespace ListCellRules

// --- Painting ---

ListCellPainter::ListCellPainter(QObject* parent) : QStyledItemDelegate(parent) {
    // Also sets the name font, which depends on the row size. The two fonts below do not and are
    // set only here.
    setRowSize(ListRowSize::medium);
    m_metaFont = Theme::metaFont();
    m_groupFont = Theme::systemFont(11.5, QFont::DemiBold);
}

// Medium takes the theme's row font instead of a system font in the size from the metrics. The
// method only changes the painter's state and emits nothing, so the caller has to get the view to
// lay out its rows again.
void ListCellPainter::setRowSize(ListRowSize size) {
    m_rowSize = size;
    const double points = ListRowSizes::metrics(size).fontPoints;
    m_nameFont = size == ListRowSize::medium ? Theme::rowFont() : Theme::systemFont(points);
}

void ListCellPainter::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    // Rows are painted by the outline through paintCell; this serves any
    // other caller (a drag's picture).
    const auto* model = qobject_cast<const ListOutlineModel*>(index.model());
    const FileItem* item = model ? model->itemAt(index) : nullptr;
    // A group row or an index of another model has no item here and draws nothing.
    if (!item) return;
    painter->save();
    painter->setFont(m_nameFont);
    painter->drawText(option.rect, Qt::AlignVCenter | Qt::AlignLeft,
                      ListColumns::text(*item, ListColumns::Column(index.column())));
    painter->restore();
}

// The height is what counts; the width is a fixed 100. A row of this model without an item is
// taken for a group row. At a font scale of 1.25, a medium row of 34 becomes 42.5, rounded to 43,
// and a group row of 40 becomes 50.
QSize ListCellPainter::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const ListRowSizes::Metrics metrics = ListRowSizes::metrics(m_rowSize);
    const auto* model = qobject_cast<const ListOutlineModel*>(index.model());
    const bool group = model && !model->itemAt(index);
    // Rows grow with a larger system font, as the names in them do.
    return {100, int(std::lround((group ? metrics.groupRowHeight : metrics.rowHeight) * Theme::fontScale()))};
}

// Adds up the fixed parts around a text. For a text 50 wide, a plain size needs 56, a size with a
// bar 112 (its label is at least 64 wide) and a kind 68. The numbers repeat those in paintCell and
// labelWidth, so change them together.
int ListCellPainter::cellWidth(ListOutlineModel::Column column, int textWidth, bool bar) {
    switch (column) {
    case ListColumns::Column::size:
        // The text sits in a label at the right, 64 points or as wide as the
        // text; the bar 6 points before it.
        return bar ? 2 + 36 + 6 + std::max(textWidth, 64) + 4 : 2 + textWidth + 4;
    case ListColumns::Column::kind:
        return 2 + 7 + 7 + textWidth + 2; // the kind's dot, then the text
    default:
        return 2 + textWidth + 4;
    }
}

// Takes off what cellWidth added: a kind cell of 68 gives back 50. Were the two to differ by even
// a point, a column sized to its longest text would show that text with an ellipsis.
int ListCellPainter::labelWidth(ListOutlineModel::Column column, int cellWidth) {
    switch (column) {
    case ListColumns::Column::size:
        return std::max(64, cellWidth - (2 + 4)); // without a bar
    case ListColumns::Column::kind:
        return cellWidth - (2 + 7 + 7 + 2);
    default:
        return cellWidth - (2 + 4);
    }
}

namespace {

// A text's place in a cell cut to what the view shows of it, so that a
// column running past the view's edge ends its text in an ellipsis there.
QRect shownPart(QRect label, const QWidget* view) {
    // Text running right to left ends at the left, so there the left edge is trimmed. In a view
    // 300 wide the other case caps the right edge at 295. The label must already be in the view's
    // coordinates; without a view it is returned as it is.
    if (view && view->isRightToLeft())
        label.setLeft(std::max(label.left(), ListCellPainter::viewEdgeMargin));
    else if (view)
        label.setRight(std::min(label.right(), view->width() - ListCellPainter::viewEdgeMargin));
    return label;
}

// A cell's parts are laid out left to right; in a right-to-left language
// each is reflected within the cell (text takes its alignment from the
// painter's direction).
QRect placed(const QRect& part, const QRect& cell, const QWidget* view) {
    return view && view->isRightToLeft() ? QStyle::visualRect(Qt::RightToLeft, cell, part) : part;
}
QRectF placed(const QRectF& part, const QRect& cell, const QWidget* view) {
    if (!view || !view->isRightToLeft()) return part;
    // QRect::right() is one less than the true edge, hence the + 1. In a cell at 100 that is 100
    // wide, a part from 102 to 138 moves to 162, so it ends at 198 and keeps its gap of 2.
    return QRectF(cell.left() + cell.right() + 1 - part.right(), part.top(), part.width(), part.height());
}

} // namespace

// Gives the icon's place before any mirroring; callers pass it through placed(). In a medium row
// at the origin, 34 high with its centre at 16, the 24-point icon lands at x 2 and y 4. For even
// sizes the two one-point corrections cancel out.
QRect ListCellPainter::iconLayout(const QRect& rect, const ListRowSizes::Metrics& metrics) {
    const int iconSize = metrics.iconSize;
    return QRect(rect.left() + 2, rect.center().y() - iconSize / 2 + (iconSize % 2 ? 0 : 1) - 1, iconSize,
                 iconSize);
}

// Painting and the tooltip's hit test both use this rectangle, so the area that reacts is the
// badge as drawn. It is mirrored only after the badge has been placed on the unmirrored icon.
QRect ListCellPainter::pinBadgeRect(const QRect& rect, const QWidget* view) const {
    const QRect icon = iconLayout(rect, ListRowSizes::metrics(m_rowSize));
    return placed(FileViewSupport::pinBadgeRect(QRectF(icon), 12).toAlignedRect(), rect, view);
}

bool ListCellPainter::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto* model = qobject_cast<const ListOutlineModel*>(index.model());
    const FileItem* item = model ? model->itemAt(index) : nullptr;
    // The viewport is passed because its direction decides the mirroring. Returning true ends the
    // event here; anywhere else the base class shows the usual tooltip.
    if (event->type() == QEvent::ToolTip && item && view &&
        ListColumns::Column(index.column()) == ListColumns::Column::name && isPinned && isPinned(*item) &&
        pinBadgeRect(option.rect, view->viewport()).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), FileViewSupport::pinBadgeToolTip(), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// Draws one cell and leaves the painter's font, pen and render hints changed. Opacity is put back
// to 1 after a file's cell, so that a dimmed row does not fade what is painted next. A caller that
// needs the rest unchanged must save and restore the painter.
void ListCellPainter::paintCell(QPainter* painter, const QRect& rect, const QModelIndex& index, int,
                                QWidget* view) {
    auto* model = qobject_cast<const ListOutlineModel*>(index.model());
    if (!model) return;
    const FileItem* item = model->itemAt(index);
    const auto column = ListColumns::Column(index.column());
    const QColor secondary = Theme::secondaryText();
    if (!item) {
        if (column != ListColumns::Column::name) return;
        const OutlineNode* node = model->existingNodeAt(index);
        if (!node || !node->isGroup()) return;
        const auto* group = static_cast<const GroupNode*>(node);
        painter->setFont(m_groupFont);
        painter->setPen(secondary);
        const QString text = ListCellRules::groupTitle(group->title, qsizetype(group->children.size()));
        painter->drawText(rect, Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(m_groupFont).elidedText(text, Qt::ElideRight, rect.width()));
        return;
    }
    // Dims the other columns of a hidden file. The name cell takes its opacity from nameLook, so a
    // file ignored by git is faded only there.
    const double dim = item->isHidden() ? 0.5 : 1;
    switch (column) {
    case ListColumns::Column::name:
        paintName(painter, rect, *item, view);
        return;
    case ListColumns::Column::size: {
        // Measurements are asked for folders only, and the biggest folder only once this one has a
        // measured size, so plain files cost neither call.
        const std::optional<int64_t> measured =
            item->kind == FileItem::Kind::folder && measuredSize ? measuredSize(*item) : std::nullopt;
        const ListCellRules::SizeLook look =
            ListCellRules::sizeLook(*item, measured, measured && biggestFolder ? biggestFolder() : 0);
        painter->setOpacity(dim);
        painter->setFont(m_metaFont);
        painter->setPen(secondary);
        // Rounded up: a text whose whole-point width fits must not be cut.
        const int textWidth = int(std::ceil(QFontMetricsF(m_metaFont).horizontalAdvance(look.text)));
        // The upper limit is itself kept at 64 or more, since std::clamp needs its limits in
        // order. A text 80 wide gets 80 in a cell of 120; in a cell of 50 the limits are both 64.
        const int labelSize = std::clamp(textWidth, 64, std::max(64, rect.width() - 6));
        const QRect label(rect.right() - 4 - labelSize, rect.top(), labelSize, rect.height());
        painter->drawText(placed(label, rect, view), Qt::AlignVCenter | Qt::AlignRight,
                          QFontMetricsF(m_metaFont).elidedText(look.text, Qt::ElideRight, label.width()));
        if (look.fraction) {
            const QRectF track(label.left() - 6 - 36, rect.center().y() - 1.5, 36, 4);
            // When the column is too narrow for the whole track, the text stands alone and no bar
            // spills over the cell's left edge.
            if (track.left() >= rect.left() + 2) {
                painter->setRenderHint(QPainter::Antialiasing);
                QPainterPath path;
                path.addRoundedRect(placed(track, rect, view), 2, 2);
                painter->fillPath(path, Theme::chip());
                const double filled = MeterView::filledWidth(*look.fraction, track.width(), track.height());
                if (filled > 0) {
                    QPainterPath bar;
                    // The filled part starts at the track's left end and is mirrored by itself, so
                    // in a right-to-left view it grows from the right.
                    bar.addRoundedRect(
                        placed(QRectF(track.topLeft(), QSizeF(filled, track.height())), rect, view), 2, 2);
                    QColor tint = Theme::color(Theme::Category::folder);
                    tint.setAlphaF(0.75f);
                    painter->fillPath(bar, tint);
                }
            }
        }
        painter->setOpacity(1);
        return;
    }
    case ListColumns::Column::kind: {
        painter->setOpacity(dim);
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF dot(rect.left() + 2, rect.center().y() - 3, 7, 7);
        painter->setPen(Qt::NoPen);
        // The reference points into the cache and holds only until the next kindOf call, which may
        // clear or regrow the table.
        const KindLook& look = kindOf(*item);
        painter->setBrush(Theme::color(Theme::Category(look.category)));
        painter->drawEllipse(placed(dot, rect, view));
        painter->setBrush(Qt::NoBrush);
        // The text starts 7 points after the dot and fits the width cellWidth gave.
        const QRect label = shownPart(
            placed(QRect(rect.left() + 16, rect.top(), labelWidth(column, rect.width()), rect.height()), rect,
                   view),
            view);
        painter->setFont(m_metaFont);
        painter->setPen(secondary);
        painter->drawText(
            label, Qt::AlignVCenter | Qt::AlignLeft,
            QFontMetrics(m_metaFont).elidedText(look.text, Qt::ElideRight, label.width()));
        painter->setOpacity(1);
        return;
    }
    default: {
        painter->setOpacity(dim);
        painter->setFont(m_metaFont);
        painter->setPen(secondary);
        // Mirrored first and trimmed second: shownPart compares with the view's edges, so it needs
        // the label where it will really be drawn.
        const QRect label = shownPart(
            placed(QRect(rect.left() + 2, rect.top(), labelWidth(column, rect.width()), rect.height()), rect,
                   view),
            view);
        painter->drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(m_metaFont)
                              .elidedText(ListColumns::text(*item, column), Qt::ElideRight, label.width()));
        painter->setOpacity(1);
        return;
    }
    }
}

// Returns the cached look of an item, working it out when it is missing or out of date.
const ListCellPainter::KindLook& ListCellPainter::kindOf(const FileItem& item) {
    // Each look needs the item's content type, a lookup by name: the rows on
    // screen are drawn again and again with the same items.
    const auto found = m_kinds.constFind(item.name);
    // The key is only the name, which files in different folders can share and which stays when a
    // file changes. The full comparison catches both, and the insert below then replaces the
    // entry.
    if (found != m_kinds.cend() && found->item == item) return *found;
    // Bounds the memory by emptying the whole table rather than tracking which entries are old;
    // the rows on screen fill it again as they are drawn. It is done before the insert, so the
    // entry returned survives.
    if (m_kinds.size() >= 4096) m_kinds.clear();
    return *m_kinds.insert(item.name, KindLook{item, int(Theme::category(item)), Format::kindText(item)});
}

// Lays out the icon, the name, the tag's dot, the git letter and the badge in that order.
// Everything is placed relative to the unmirrored icon and cell, and each part is mirrored as it
// is drawn.
void ListCellPainter::paintName(QPainter* painter, const QRect& rect, const FileItem& item, QWidget* view) {
    const ListRowSizes::Metrics metrics = ListRowSizes::metrics(m_rowSize);
    const bool dark = Appearance::shared().isDark();
    const std::optional<CloudStatus> cloud = CloudStates::shared().status(item);
    std::optional<GitStatus> git;
    // Git status is asked only for items whose folder is a local file URL; other locations show no
    // letter.
    if (item.parent.scheme() == QLatin1String("file")) git = GitCache::shared().status(item.parent);
    const ListCellRules::NameLook look = ListCellRules::nameLook(item, cloud, git, dark);

    // The picture held for the item, else its icon.
    const std::optional<QImage> picture = thumbnail ? thumbnail(item) : std::nullopt;
    // Both versions are needed: the unmirrored one to work out where the name and the dot go, the
    // mirrored one to draw in.
    const QRect laidOutIcon = iconLayout(rect, metrics);
    const QRect iconRect = placed(laidOutIcon, rect, view);
    painter->setOpacity(look.opacity);
    if (picture && !picture->isNull()) {
        // The size in device-independent points keeps a high-density picture from counting as
        // larger than it is. A picture of 48 by 32 is scaled to 24 by 16 in a medium row and
        // centred.
        QSizeF size = picture->deviceIndependentSize();
        size.scale(iconRect.size(), Qt::KeepAspectRatio);
        const QRectF target(iconRect.center().x() - size.width() / 2 + 0.5,
                            iconRect.center().y() - size.height() / 2 + 0.5, size.width(), size.height());
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, *picture);
    } else {
        Format::icon(item).paint(painter, iconRect);
    }
    if (isPinned && isPinned(item)) {
        // The pin is drawn in full strength even on a dimmed item; the item's opacity is then set
        // again for the name.
        painter->setOpacity(1);
        FileViewSupport::paintPinBadgeIn(*painter, pinBadgeRect(rect, view));
        painter->setOpacity(look.opacity);
    }

    // Both 14-point places are kept free even when empty, so names end at the same edge in every
    // row. In a cell at 0 that is 300 wide, the badge starts at 281 and the git letter at 265;
    // with a 24-point icon the name runs from 36 to 261.
    const int badgeLeft = rect.right() - 4 - 14;
    const int gitLeft = badgeLeft - 2 - 14;
    // The tag's dot follows the name, in room kept for it.
    const QColor tag = tagColor ? tagColor() : QColor();
    // Room for the gap of 5 and the dot of 8 that follow the name. It comes off the label's width,
    // so a long name is shortened and the dot does not reach the git letter.
    const int tagRoom = tag.isValid() ? 14 : 0;
    const QRect label = placed(QRect(laidOutIcon.right() + 1 + 10, rect.top(),
                                     std::max(0, gitLeft - 4 - laidOutIcon.right() - 11 - tagRoom), rect.height()),
                               rect, view);
    painter->setFont(m_nameFont);
    painter->setPen(view ? view->palette().color(QPalette::Text) : QColor(Qt::black));
    const QString name = DisplayName::shown(Format::displayName(item));
    // Cut in the middle, so that the end of the name with its extension stays readable.
    const QString shownName = QFontMetrics(m_nameFont).elidedText(name, Qt::ElideMiddle, label.width());
    painter->drawText(label, Qt::AlignVCenter | Qt::AlignLeft, shownName);
    painter->setOpacity(1);
    if (tag.isValid()) {
        // Measures the shortened text, so that the dot follows what is really shown; the label's
        // width is the limit.
        const int textWidth = std::min(label.width(), QFontMetrics(m_nameFont).horizontalAdvance(shownName));
        const QRect room(laidOutIcon.right() + 1 + 10 + textWidth + 5, rect.center().y() - 4, 8, 8);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(tag);
        painter->drawEllipse(placed(room, rect, view));
        painter->restore();
    }
    if (!look.gitLetter.isEmpty()) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Turns 10 pixels at 96 dots per inch into points: 7.5.
        font.setPointSizeF(10 * 72.0 / 96.0);
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(look.gitColor);
        painter->drawText(placed(QRect(gitLeft, rect.top(), 14, rect.height()), rect, view), Qt::AlignCenter,
                          look.gitLetter);
    }
    if (!look.badgeSymbol.isEmpty())
        Symbols::icon(look.badgeSymbol)
            .paint(painter, placed(QRect(badgeLeft, rect.center().y() - 7, 14, 14), rect, view));
}

// --- Inline renaming ---

QWidget* ListCellPainter::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                       const QModelIndex& index) const {
    const auto* model = qobject_cast<const ListOutlineModel*>(index.model());
    // Returning null means that no editing starts: group rows and the columns beside the name
    // cannot be renamed. A created field belongs to the parent passed in.
    if (!model || !model->itemAt(index) || index.column() != ListColumns::Column::name) return nullptr;
    auto* editor = new QLineEdit(parent);
    editor->setObjectName(QStringLiteral("ListRenameField"));
    editor->setFont(m_nameFont);
    editor->setFrame(true);
    return editor;
}

void ListCellPainter::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* field = qobject_cast<QLineEdit*>(editor);
    const auto* model = qobject_cast<const ListOutlineModel*>(index.model());
    const FileItem* item = model ? model->itemAt(index) : nullptr;
    // A view may fill an open editor again when the model's data changes. The mark on the field
    // makes this happen once per editor, so a refresh during a rename does not overwrite what was
    // typed.
    if (!field || !item || field->property("kestroveFilled").toBool()) return;
    // Editing starts from the full name, extension included.
    field->setProperty("kestroveFilled", true);
    // This is the item's real name, whereas the painted cell shows a display form of it; editing
    // the display form could rename the file to something else.
    field->setText(item->name);
    const auto [start, length] = ListCellRules::renameSelection(item->name);
    if (length > 0)
        field->setSelection(start, length);
    else
        field->setCursorPosition(0);
}

void ListCellPainter::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    auto* field = qobject_cast<QLineEdit*>(editor);
    // One edit can be committed twice, for example by Return and then by the loss of focus. The
    // mark is set before the callback runs, so a commit that arrives while the callback is still
    // working is ignored as well.
    if (!field || field->property("kestroveCommitted").toBool()) return;
    field->setProperty("kestroveCommitted", true);
    // The model is not written to: the text goes to the callback as typed, so an empty or
    // unchanged name arrives there too.
    if (commitRename) commitRename(index, field->text());
}

// Puts the field over the name, leaving the icon visible. It starts 8 points after the icon
// space's 2-point inset begins counting, that is at 2 + 24 + 6 = 32 in a medium row, 4 before the
// painted text.
void ListCellPainter::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                           const QModelIndex&) const {
    const int iconSize = ListRowSizes::metrics(m_rowSize).iconSize;
    QRect rect = option.rect;
    rect.setLeft(rect.left() + 2 + iconSize + 6);
    rect.setRight(rect.right() - 4);
    rect = QStyle::visualRect(option.direction, option.rect, rect); // after the icon, mirrored
    // As high as the font plus 8, but not higher than the row. With a font height of 17 the field
    // is 25 high and starts at y 4 in a row of 34.
    const int height = std::min(rect.height(), QFontMetrics(m_nameFont).height() + 8);
    rect.setTop(option.rect.center().y() - height / 2);
    rect.setHeight(height);
    editor->setGeometry(rect);
}

// Closing an editor comes through here whether the rename was committed or cancelled, so
// renameEnded is the place to tidy up, while commitRename runs only for a commit. The base class
// lets go of the editor first.
void ListCellPainter::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    QStyledItemDelegate::destroyEditor(editor, index);
    if (renameEnded) renameEnded();
}

} // namespace kestrove
