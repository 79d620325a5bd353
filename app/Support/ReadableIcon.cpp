/*
 * Wraps an icon in an engine that brightens its pictures where they would be too dim on the dark
 * canvas. Each request fetches the base icon's picture and, under the dark look, passes it through
 * lifted(), which asks contrastOnDark() whether a change is needed; the result is kept in
 * QPixmapCache. Painting takes the same path. The look is checked at each request and not when the
 * icon is wrapped, so one QIcon serves both schemes.
 */
#include "Support/ReadableIcon.h"

#include "Support/Look.h"

#include <QCoreApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QThread>
#include <algorithm>
#include <cmath>

namespace kestrove::ReadableIcon {

namespace {

// The dark scheme's canvas is near black; marks want three times its contrast.
constexpr double darkCanvasLuminance = 0.012;
// On this canvas a mean luminance of about 0.136 is enough, as (0.136 + 0.05) / (0.012 + 0.05) is
// 3.
constexpr double wantedContrast = 3.0;
// The lightness a lifted colour is given at least.
constexpr double liftedLightness = 0.72;

double linearChannel(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double markLuminance(QRgb rgb) {
    return 0.2126 * linearChannel(qRed(rgb) / 255.0) + 0.7152 * linearChannel(qGreen(rgb) / 255.0) +
           0.0722 * linearChannel(qBlue(rgb) / 255.0);
}

bool drawnDark() {
    // The look is the main thread's; a picture drawn elsewhere is left alone.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) return false;
    return Look::shared().isDark();
}

class ReadableEngine : public QIconEngine {
public:
    explicit ReadableEngine(QIcon base) : m_base(std::move(base)) {}

    // `size` in device pixels, as Qt asks an engine that draws pictures.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // The size is already in device pixels, so the ratio of 1.0 keeps the base icon from
        // scaling it a second time.
        QPixmap picture = m_base.pixmap(size, 1.0, mode, state);
        if (picture.isNull() || !drawnDark()) return picture;
        // The cache key of a pixmap stands for its contents, so size, mode and state need no place
        // in this one.
        const QString key = QStringLiteral("kestrove-readable-%1").arg(picture.cacheKey());
        QPixmap done;
        if (QPixmapCache::find(key, &done)) return done;
        done = QPixmap::fromImage(lifted(picture.toImage()));
        QPixmapCache::insert(key, done);
        return done;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap picture = pixmap(rect.size() * scale, mode, state);
        if (picture.isNull()) return;
        picture.setDevicePixelRatio(scale);
        // Centred at its own size, as the theme's own engine draws it.
        const QSizeF shown = picture.deviceIndependentSize();
        // The base icon may give a smaller picture than asked for: one 16 wide in a rectangle 22
        // wide starts 3 from the left.
        const QPointF at(rect.x() + (rect.width() - shown.width()) / 2.0,
                         rect.y() + (rect.height() - shown.height()) / 2.0);
        painter->drawPixmap(QRectF(at, shown), picture, QRectF(picture.rect()));
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return m_base.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return m_base.availableSizes(mode, state);
    }
    QString iconName() override { return m_base.name(); }
    bool isNull() override { return m_base.isNull(); }
    QString key() const override { return QStringLiteral("kestrove.readable"); }
    QIconEngine* clone() const override { return new ReadableEngine(m_base); }

private:
    QIcon m_base;
};

} // namespace

// Pixels count by their alpha, so soft edges weigh little and clear ones nothing. A solid black
// mark gives 0.05 / 0.062, about 0.8, and a white one 1.05 / 0.062, about 16.9.
double contrastOnDark(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    double weight = 0, sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double alpha = qAlpha(line[x]) / 255.0;
            if (alpha <= 0) continue;
            weight += alpha;
            sum += alpha * markLuminance(line[x]);
        }
    }
    // 21 is the ratio of white on black, the highest there is, so lifted() returns an empty or
    // fully clear picture unchanged.
    if (weight <= 0) return 21.0; // nothing to read
    return (sum / weight + 0.05) / (darkCanvasLuminance + 0.05);
}

QImage lifted(const QImage& picture) {
    if (picture.isNull() || contrastOnDark(picture) >= wantedContrast) return picture;
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 0) continue;
            QColor colour = QColor::fromRgba(line[x]);
            float h = 0, s = 0, l = 0, a = 0;
            colour.getHslF(&h, &s, &l, &a);
            if (l >= liftedLightness) continue;
            colour.setHslF(h, s, liftedLightness, a);
            line[x] = colour.rgba();
        }
    }
    image.setDevicePixelRatio(picture.devicePixelRatio());
    return image;
}

QIcon of(const QIcon& icon) {
    // A null icon is handed back unwrapped. Otherwise the new QIcon owns the engine.
    if (icon.isNull()) return icon;
    return QIcon(new ReadableEngine(icon));
}

} // namespace kestrove::ReadableIcon
