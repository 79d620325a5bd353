/*
 * Draws one tile from a Look and keeps no state between calls. paint works in layers: the picture
 * or a tinted ground with the icon, then the shade and name, then the pin badge, all clipped to
 * the rounded tile, and last the selection ring outside that clip. Dimming is set before the first
 * layer and so covers them all.
 */
#include "Browser/MosaicView/MosaicTile.h"

#include "Browser/GalleryView/GalleryTiles.h"
#include "Browser/ViewSupport/FileViewSupport.h"
#include "Design/Theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <algorithm>

namespace kestrove::MosaicTile {

QRectF iconRect(const QRectF& bounds) {
    // A tile of 200 by 100 gives a side of 42 centred on (100, 44), so the square runs from (79,
    // 23) to (121, 65).
    const double side = 0.42 * std::min(bounds.width(), bounds.height());
    QRectF rect(0, 0, side, side);
    rect.moveCenter(bounds.center() - QPointF(0, 6));
    return rect;
}

void paint(QPainter& painter, const QRectF& b, const Look& look) {
    painter.save();
    if (look.dimmed) painter.setOpacity(0.5);
    const bool hasImage = look.image && !look.image->isNull();
    // The second save holds the clip. Its restore comes before the ring, which is then drawn
    // unclipped but still with the dimmed opacity of the outer save.
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(b, 7, 7);
    painter.setClipPath(clip);
    if (hasImage) {
        QColor base = QApplication::palette().color(QPalette::Base);
        base.setAlphaF(0.6f);
        painter.fillRect(b, base);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(GalleryTiles::cover(b, look.image->size()), *look.image);
    } else {
        QColor fill = look.tint;
        fill.setAlphaF(0.12f);
        painter.fillRect(b, fill);
        if (!look.icon.isNull()) look.icon.paint(&painter, iconRect(b).toAlignedRect());
    }
    if (look.hovering || look.selected || !hasImage) {
        if (hasImage) {
            // The shade is never taller than the tile, so it stays inside low ones.
            const double shadeHeight = std::min(34.0, b.height());
            const QRectF shade(b.left(), b.bottom() - shadeHeight, b.width(), shadeHeight);
            QLinearGradient gradient(shade.bottomLeft(), shade.topLeft());
            gradient.setColorAt(0, QColor(0, 0, 0, int(0.72 * 255)));
            gradient.setColorAt(1, Qt::transparent);
            painter.fillRect(shade, gradient);
        }
        const QFont font = Theme::systemFont(11.5, QFont::Medium);
        painter.setFont(font);
        painter.setPen(hasImage ? QColor(Qt::white) : QApplication::palette().color(QPalette::WindowText));
        const QRectF text(b.left() + 8, b.bottom() - 6 - 16, b.width() - 16, 16);
        const QString shown = QFontMetricsF(font).elidedText(look.name, Qt::ElideMiddle, text.width());
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
    if (look.pinned) {
        FileViewSupport::paintPinBadge(painter, b, 18);
    }
    painter.restore();
    if (look.selected) {
        QPainterPath ring;
        // The 3 wide pen is centred on its path, so insetting by 1.5 puts the ring's outer edge on
        // the tile's edge.
        ring.addRoundedRect(b.adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
        painter.setPen(QPen(Theme::accent(), 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(ring);
    }
    painter.restore();
}

} // namespace kestrove::MosaicTile
