#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <cmath>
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

// Relative luminance, as the web's accessibility guidelines reckon it.
inline double luminance(const QColor& c) {
    const auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// How far two colours stand apart, from 1 (the same) to 21 (black on white).
inline double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the most distinct pixel in `rect` against its commonest one.
inline double inkContrast(const QImage& shot, const QRect& rect) {
    QHash<QRgb, int> counts;
    const QRect inside = rect.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[shot.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) most = it.value(), background = it.key();
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(QColor::fromRgb(it.key()), QColor::fromRgb(background)));
    return best;
}

// The contrast of a label's text against what lies behind it, in its window as drawn.
inline double labelInkContrast(QLabel* label) {
    QWidget* top = label->window();
    const QImage shot = top->grab().toImage();
    QRect box = label->contentsRect();
    box.setWidth(std::min(box.width(), label->fontMetrics().horizontalAdvance(label->text())));
    box.moveTopLeft(label->mapTo(top, box.topLeft()));
    return inkContrast(shot, box);
}

} // namespace kestrove::test
