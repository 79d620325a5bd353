/*
 * Draws the card of one file: a well with its picture or icon, the name below, then a kind badge
 * with the size beside it. configure() derives everything paint() shows from a file item, so it
 * has to run before the card is painted and again when the item or its picture changes. paint()
 * works down the card, each line placed from the bottom of the one above. Laid-out text is cached
 * in the badge and in a Line for each of the name and the size, and is rebuilt during painting
 * once the text, the font or the available width differs.
 */
#include "Browser/ViewSupport/IconItem.h"

#include "Design/InspectorParts.h"
#include "Design/ShapeCache.h"

#include "Browser/ViewSupport/FileViewSupport.h"
#include "Browser/ViewSupport/FolderArt.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Thumbnails.h"
#include "platform/FileName.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSet>
#include <algorithm>

namespace kestrove {

// --- PreviewWell ---

PreviewWell::Placement PreviewWell::place(const QRectF& bounds, const QSizeF& picture) {
    // A picture more than 1.15 times as tall as wide is shown whole within the inset: 100 x 200 in
    // bounds of 120 x 80 gets the scale min(1, 0.32) and becomes 32 x 64, with a shadow. Others
    // fill the bounds and overhang on one axis: 200 x 100 gets max(0.6, 0.8) and becomes 160 x 80,
    // 20 too wide on each side, which draw() clips off.
    const double w = picture.width();
    const double h = picture.height();
    // An empty picture would divide by zero below.
    if (w <= 0 || h <= 0) return {bounds, false};
    if (h > 1.15 * w) {
        const QRectF inset = bounds.adjusted(10, 8, -10, -8);
        const double scale = std::min(inset.width() / w, inset.height() / h);
        QRectF rect(0, 0, w * scale, h * scale);
        rect.moveCenter(bounds.center());
        return {rect, true};
    }
    const double scale = std::max(bounds.width() / w, bounds.height() / h);
    QRectF rect(0, 0, w * scale, h * scale);
    rect.moveCenter(bounds.center());
    return {rect, false};
}

void PreviewWell::draw(QPainter& painter, const QRectF& bounds) const {
    if (image.isNull()) {
        // The tinted well from a picture of it; the icon lies well inside its corners.
        QColor ground = tint;
        ground.setAlphaF(0.1f);
        // The key holds the colour with its alpha already lowered, so wells of different tints
        // don't share a picture. Anything else that varies in the closure would have to join the
        // key.
        ShapeCache::paint(painter, bounds, "well|" + QByteArray::number(ground.rgba64(), 16),
                          [ground](QPainter& p, const QRectF& well) {
                              p.setRenderHint(QPainter::Antialiasing);
                              p.setPen(Qt::NoPen);
                              p.setBrush(ground);
                              p.drawRoundedRect(well, cornerRadius, cornerRadius);
                          });
        if (!icon.isNull()) {
            const double side = std::min(bounds.width(), bounds.height()) * 0.5;
            QRectF square(0, 0, side, side);
            square.moveCenter(bounds.center());
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            icon.paint(&painter, square.toAlignedRect());
            painter.restore();
        }
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(bounds, cornerRadius, cornerRadius);
    // Intersecting keeps whatever clip the caller has set; replacing it would let the picture
    // paint outside that area.
    painter.setClipPath(clip, Qt::IntersectClip);
    QColor ground = Theme::canvas();
    ground.setAlphaF(0.7f);
    painter.fillRect(bounds, ground);
    const QSizeF picture = image.deviceIndependentSize();
    const Placement placement = place(bounds, picture);
    if (placement.shadow) {
        // A soft shadow one point down: a few widening translucent outlines.
        painter.setPen(Qt::NoPen);
        // The outlines reach 2, 1.5, 1 and 0.5 points beyond the picture, each with alpha 11 of
        // 255. They overlap, so the shadow is darkest at the edge, and the picture drawn
        // afterwards covers their middle.
        for (int ring = 4; ring >= 1; --ring) {
            painter.setBrush(QColor(0, 0, 0, int(0.18 * 255 / 4)));
            painter.drawRoundedRect(placement.rect.translated(0, 1).adjusted(-ring / 2.0, -ring / 2.0,
                                                                             ring / 2.0, ring / 2.0),
                                    ring / 2.0, ring / 2.0);
        }
    }
    painter.drawImage(placement.rect, image);
    painter.restore();
}

// --- KindBadge ---

QFont KindBadge::font() {
    return Theme::systemFont(9.5, QFont::Bold);
}

// Refills the cache when the text or the font has changed and returns a reference into it, which
// the next refill overwrites. The colour isn't part of it: draw() sets that on the painter.
const KindBadge::Shown& KindBadge::shown() const {
    const QFont now = font();
    if (m_shown.text != text || !(m_shown.font == now) || m_shown.laidOut.text() != text) {
        const QFontMetricsF metrics(now);
        m_shown.text = text;
        m_shown.font = now;
        m_shown.laidOut = QStaticText(text);
        // Without this, text that looks like markup would be interpreted as rich text.
        m_shown.laidOut.setTextFormat(Qt::PlainText);
        m_shown.laidOut.prepare(QTransform(), now);
        // The 12 and 4 added here are twice the offset of 6 and 2 at which draw() places the text;
        // change them together.
        m_shown.size = {metrics.horizontalAdvance(text) + 12, metrics.height() + 4};
    }
    return m_shown;
}

QSizeF KindBadge::size() const {
    return shown().size;
}

void KindBadge::draw(QPainter& painter, const QPointF& topLeft) const {
    const Shown& laid = shown();
    const QRectF rect(topLeft, laid.size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = color;
    fill.setAlphaF(0.14f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const double radius = cornerRadius(rect.size());
    painter.drawRoundedRect(rect, radius, radius);
    painter.setFont(laid.font);
    painter.setPen(color);
    // The text fills the capsule less 6 points across and 2 down on each side.
    painter.drawStaticText(topLeft + QPointF(6, 2), laid.laidOut);
    painter.restore();
}

QString KindBadge::categoryName(Theme::Category category) {
    return InspectorParts::categoryWord(category);
}

QString KindBadge::textFor(const FileItem& item) {
    const QString extension = item.pathExtension().toLower();
    // Up to five characters serve as the badge: "jpeg" gives "JPEG", while "crdownload" falls
    // through to the name of its category.
    if (!extension.isEmpty() && extension.size() < 6) return extension.toUpper();
    return categoryName(Theme::category(item)).toUpper();
}

// --- IconItem ---

IconItem::IconItem(QObject* parent) : QObject(parent) {}

// The order of the tests matters: remote items and those with a custom icon are settled by
// Thumbnails before the kind is looked at, so a custom icon can get a preview even on something
// that isn't a plain file. The rest must be files of 1 to 1,999,999,999 bytes.
bool IconItem::wantsPreview(const FileItem& item) {
    if (RemoteLocation::isRemote(item.parent)) return Thumbnails::wants(item);
    if (!item.customIcon.isEmpty()) return Thumbnails::wants(item);
    if (item.kind != FileItem::Kind::file) return false;
    if (item.flags & FileItem::datalessFlag) return false;
    if (item.size < 1 || item.size > 1'999'999'999) return false;
    static const QSet<QString> refused = {
        QStringLiteral("dmg"),        QStringLiteral("pkg"),  QStringLiteral("zip"),
        QStringLiteral("gz"),         QStringLiteral("tgz"),  QStringLiteral("7z"),
        QStringLiteral("rar"),        QStringLiteral("xz"),   QStringLiteral("bz2"),
        QStringLiteral("iso"),        QStringLiteral("exe"),  QStringLiteral("bin"),
        QStringLiteral("crdownload"), QStringLiteral("part"), QStringLiteral("download")};
    // The set is in lower case, so the extension is lowered to match; new entries must be lower
    // case too.
    return !refused.contains(item.pathExtension().toLower());
}

void IconItem::configure(const FileItem& newItem, double newWidth, const std::optional<QImage>& picture) {
    showing = newItem.url().path(QUrl::FullyEncoded);
    item = newItem;
    width = newWidth;

    const Theme::Category category = Theme::category(newItem);
    preview.tint = Theme::color(category);
    // Without a picture the image is cleared, so one left from an earlier item can't stay; the
    // well then draws the icon.
    preview.image = picture ? *picture : QImage();
    preview.icon = Format::icon(newItem);
    label = DisplayName::shown(Format::displayName(newItem));
    pinned = FileViewSupport::isPinned(newItem);
    kind.text = KindBadge::textFor(newItem);
    kind.color = Theme::color(category);
    sizeText = Format::sizeColumn(newItem);
    alpha = newItem.isHidden() ? 0.5 : 1.0;
    toolTip = DisplayName::shown(newItem.name);
}

// The height follows from the width alone: a card 100 wide has a well of 84 x 64 that ends 72
// below its top. Extra card height goes to the text lines.
QRectF IconItem::wellRect(const QRectF& rect) {
    return {rect.left() + 8, rect.top() + 8, rect.width() - 16, rect.width() * 0.72 - 8};
}

void IconItem::paint(QPainter& painter, const QRectF& rect, bool marked, bool focused) const {
    (void)focused;
    painter.save();
    // Multiplied, so a hidden item's 0.5 adds to any fading the caller has already applied.
    painter.setOpacity(painter.opacity() * alpha);
    painter.setRenderHint(QPainter::Antialiasing);

    FolderArt::paintCard(painter, rect, marked);
    const FolderArt::CardLook look = FolderArt::cardLook(marked);

    const QRectF well = wellRect(rect);
    preview.draw(painter, well);
    if (pinned) FileViewSupport::paintPinBadge(painter, well, 18);

    // Each line is as tall as its font's lines: its text starts at its top left.
    const QFont labelFont = Theme::systemFont(12.5, QFont::Medium);
    const QFontMetricsF labelMetrics(labelFont);
    const QRectF labelRect(rect.left() + 12, well.bottom() + 9, rect.width() - 24, labelMetrics.height());
    // Static text is drawn in the painter's font, so this must be the font laidOut() prepared it
    // with.
    painter.setFont(labelFont);
    painter.setPen(look.label);
    // Eliding in the middle keeps the end of a long name, and with it the extension, in view.
    painter.drawStaticText(labelRect.topLeft(),
                           laidOut(m_label, label, labelFont, labelRect.width(), Qt::ElideMiddle));

    const QPointF badgeAt(labelRect.left(), labelRect.bottom() + 5);
    kind.draw(painter, badgeAt);
    const QSizeF badge = kind.size();
    const QFont sizeFont = Theme::systemFont(11);
    const QFontMetricsF sizeMetrics(sizeFont);
    const double sizeLeft = badgeAt.x() + badge.width() + 6;
    // The size is centred on the badge's height and takes what is left up to the right margin; the
    // maximum keeps that width from going negative beside a wide badge.
    const QRectF sizeRect(sizeLeft, badgeAt.y() + (badge.height() - sizeMetrics.height()) / 2,
                          std::max(0.0, rect.right() - 12 - sizeLeft), sizeMetrics.height());
    painter.setFont(sizeFont);
    painter.setPen(Theme::secondaryText());
    painter.drawStaticText(sizeRect.topLeft(), laidOut(m_size, sizeText, sizeFont, sizeRect.width(), Qt::ElideRight));
    painter.restore();
}

const QStaticText& IconItem::laidOut(Line& line, const QString& text, const QFont& font, double width,
                                     Qt::TextElideMode elide) {
    // The comparison uses the full text, since the layout holds the elided one. Each text needs a
    // Line of its own: two sharing one would lay out again at every paint.
    if (line.text != text || line.width != width || line.elide != elide || !(line.font == font)) {
        line.text = text;
        line.width = width;
        line.elide = elide;
        line.font = font;
        line.laidOut = QStaticText(QFontMetricsF(font).elidedText(text, elide, width));
        line.laidOut.setTextFormat(Qt::PlainText);
        line.laidOut.prepare(QTransform(), font);
    }
    return line.laidOut;
}

} // namespace kestrove
