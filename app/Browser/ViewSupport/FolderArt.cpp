/*
 * Draws a folder as a mosaic of pictures or as a tinted shape, and keeps the state of a card that
 * shows one. The geometry functions turn a rectangle into cells, shapes and segments, and the
 * painting functions fill these in without keeping anything. A card goes from configure, which
 * sets placeholder art and asks for details, to refreshMeta, which rebuilds art and text from what
 * has arrived, and to paint, which only reads the result. Thumbnails can arrive later still and
 * replace single pictures, announced through the change handler.
 */
#include "Browser/ViewSupport/FolderArt.h"

#include "Browser/ViewSupport/FileViewSupport.h"
#include "Browser/ViewSupport/FolderPeek.h"
#include "Design/ShapeCache.h"
#include "Design/Symbols.h"
#include "Support/DisplayName.h"
#include "Support/FolderSizes.h"
#include "Support/FolderStyles.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/Thumbnails.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPen>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrove {

namespace FolderArt {

namespace {

using Theme::withAlpha;

// `share` of the way from the colour to `target`, keeping its opacity.
QColor blended(const QColor& color, const QColor& target, double share) {
    // Each channel moves the given share of the way: 0.8 blended a quarter towards black becomes
    // 0.6. An invalid colour comes back untouched.
    if (!color.isValid()) return color;
    const QColor c = color.toRgb();
    const QColor t = target.toRgb();
    return QColor::fromRgbF(float(c.redF() + (t.redF() - c.redF()) * share),
                            float(c.greenF() + (t.greenF() - c.greenF()) * share),
                            float(c.blueF() + (t.blueF() - c.blueF()) * share), c.alphaF());
}

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void paintGrid(QPainter& painter, const QRectF& rect, const QList<Picture>& images) {
    // There are never more cells than images, so the cell index is also valid for the images;
    // pictures past the fourth are not drawn.
    const QList<QRectF> cells = gridCells(int(images.size()), rect);
    const QColor well = withAlpha(QApplication::palette().color(QPalette::Base), 0.6);
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const QRectF& cell = cells[i];
        const Picture& picture = images[i];
        // Each cell needs its own save and restore: clips intersect, so without them the second
        // cell would be clipped to the first and vanish.
        painter.save();
        painter.setClipPath(rounded(cell, 6), Qt::IntersectClip);
        painter.fillRect(cell, well);
        if (picture.isPhoto()) {
            const QSizeF size = QSizeF(picture.photo.size()) / picture.photo.devicePixelRatio();
            painter.drawImage(photoRect(size, cell), picture.photo);
        } else if (!picture.icon.isNull()) {
            picture.icon.paint(&painter, iconRect(cell).toAlignedRect());
        }
        painter.restore();
    }
}

void paintShape(QPainter& painter, const QRectF& rect, const Mosaic& mosaic) {
    const bool empty = mosaic.empty;
    const Shape shape = folderShape(rect, !mosaic.mix.isEmpty());
    const QColor base = empty ? withAlpha(mosaic.tint, 0.18) : mosaic.tint;
    painter.setPen(Qt::NoPen);
    // The tab is painted before the body because it reaches down behind the body's top edge.
    painter.fillPath(rounded(shape.tab, 4), withAlpha(blended(base, Qt::black, 0.25), empty ? 0.18 : 0.75));
    if (empty) {
        painter.fillPath(rounded(shape.body, 6), withAlpha(mosaic.tint, 0.16));
    } else {
        QLinearGradient gradient(shape.body.topLeft(), shape.body.bottomLeft());
        gradient.setColorAt(0, blended(base, Qt::white, 0.2));
        gradient.setColorAt(1, base);
        painter.fillPath(rounded(shape.body, 6), gradient);
        paintSymbol(painter, mosaic.symbol, 0.3 * shape.side, withAlpha(Qt::white, 0.92),
                    shape.body.center() + QPointF(0, 1));
        const QRectF bar = mixBar(rect);
        const QList<std::pair<QRectF, QColor>> segments = mixSegments(mosaic.mix, bar);
        if (!segments.isEmpty()) {
            painter.save();
            // The clip gives the bar its rounded ends and also cuts the extra half point by which
            // the last segment runs over.
            painter.setClipPath(rounded(bar, 2.5), Qt::IntersectClip);
            for (const auto& [segment, color] : segments)
                painter.fillRect(segment, color);
            painter.restore();
        }
    }
    if (empty) {
        QPen pen(withAlpha(mosaic.tint, 0.35), 1);
        // Dash lengths count in pen widths, here 1, so this is 4 points of line and 3 of gap. The
        // outline follows the whole rectangle, not the folder shape.
        pen.setDashPattern({4, 3});
        pen.setDashOffset(0);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(rounded(rect.adjusted(1, 1, -1, -1), 8));
    }
}

} // namespace

