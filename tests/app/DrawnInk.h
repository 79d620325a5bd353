#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QWidget>

#include <cstdlib>

namespace kestrove::test {

// The colour a widget's text is drawn in: of the pixels it draws, the one
// that differs most from its background (the colour it draws most), so the
// middle of a stroke rather than its softened edge. None when it draws one
// colour only.
inline QColor drawnInk(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb ground = 0;
    int groundCount = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > groundCount || (it.value() == groundCount && it.key() < ground)) {
            ground = it.key();
            groundCount = it.value();
        }
    const auto distance = [ground](QRgb pixel) {
        return std::abs(qRed(pixel) - qRed(ground)) + std::abs(qGreen(pixel) - qGreen(ground)) +
               std::abs(qBlue(pixel) - qBlue(ground));
    };
    QRgb ink = ground;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (distance(image.pixel(x, y)) > distance(ink)) ink = image.pixel(x, y);
    return ink == ground ? QColor() : QColor(ink);
}

} // namespace kestrove::test
