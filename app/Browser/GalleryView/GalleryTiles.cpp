/*
 * Works out where pictures and icons go and paints them, for the small filmstrip tiles as well as
 * for the large stage picture. The geometry helpers only turn rectangles into rectangles; the
 * painting code asks them for a place and then draws there. paintTile keeps nothing between calls
 * and hands the painter back as it got it. The stage widget paints from its public image and icon,
 * so whoever sets those calls update() afterwards.
 */
#include "Browser/GalleryView/GalleryTiles.h"

#include "Design/Theme.h"
#include "Support/FolderStyles.h"
#include "Support/Thumbnails.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <algorithm>
#include <memory>

namespace kestrove {

namespace GalleryTiles {

// The larger ratio fills both sides: a 200 × 100 picture over a 100 × 100 area gives max(0.5, 1) =
// 1 and hangs over by 50 left and right. Cropping is left to the caller's clip.
QRectF cover(const QRectF& area, const QSizeF& image) {
    if (image.width() <= 0 || image.height() <= 0) return area;
    const double scale = std::max(area.width() / image.width(), area.height() / image.height());
    QRectF rect(0, 0, image.width() * scale, image.height() * scale);
    rect.moveCenter(area.center());
    return rect;
}

// In bounds of 444 × 240 the inset area is 400 × 200, so a 100 × 100 picture gets min(4, 2) = 2
// and is drawn at 200 × 200.
std::optional<QRectF> stillRect(const QRectF& bounds, const QSizeF& image) {
    const QRectF area = bounds.adjusted(22, 20, -22, -20);
    if (area.width() <= 20 || area.height() <= 20) return std::nullopt;
    if (image.width() <= 0 || image.height() <= 0) return std::nullopt;
    const double scale = std::min(area.width() / image.width(), area.height() / image.height());
    QRectF rect(0, 0, image.width() * scale, image.height() * scale);
    rect.moveCenter(bounds.center());
    return rect;
}

std::optional<QRectF> stillIconRect(const QRectF& bounds) {
    const QRectF area = bounds.adjusted(22, 20, -22, -20);
    if (area.width() <= 20 || area.height() <= 20) return std::nullopt;
    // An inset area of 400 × 200 gives 0.6 × 200 = 120; the cap of 160 takes over once the smaller
    // side passes about 267.
    const double side = std::min(160.0, 0.6 * std::min(area.width(), area.height()));
    QRectF rect(0, 0, side, side);
    rect.moveCenter(bounds.center());
    return rect;
}

void paintTile(QPainter& painter, const QRectF& bounds, const Tile& tile) {
    painter.save();
    if (tile.dimmed) painter.setOpacity(0.5);
    const QRectF r = bounds.adjusted(5, 5, -5, -5);
    QPainterPath outline;
    outline.addRoundedRect(r, 10, 10);
    // This inner save holds the clip alone. Its restore comes before the border is drawn, as the
    // clip would cut off the outer half of the pen; the dimming stays until the outer restore.
    painter.save();
    painter.setClipPath(outline);
    if (tile.image && !tile.image->isNull()) {
        QColor base = QApplication::palette().color(QPalette::Base);
        base.setAlphaF(0.7f);
        painter.fillRect(r, base);
        painter.drawImage(cover(r, tile.image->size()), *tile.image);
    } else {
        QColor fill = tile.tint;
        fill.setAlphaF(0.12f);
        painter.fillRect(r, fill);
        if (tile.folderSymbol) {
            FolderGlyph::draw(painter, r.adjusted(14, 14, -14, -14), tile.tint, tile.folderSymbol);
        } else if (!tile.icon.isNull()) {
            const double side = 0.56 * r.width();
            QRectF square(0, 0, side, side);
            square.moveCenter(r.center());
            tile.icon.paint(&painter, square.toAlignedRect());
        }
    }
    painter.restore();
    painter.setBrush(Qt::NoBrush);
    if (tile.on) {
        // The 2.5 wide pen on a path 1.5 inside the bounds covers 0.25 to 2.75, so the ring stays
        // within the tile's own rectangle.
        QPainterPath ring;
        ring.addRoundedRect(bounds.adjusted(1.5, 1.5, -1.5, -1.5), 13, 13);
        painter.setPen(QPen(Theme::accent(), 2.5));
        painter.drawPath(ring);
    } else {
        painter.setPen(QPen(Theme::cardBorder(), 1));
        painter.drawPath(outline);
    }
    painter.restore();
}

} // namespace GalleryTiles

GalleryStill::GalleryStill(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("GalleryStill"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GalleryStill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    if (image && !image->isNull()) {
        if (const auto p = GalleryTiles::stillRect(bounds, image->size())) {
            QPainterPath outline;
            outline.addRoundedRect(*p, 10, 10);
            // A soft shadow below the picture.
            for (int i = 8; i >= 1; --i) {
                // Each layer has alpha int(7.01) = 7; they overlap more towards the picture, which
                // makes the shadow darker there.
                QPainterPath shade;
                shade.addRoundedRect(p->translated(0, 5).adjusted(-i, -i, i, i), 10 + i, 10 + i);
                painter.fillPath(shade, QColor(0, 0, 0, int(0.22 * 255 / 8)));
            }
            painter.fillPath(outline, QApplication::palette().color(QPalette::Base));
            painter.save();
            painter.setClipPath(outline);
            painter.drawImage(*p, *image);
            painter.restore();
            painter.setPen(QPen(Theme::cardBorder(), 1));
            painter.drawPath(outline);
            return;
        }
    }
    if (!icon.isNull())
        if (const auto square = GalleryTiles::stillIconRect(bounds))
            icon.paint(&painter, square->toAlignedRect());
}

} // namespace kestrove