double symbolSide(double points) {
    // A symbol of a given point size stands about 1.2 times that tall.
    return std::round(points * 1.2);
}

void paintSymbol(QPainter& painter, const QString& name, double points, const QColor& color,
                 const QPointF& centre) {
    const QIcon icon = Symbols::icon(name);
    const int side = int(symbolSide(points));
    if (icon.isNull() || side <= 0) return;
    // The glyph is rendered at the target's pixel ratio so it stays sharp on dense screens; a
    // painter without a device counts as 1.
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QPixmap glyph = icon.pixmap(QSize(side, side), scale);
    if (glyph.isNull()) return;
    {
        QPainter tint(&glyph);
        // SourceIn keeps the glyph's own transparency and replaces its colour, so the symbol acts
        // as a stencil. The block ends this painter before the pixmap is drawn below.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(glyph.rect(), color);
    }
    // An icon may deliver a pixmap smaller than asked for, so the glyph is centred by the size it
    // really has, converted from pixels to points.
    const QSizeF natural = QSizeF(glyph.size()) / glyph.devicePixelRatio();
    painter.drawPixmap(QRectF(centre.x() - natural.width() / 2, centre.y() - natural.height() / 2,
                              natural.width(), natural.height()),
                       glyph, QRectF(glyph.rect()));
}

QList<QRectF> gridCells(int count, const QRectF& rect) {
    QList<QRectF> cells;
    if (count <= 0) return cells;
    const bool twoColumns = count != 1;
    const bool twoRows = count >= 3;
    // The 9 is three gaps of 3 around two cells, the 6 two gaps around one. Three images in 200 by
    // 120 get cells of 95.5 by 55.5, the third starting 3 points from the left and 61.5 from the
    // top.
    const double width = twoColumns ? (rect.width() - 9) / 2 : rect.width() - 6;
    const double height = twoRows ? (rect.height() - 9) / 2 : rect.height() - 6;
    for (int i = 0; i < std::min(count, 4); ++i) {
        const int column = twoColumns ? i % 2 : 0;
        const int row = twoColumns ? i / 2 : 0;
        cells.append(QRectF(rect.left() + 3 + column * (width + 3), rect.top() + 3 + row * (height + 3),
                            width, height));
    }
    return cells;
}

QRectF photoRect(const QSizeF& size, const QRectF& cell) {
    if (size.width() <= 0 || size.height() <= 0) return cell;
    // The larger ratio fills the cell: a 400 by 200 photo in a 100 by 100 cell scales by 0.5 to
    // 200 by 100 and overhangs 50 points on each side, so the caller has to clip.
    const double scale = std::max(cell.width() / size.width(), cell.height() / size.height());
    const QSizeF scaled = size * scale;
    return QRectF(cell.center().x() - scaled.width() / 2, cell.center().y() - scaled.height() / 2,
                  scaled.width(), scaled.height());
}

QRectF iconRect(const QRectF& cell) {
    const double side = std::min(cell.width(), cell.height()) * 0.62;
    return QRectF(cell.center().x() - side / 2, cell.center().y() - side / 2, side, side);
}

Shape folderShape(const QRectF& rect, bool hasMix) {
    Shape shape;
    // In 200 by 120 the height decides: s is the smaller of 84 and 67.2. Without a raise the body
    // then runs from about 31.8 to 84.2, and the tab starts at about 21, which is 0.16 s above the
    // body.
    const double s = std::min(rect.width() * 0.42, rect.height() * 0.56);
    shape.side = s;
    const double raise = hasMix ? 6 : 0;
    // Top-down: the body's bottom lies 0.36 s below the middle (less the raise).
    const double bodyBottom = rect.center().y() + 0.36 * s - raise;
    shape.body = QRectF(rect.center().x() - 0.6 * s, bodyBottom - 0.78 * s, 1.2 * s, 0.78 * s);
    // The tab reaches 4 points into the body, whose top covers it.
    const double tabHeight = 0.16 * s + 4;
    shape.tab = QRectF(shape.body.left(), shape.body.top() + 4 - tabHeight, 0.48 * s, tabHeight);
    return shape;
}

QRectF mixBar(const QRectF& rect) {
    return QRectF(rect.left() + 12, rect.bottom() - 9 - 5, rect.width() - 24, 5);
}

