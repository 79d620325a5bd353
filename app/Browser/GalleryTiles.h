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

// Late thumbnails for cells that are drawn by their view: a cell shows the
// cached picture at once; otherwise one request per picture goes out and
// `arrived` is told the item's path when it comes, so the view redraws the
// cell that shows that path now. Pictures are keyed by path, modification
// time and size, so a late picture never lands on another file.
class LateThumbnails : public QObject {
    Q_OBJECT
public:
    explicit LateThumbnails(std::function<void(const QString& path)> arrived, QObject* parent = nullptr);
    // The cached picture; when there is none and `ask`, asks for it once.
    std::optional<QImage> image(const FileItem& item, double size, bool ask);
    // Forgets which pictures were asked for (after a cancel of every request).
    void reset() {
        m_asked.clear();
        m_images.clear();
    }

private:
    std::function<void(const QString&)> m_arrived;
    QSet<QString> m_asked;
    // Pictures that arrived, by key; bounded in kilobytes.
    QCache<QString, QImage> m_images{64 * 1024};
};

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
