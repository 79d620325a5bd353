#pragma once

#include "FileCore/FileItem.h"

#include <QCache>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QPainter;

namespace kestrove {

// How the gallery's filmstrip tiles and stage picture are drawn.
namespace GalleryTiles {

// The rectangle a picture of `image` size is drawn into so that it covers
// `area` (centred, the overflow cropped); `area` itself for an empty size.
QRectF cover(const QRectF& area, const QSizeF& image);
// The stage picture: fitted into the bounds less 22 by 20 (small pictures
// enlarged), centred; none when nothing fits or the picture has no size.
std::optional<QRectF> stillRect(const QRectF& bounds, const QSizeF& image);
// The stage icon's square: side min(160, 0.6 × the smaller inset side).
std::optional<QRectF> stillIconRect(const QRectF& bounds);

struct Tile {
    QString name;
    QColor tint;
    std::optional<QString> folderSymbol; // a folder glyph with this symbol
    std::optional<QImage> image;
    QIcon icon;
    bool on = false; // selected, or highlighted for selection
    bool dimmed = false;
};
void paintTile(QPainter& painter, const QRectF& bounds, const Tile& tile);

} // namespace GalleryTiles

// The stage picture: a large picture fitted with a shadow and rounded
// corners, or a large icon.
class GalleryStill : public QWidget {
    Q_OBJECT
public:
    explicit GalleryStill(QWidget* parent = nullptr);
    std::optional<QImage> image;
    QIcon icon;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kestrove