QList<std::pair<QRectF, QColor>> mixSegments(const QList<std::pair<QColor, int>>& mix, const QRectF& bar) {
    QList<std::pair<QRectF, QColor>> out;
    double total = 0;
    // Negative counts weigh nothing here and in the loop below, so the shares still add up to the
    // bar's width.
    for (const auto& entry : mix)
        total += std::max(entry.second, 0);
    if (total < 1) return out;
    double x = bar.left();
    for (const auto& [color, count] : mix) {
        // Counts of 3 and 1 on a bar of 100 give widths of 75 and 25. The position advances by
        // these exact widths, so the half points added to the drawn rectangles do not accumulate.
        // A count of zero still gets its entry.
        const double width = bar.width() * std::max(count, 0) / total;
        // Half a point wider, so no seam shows between neighbours.
        out.append({QRectF(x, bar.top(), width + 0.5, bar.height()), color});
        x += width;
    }
    return out;
}

void paint(QPainter& painter, const QRectF& rect, const Mosaic& mosaic) {
    // The grid and shape painters leave pen and brush changed, so the state is saved here for the
    // caller.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.fillPath(rounded(rect, 9), withAlpha(mosaic.tint, 0.1));
    // The empty flag outranks the images: with it set, the dashed folder is drawn even if pictures
    // are listed.
    if (!mosaic.empty && !mosaic.images.isEmpty())
        paintGrid(painter, rect, mosaic.images);
    else
        paintShape(painter, rect, mosaic);
    painter.restore();
}

QString symbol(std::optional<Theme::Category> kind) {
    if (!kind) return QStringLiteral("folder");
    switch (*kind) {
    case Theme::Category::image:
        return QStringLiteral("photo");
    case Theme::Category::video:
        return QStringLiteral("film");
    case Theme::Category::audio:
        return QStringLiteral("waveform");
    case Theme::Category::document:
        return QStringLiteral("doc.text");
    case Theme::Category::code:
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case Theme::Category::archive:
        return QStringLiteral("archivebox");
    case Theme::Category::app:
        return QStringLiteral("app.badge");
    // These two kinds have no symbol of their own and share the plain folder with an absent kind.
    case Theme::Category::folder:
    case Theme::Category::other:
        break;
    }
    return QStringLiteral("folder");
}

double tileSize(double width) {
    // A card of 184 asks for 82; below a width of 84 the lower limit of 32 applies.
    return std::max((width - 20) * 0.5, 32.0);
}

QString metaText(std::optional<qint64> count, std::optional<int64_t> bytes) {
    QStringList parts;
    // The tests ask whether a value is known, not whether it is zero, so an empty folder still
    // shows its count and size.
    if (count) parts.append(LN("%n item", "%n items", *count));
    if (bytes) parts.append(Format::byteCount(*bytes));
    if (parts.isEmpty()) return QStringLiteral("—");
    return parts.join(QStringLiteral(" · "));
}

bool isMarked(bool selected, Highlight highlight) {
    // Highlighting for deselection adds no mark, but a cell that is still selected stays marked
    // through it.
    return selected || highlight == Highlight::forSelection || highlight == Highlight::asDropTarget;
}

CardLook cardLook(bool marked) {
    CardLook look;
    // The border colour is set for both looks, but with a width of 0 it is neither drawn nor made
    // part of the cache key.
    look.border = Theme::accent();
    if (marked) {
        look.fill = Theme::accentSoft();
        look.borderWidth = 2;
        look.label = Theme::accent();
    } else {
        look.fill = Theme::panel();
        look.borderWidth = 0;
        look.label = QApplication::palette().color(QPalette::WindowText);
    }
    return look;
}

void paintCard(QPainter& painter, const QRectF& rect, bool marked) {
    const CardLook look = cardLook(marked);
    // The key carries the look values the drawing uses, so marked and unmarked cards, or cards in
    // different theme colours, get different keys. A new value used in the drawing belongs here as
    // well.
    QByteArray key = "card|" + QByteArray::number(look.fill.rgba64(), 16);
    if (look.borderWidth > 0)
        key += '|' + QByteArray::number(look.border.rgba64(), 16) + '|' + QByteArray::number(look.borderWidth);
    ShapeCache::paint(painter, rect, key, [look](QPainter& p, const QRectF& card) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.fillPath(rounded(card, 14), look.fill);
        if (look.borderWidth > 0) {
            // The border lies inside the card, as a layer's border does.
            const double inset = look.borderWidth / 2;
            p.setPen(QPen(look.border, look.borderWidth));
            p.setBrush(Qt::NoBrush);
            // With a 2-point border the path lies 1 point in with radius 13, so the outer edge of
            // the stroke follows the card's radius of 14.
            p.drawPath(rounded(card.adjusted(inset, inset, -inset, -inset), 14 - inset));
        }
        p.restore();
    });
}

} // namespace FolderArt

