/*
 * Paints two simple widgets, a colour fill and a fraction bar. Their setters store a value and
 * schedule a repaint, and the dynamic colours are resolved only while painting, so a repaint is
 * enough to pick up a changed theme.
 */
#include "Design/ColorViews.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace kestrove {

ColorView::ColorView(QWidget* parent) : QWidget(parent) {}

void ColorView::setColor(const Theme::DynamicColor& color) {
    m_color = color;
    update();
}

void ColorView::setCornerRadius(double radius) {
    m_cornerRadius = radius;
    update();
}

void ColorView::paintEvent(QPaintEvent*) {
    const QColor fill = m_color.resolve();
    // A fully transparent colour, as before setColor() is called, paints nothing and leaves what
    // lies beneath visible.
    if (fill.alpha() == 0) return;
    QPainter p(this);
    if (m_cornerRadius <= 0) {
        p.fillRect(rect(), fill);
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    p.fillPath(path, fill);
}

MeterView::MeterView(QWidget* parent) : QWidget(parent) {}

void MeterView::setFraction(double fraction) {
    m_fraction = fraction;
    update();
}

void MeterView::setTint(const Theme::DynamicColor& tint) {
    m_tint = tint;
    update();
}

double MeterView::filledWidth(double fraction, double width, double height) {
    // NaN needs its own test: it fails both comparisons and would come out of std::max as the
    // width. For a bar of 200 × 6, 0.01 gives 2, raised to 6, and 0.5 gives 100.
    if (std::isnan(fraction) || fraction <= 0) return 0;
    if (fraction >= 1) return width;
    return std::max(fraction * width, height);
}

void MeterView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    const double radius = bounds.height() / 2;
    QPainterPath track;
    track.addRoundedRect(bounds, radius, radius);
    p.fillPath(track, Theme::chip());
    const double filled = filledWidth(m_fraction, bounds.width(), bounds.height());
    if (filled <= 0) return;
    QPainterPath bar;
    // The bar grows from the start of the line: the right in a right-to-left language.
    const double left = isRightToLeft() ? bounds.right() - filled : bounds.left();
    // QRectF's right() is left plus width, without QRect's off-by-one, so 50 filled of 200 starts
    // at 150 from the right-hand side.
    bar.addRoundedRect(QRectF(QPointF(left, bounds.top()), QSizeF(filled, bounds.height())), radius, radius);
    p.fillPath(bar, m_tint.resolve());
}

} // namespace kestrove
