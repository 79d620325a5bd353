#include "Design/ShapeCache.h"

#include <QCache>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <cmath>

namespace kestrove::ShapeCache {

namespace {

// Pictures by key, size in device pixels, place within the pixel (in
// quarters) and pixel ratio; bounded in kilobytes.
QCache<QByteArray, QPixmap>& pictures() {
    static QCache<QByteArray, QPixmap> cache(8 * 1024);
    return cache;
}

int& madeCount() {
    static int count = 0;
    return count;
}

constexpr double largest = 2048; // device pixels on a side

} // namespace

int made() {
    return madeCount();
}

void paint(QPainter& painter, const QRectF& rect, const QByteArray& key,
           const std::function<void(QPainter&, const QRectF&)>& draw) {
    const QTransform& transform = painter.worldTransform();
    QPaintDevice* device = painter.device();
    const double ratio = device ? device->devicePixelRatioF() : 1.0;
    const QSizeF pixels = rect.size() * ratio;
    // A translucent painter draws each part of a shape over the others
    // translucently, where a picture would cover them as one.
    if (!device || transform.type() > QTransform::TxTranslate || painter.opacity() < 1 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver || rect.isEmpty() ||
        pixels.width() > largest || pixels.height() > largest) {
        draw(painter, rect);
        return;
    }
    // Where the rect starts in device pixels: the whole pixel it starts in,
    // and its place within that pixel to a quarter.
    const QPointF start = transform.map(rect.topLeft()) * ratio;
    const QPointF whole(std::floor(start.x()), std::floor(start.y()));
    const QPointF within(std::round((start.x() - whole.x()) * 4) / 4, std::round((start.y() - whole.y()) * 4) / 4);
    const QSize size(int(std::ceil(within.x() + pixels.width())) + 1, int(std::ceil(within.y() + pixels.height())) + 1);
    QByteArray name = key;
    name += '|' + QByteArray::number(pixels.width(), 'g', 8) + 'x' + QByteArray::number(pixels.height(), 'g', 8) +
            '@' + QByteArray::number(within.x()) + ',' + QByteArray::number(within.y()) + '*' +
            QByteArray::number(ratio);
    QPixmap* picture = pictures().object(name);
    if (!picture) {
        auto made = std::make_unique<QPixmap>(size);
        made->setDevicePixelRatio(ratio);
        made->fill(Qt::transparent);
        {
            QPainter inside(made.get());
            draw(inside, QRectF(within / ratio, rect.size()));
        }
        ++madeCount();
        const int cost = std::max(1, size.width() * size.height() * 4 / 1024);
        picture = made.get();
        if (!pictures().insert(name, made.release(), cost)) {
            // Larger than the whole cache: drawn directly.
            draw(painter, rect);
            return;
        }
    }
    painter.save();
    painter.setWorldTransform(QTransform());
    painter.drawPixmap(whole / ratio, *picture);
    painter.restore();
}

} // namespace kestrove::ShapeCache