// MARK: folder cards

namespace {

// Layout and painting both take their fonts from these helpers, so the measured line heights match
// the drawn text.
QFont nameFont() {
    return Theme::systemFont(13, QFont::DemiBold);
}

QFont metaFont() {
    QFont font = Theme::systemFont(11);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    return font;
}

QColor styleTint(const std::optional<FolderStyles::Style>& style) {
    if (style)
        if (std::optional<QColor> color = FolderStyles::color(style->color)) return *color;
    // An invalid colour means no tint; the callers test for it and fall back to a category colour.
    return {};
}

} // namespace

double FolderCard::width(double iconSize) {
    // An icon size of 64 gives 147.2, while 48 would give 110.4 and is lifted to 132.
    return std::max(iconSize * 2.3, 132.0);
}

FolderCard::FolderCard(QObject* parent) : QObject(parent) {}

// Folder and path are set first because the steps below read them: the placeholder takes its style
// from the folder, and late thumbnails are checked against the path. A card can be configured
// again for another folder at any time.
void FolderCard::configure(const FileItem& folder, double width) {
    m_folder = folder;
    m_path = FolderPeek::key(folder);
    m_tileSize = FolderArt::tileSize(width);
    m_name = DisplayName::shown(Format::displayName(folder));
    m_opacity = folder.isHidden() ? 0.5 : 1.0;
    // This wipes the previous folder's art, which would otherwise stay until the new folder's peek
    // arrives.
    placeholderArt();
    FolderPeek::shared().request(folder, Preferences::shared().showHidden());
    if (Preferences::boolForKey(QStringLiteral("ShowFolderSizes"), true))
        FolderSizes::shared().request(folder.url());
    // The handler is taken out for the refresh, which also silences thumbnails answered at once,
    // and is put back afterwards for the later ones.
    const auto handler = std::exchange(onChange, nullptr); // configuring draws anyway
    refreshMeta();
    onChange = handler;
}

void FolderCard::placeholderArt() {
    // The folder must already be set, as it is read without a check.
    const std::optional<FolderStyles::Style> style = FolderStyles::style(m_folder->url());
    const QColor tint = styleTint(style);
    m_mosaic.tint = tint.isValid() ? tint : Theme::color(Theme::Category::folder);
    m_mosaic.mix.clear();
    m_mosaic.symbol = style && style->symbol ? *style->symbol : QStringLiteral("folder");
    m_mosaic.images.clear();
    m_mosaic.empty = false;
}

void FolderCard::refreshMeta() {
    // Before the first configure there is nothing to show, so an early announcement is ignored.
    if (!m_folder) return;
    const FileItem& folder = *m_folder;
    const std::optional<FolderPeek::Info> peek = FolderPeek::shared().info(folder);
    std::optional<qint64> count = folder.entryCount;
    // The peek's count takes precedence over the entry count carried by the item, which serves
    // only until a peek exists.
    if (peek) count = peek->count;
    std::optional<int64_t> bytes;
    if (const std::optional<FolderSizer::Result> size = FolderSizes::shared().sizeOf(folder.url()))
        bytes = size->bytes;
    m_meta = FolderArt::metaText(count, bytes);

    // There are three cases: a peek that counts nothing gives the empty look, one with content
    // rebuilds the art, and no peek yet leaves the art as it stands.
    if (peek && peek->count == 0) {
        m_mosaic.images.clear();
        m_mosaic.empty = true;
    } else if (peek) {
        const std::optional<FolderStyles::Style> style = FolderStyles::style(folder.url());
        const bool styled = style && !style->isEmpty();
        m_mosaic.mix.clear();
        for (const auto& [category, n] : peek->mix)
            m_mosaic.mix.append({Theme::color(category), n});
        // The first kind in the mix decides symbol and tint where the folder's style sets none; an
        // empty mix falls back to the plain folder.
        const std::optional<Theme::Category> first =
            peek->mix.isEmpty() ? std::nullopt : std::optional(peek->mix.first().first);
        m_mosaic.symbol = style && style->symbol ? *style->symbol : FolderArt::symbol(first);
        const QColor tint = styleTint(style);
        m_mosaic.tint = tint.isValid() ? tint : Theme::color(first.value_or(Theme::Category::folder));
        const QList<FileItem> pictures = peek->pictures();
        // Pictures replace the shape only from two on, and only for an unstyled folder, so that a
        // chosen colour or symbol stays visible.
        if (pictures.size() >= 2 && !styled) {
            pictureMode(pictures);
        } else {
            m_mosaic.images.clear();
            m_mosaic.empty = false;
        }
    }
    // A folder with a picture of its own as its icon shows that picture.
    if (Thumbnails::wants(folder) && !folder.customIcon.isEmpty()) pictureMode({folder});
    // One refresh can reach the handler several times, since thumbnails answered at once have
    // already called it, so the handler must bear repeated calls.
    changed();
}

