#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QString>
#include <optional>

class QPainter;

namespace kestrove {

// How one tile of the mosaic is drawn: the picture filling the tile, or a
// tinted square with the file's icon; the name over a dark shade at the
// bottom while the pointer is over it or it is selected (always without a
// picture); an accent ring when selected.
namespace MosaicTile {

struct Look {
    QString name;
    QColor tint;
    bool selected = false;
    bool hovering = false;
    std::optional<QImage> image;
    QIcon icon;
    bool dimmed = false; // hidden files
    bool pinned = false;
};

// The icon's square in a tile without a picture: 0.42 of the shorter side,
// centred horizontally, its centre 6 points above the tile's.
QRectF iconRect(const QRectF& bounds);
void paint(QPainter& painter, const QRectF& bounds, const Look& look);

} // namespace MosaicTile
} // namespace kestrove
