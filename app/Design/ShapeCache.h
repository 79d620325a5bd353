#pragma once

#include <QByteArray>
#include <QRectF>
#include <functional>

class QPainter;

namespace kestrove {

// Pictures of plain shapes (a card's rounded fill, a well's tint) drawn once
// per size, colour and place within the pixel, then copied. Filling a
// translucent shape taller than a few dozen lines has the raster engine hand
// its lines to helper threads and wait for them, which costs the main thread
// more than copying the finished picture. Main thread only.
namespace ShapeCache {

// Draws what `draw` paints into `rect` (within `painter`'s clip), from a
// picture kept under `key` and the rect's size and place within the pixel.
// `draw` paints with its own painter into the picture, the rect it gets
// being where `rect` lies there (what falls outside it is cut); it must
// depend on nothing but `key` and the rect's size. Drawn directly when a
// picture can't stand in: a rotated or scaled painter, a translucent one,
// another composition mode, a huge rect.
void paint(QPainter& painter, const QRectF& rect, const QByteArray& key,
           const std::function<void(QPainter&, const QRectF&)>& draw);

// The pictures made so far (for tests).
int made();

} // namespace ShapeCache

} // namespace kestrove