void FolderCard::pictureMode(const QList<FileItem>& pictures) {
    // The list is first filled with one icon per picture, which gives each request a slot to
    // replace and the grid something to draw meanwhile. Clearing the empty flag below lets a
    // folder's own picture win over the dashed look.
    m_mosaic.images.clear();
    for (const FileItem& picture : pictures)
        m_mosaic.images.append(FolderArt::Picture::fromIcon(Format::icon(picture)));
    m_mosaic.empty = false;
    // The path is copied into each request, because the member may name another folder by the time
    // the image arrives.
    const QString shown = m_path;
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        // Answered at once from the memory cache, else later on the main
        // thread; never once this card is gone (it is the context).
        Thumbnails::shared().request(pictures[i], m_tileSize, false, this,
                                     [this, shown, i](const QImage& image) {
                                         // The index is checked too, because a refresh for the
                                         // same folder may have shortened or cleared the list:
                                         // with no pictures left, an answer for slot 2 is dropped.
                                         if (m_path != shown || i >= m_mosaic.images.size()) return;
                                         m_mosaic.images[i] = FolderArt::Picture::fromPhoto(image);
                                         m_mosaic.empty = false;
                                         changed();
                                     });
    }
}

void FolderCard::changed() {
    // The handler may be unset, as it is while configuring.
    if (onChange) onChange();
}

FolderCard::Layout FolderCard::layout(const QRectF& rect) {
    Layout layout;
    layout.card = rect;
    const double width = rect.width();
    // The art ends 0.62 of the width below the top: at 184 wide it is 168 by 106.08, ends at
    // 114.08, and the name starts at 123.08. The limit keeps very narrow cards from a negative
    // height. The height of the rectangle plays no part, so the cell must be tall enough for both
    // text lines.
    layout.mosaic = QRectF(rect.left() + 8, rect.top() + 8, width - 16, std::max(width * 0.62 - 8, 0.0));
    const double nameHeight = QFontMetricsF(nameFont()).height();
    const double metaHeight = QFontMetricsF(metaFont()).height();
    layout.name = QRectF(rect.left() + 12, layout.mosaic.bottom() + 9, width - 24, nameHeight);
    layout.meta = QRectF(rect.left() + 12, layout.name.bottom() + 2, width - 24, metaHeight);
    return layout;
}

void FolderCard::paint(QPainter& painter, const QRectF& rect, bool marked) const {
    const Layout parts = layout(rect);
    painter.save();
    // The opacity multiplies what the painter already has, so a hidden folder at 0.5 inside a view
    // faded to 0.5 is drawn at 0.25.
    painter.setOpacity(painter.opacity() * m_opacity);
    FolderArt::paintCard(painter, parts.card, marked);
    FolderArt::paint(painter, parts.mosaic, m_mosaic);
    // The badge comes after the art so that it lies on top, placed by the art's corner, not the
    // card's. The pin is looked up at each paint, so a change shows with the next redraw.
    if (m_folder) FileViewSupport::paintPinBadgeIfPinned(painter, parts.mosaic, *m_folder, 18);
    const FolderArt::CardLook look = FolderArt::cardLook(marked);
    painter.setFont(nameFont());
    painter.setPen(look.label);
    const QFontMetricsF nameMetrics(nameFont());
    // Names lose their middle, which keeps the beginning and the ending readable; the meta line
    // below is cut at its end.
    painter.drawText(parts.name, Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(m_name, Qt::ElideMiddle, parts.name.width()));
    painter.setFont(metaFont());
    painter.setPen(Theme::secondaryText());
    const QFontMetricsF metaMetrics(metaFont());
    painter.drawText(parts.meta, Qt::AlignLeft | Qt::AlignVCenter,
                     metaMetrics.elidedText(m_meta, Qt::ElideRight, parts.meta.width()));
    painter.restore();
}

} // namespace kestrove
