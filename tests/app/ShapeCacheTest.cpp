/*
 * Checks the shape cache in two ways: that a shape painted through it looks like the same shape
 * painted directly, and that it runs the drawing function only when it needs a new picture. Both
 * tests paint the same translucent card on small images; one compares the two results channel by
 * channel, the other counts calls. The cache is reached through static calls and so is shared by
 * the tests, which is why each uses keys of its own and compares counts with one taken at its
 * start.
 */
#include "Design/ShapeCache.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// A translucent rounded card with a border inside it, as the views draw theirs.
void card(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect, 9, 9);
    painter.fillPath(path, QColor(40, 90, 200, 60));
    QPainterPath inner;
    inner.addRoundedRect(rect.adjusted(1, 1, -1, -1), 8, 8);
    painter.setPen(QPen(QColor(200, 40, 40), 2));
    painter.drawPath(inner);
    painter.restore();
}

// The largest difference of any channel between two pictures of one size.
int largestDifference(const QImage& a, const QImage& b) {
    // Both pictures must have the same size, as b is read at the coordinates of a.
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return largest;
}

QImage canvas(double ratio) {
    // The image is sized in device pixels: a ratio of 2 gives 320 by 240 pixels, which a painter
    // still addresses as 160 by 120.
    QImage image(QSize(160, 120) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(250, 250, 245));
    return image;
}

} // namespace

TEST(ShapeCache, DrawsWhatDrawingDirectlyDraws) {
    const struct Case {
        QRectF rect;
        double opacity;
        double ratio;
        QTransform transform;
    } cases[] = {
        {{10, 10, 80, 60}, 1, 1, {}},
        {{10.5, 10.25, 80, 60}, 1, 1, {}},
        {{10, 10, 80.5, 60.5}, 0.5, 1, {}},
        {{10, 10, 80, 60}, 1, 2, {}},
        {{10.5, 11, 80, 60}, 1, 2, {}},
        {{10, 10, 80, 60}, 1, 1, QTransform::fromTranslate(20, 15)},
        // Scaled: drawn directly.
        {{10, 10, 60, 40}, 1, 1, QTransform::fromScale(1.5, 1.5)},
    };
    for (const Case& c : cases) {
        QImage direct = canvas(c.ratio), cached = canvas(c.ratio);
        // Opacity and transform are set alike on both painters, so a difference can come only from
        // how the card is painted.
        for (QImage* image : {&direct, &cached}) {
            QPainter painter(image);
            painter.setOpacity(c.opacity);
            painter.setTransform(c.transform);
            if (image == &direct)
                card(painter, c.rect);
            else
                ShapeCache::paint(painter, c.rect, "test-card", card);
        }
        // Antialiased edges may differ by a rounding step.
        EXPECT_LE(largestDifference(direct, cached), 3) << c.rect.x() << "," << c.rect.y() << " ratio " << c.ratio;
    }
}

TEST(ShapeCache, MakesOnePicturePerKeySizeAndPlaceWithinThePixel) {
    QImage image = canvas(1);
    QPainter painter(&image);
    int calls = 0;
    const auto draw = [&calls](QPainter& p, const QRectF& rect) {
        ++calls;
        card(p, rect);
    };
    const int before = ShapeCache::made();
    ShapeCache::paint(painter, {10, 10, 50, 40}, "test-count", draw);
    // Elsewhere on whole pixels: the same picture.
    ShapeCache::paint(painter, {70, 50, 50, 40}, "test-count", draw);
    EXPECT_EQ(ShapeCache::made(), before + 1);
    EXPECT_EQ(calls, 1);
    // Another size, another place within the pixel, another key: new pictures.
    ShapeCache::paint(painter, {10, 10, 51, 40}, "test-count", draw);
    // The place within the pixel is the fractional part: 10 and 70 both have 0 and share a
    // picture, while 10.5 has 0.5 and needs another.
    ShapeCache::paint(painter, {10.5, 10, 50, 40}, "test-count", draw);
    ShapeCache::paint(painter, {10, 10, 50, 40}, "test-count-2", draw);
    EXPECT_EQ(ShapeCache::made(), before + 4);
    EXPECT_EQ(calls, 4);
}
