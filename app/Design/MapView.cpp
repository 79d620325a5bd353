/*
 * Draws a map that can be dragged and zoomed, with pins on it. Positions are world pixels:
 * `project` turns latitude and longitude into a point on a square whose side doubles with each
 * zoom level, and `toView` shifts it by `m_centre`, the world point in the middle of the widget.
 * `m_centre` therefore means something only together with `m_zoom`, and code that changes either
 * has to convert the centre, call `clampCentre` and repaint. Painting asks `MapTiles` for the
 * tiles in view, and each `arrived` at the current zoom paints again.
 */
#include "Design/MapView.h"

#include "Design/MapTiles.h"
#include "Design/Theme.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QWheelEvent>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace kestrove {

namespace {

// The latitude where the Mercator projection reaches the top of the square world; nearer the poles
// y would run off towards infinity.
constexpr double latitudeLimit = 85.0511287798;
constexpr int pinRadius = 6;
// Pins answer to the pointer a little beyond their drawn radius of 6.
constexpr int pinReach = 10;
constexpr int fitMargin = 40;
// Pins fitted alone (or close together) are not shown closer than this.
constexpr int fitZoomLimit = 16;
// Names are written beside the pins while no more than this many are in view.
constexpr int namedPinLimit = 30;

// The world is 256 pixels wide at zoom 0 and 2048 at zoom 3.
double worldSide(int zoom) {
    return double(MapTiles::side) * double(1 << zoom);
}

} // namespace

// Web Mercator, with x growing eastwards from longitude -180 and y southwards from the northern
// limit. At zoom 1 the side is 512, and latitude 0, longitude 0 gives (256, 256): the logarithm of
// 1 is 0, which leaves half the side.
QPointF MapView::project(double latitude, double longitude, int zoom) {
    const double side = worldSide(zoom);
    const double lat = qDegreesToRadians(std::clamp(latitude, -latitudeLimit, latitudeLimit));
    const double x = (longitude + 180.0) / 360.0 * side;
    const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / M_PI) / 2.0 * side;
    return {x, y};
}

// Tries the levels from the closest outwards and returns the first where the box around the pins
// fits inside the margins. In a view 600 wide with a margin of 40, 520 remain: pins on the equator
// at longitudes -90 and 90 lie 1024 apart at zoom 3 and 512 at zoom 2, so 2 is returned. Zoom 0 is
// the answer when nothing closer fits.
int MapView::fittingZoom(const QList<Pin>& pins, QSize size, int margin, int maxZoom) {
    if (pins.isEmpty()) return 0;
    const double width = std::max(1, size.width() - 2 * margin);
    const double height = std::max(1, size.height() - 2 * margin);
    for (int zoom = maxZoom; zoom > 0; --zoom) {
        QRectF bounds;
        for (const Pin& pin : pins) {
            const QPointF at = project(pin.latitude, pin.longitude, zoom);
            // A point has no size, and `united` ignores null rectangles; the tiny square makes
            // each pin count, and lets `isNull` mean that no pin has been added yet.
            bounds = bounds.isNull() ? QRectF(at, QSizeF(0.001, 0.001))
                                     : bounds.united(QRectF(at, QSizeF(0.001, 0.001)));
        }
        if (bounds.width() <= width && bounds.height() <= height) return zoom;
    }
    return 0;
}

MapView::MapView(MapTiles& tiles, QWidget* parent) : QWidget(parent), m_tiles(tiles), m_tilesAlive(&tiles) {
    setObjectName(QStringLiteral("photoMapView"));
    setFocusPolicy(Qt::StrongFocus);
    // Moves are needed without a button held, for the hand cursor and the tooltip over pins.
    setMouseTracking(true);
    setMinimumSize(200, 150);
    // Qt doesn't clear the background first, so `paintEvent` has to fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&m_tiles, &MapTiles::arrived, this, [this](const MapTiles::Key& key) {
        if (key.zoom == m_zoom) update();
    });

    // The tile policy asks for the attribution on the map itself, with its link.
    m_attribution = new QLabel(this);
    m_attribution->setObjectName(QStringLiteral("mapAttribution"));
    m_attribution->setTextFormat(Qt::RichText);
    m_attribution->setText(
        QStringLiteral("\u00A9 <a href=\"%1\">%2</a> %3")
            .arg(QString::fromLatin1(MapTiles::copyrightPage), L("OpenStreetMap"), L("contributors")));
    // With this on, the label would open the page itself and not emit `linkActivated`, which is
    // passed on below.
    m_attribution->setOpenExternalLinks(false);
    m_attribution->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Needed for the translucent window colour set below to be painted behind the text.
    m_attribution->setAutoFillBackground(true);
    QPalette palette = m_attribution->palette();
    QColor back = palette.color(QPalette::Window);
    back.setAlphaF(0.8f);
    palette.setColor(QPalette::Window, back);
    m_attribution->setPalette(palette);
    m_attribution->setContentsMargins(4, 1, 4, 1);
    connect(m_attribution, &QLabel::linkActivated, this,
            [this](const QString& link) { Q_EMIT linkActivated(QUrl(link)); });
}

MapView::~MapView() {
    // The shared tiles may have gone first, at the program's end.
    if (m_tilesAlive) m_tiles.forget(this);
}

void MapView::setPins(const QList<Pin>& pins) {
    m_pins = pins;
    // The index pointed into the old list.
    m_current = -1;
    showAllPins();
}

// Fits zoom and centre to the pins. In a hidden widget the fit is made for the size at hand but
// stays pending, so `resizeEvent` repeats it until one runs while the widget is visible. Without a
// size there is nothing to fit, and it is only noted.
void MapView::showAllPins() {
    if (width() <= 0 || height() <= 0 || !isVisible()) {
        m_fitPending = true;
        if (width() <= 0 || height() <= 0) return;
    } else {
        m_fitPending = false;
    }
    // Set before the loop, because the bounds and the centre taken from them must be in this
    // level's pixels.
    m_zoom = fittingZoom(m_pins, size(), fitMargin, fitZoomLimit);
    QRectF bounds;
    for (const Pin& pin : m_pins) {
        const QPointF at = project(pin.latitude, pin.longitude, m_zoom);
        bounds = bounds.isNull() ? QRectF(at, QSizeF(0.001, 0.001))
                                 : bounds.united(QRectF(at, QSizeF(0.001, 0.001)));
    }
    m_centre = m_pins.isEmpty() ? QPointF(worldSide(m_zoom) / 2, worldSide(m_zoom) / 2) : bounds.center();
    clampCentre();
    update();
}

// An index out of range means no current pin. The map moves only when the pin lies outside the
// view, and the zoom is kept.
void MapView::setCurrent(int index) {
    m_current = index >= 0 && index < m_pins.size() ? index : -1;
    if (m_current >= 0 && !rect().contains(pinPosition(m_current).toPoint())) {
        m_centre = project(m_pins[m_current].latitude, m_pins[m_current].longitude, m_zoom);
        clampCentre();
    }
    update();
}

void MapView::setZoom(int zoom, QPointF around) {
    zoom = std::clamp(zoom, 0, MapTiles::maxZoom);
    if (zoom == m_zoom) return;
    // The point under `around` stays where it is.
    const QPointF offset = around - QPointF(width() / 2.0, height() / 2.0);
    // 2 to the power of the difference, so zooming out by one gives 0.5.
    const double scale = std::ldexp(1.0, zoom - m_zoom);
    // `m_centre + offset` is the world point under `around`; it is scaled to the new level and the
    // offset, which is in view pixels, taken off unscaled. With the centre at 500 and an offset of
    // 100 the point is 600; one level in it is 1200, so the centre becomes 1100. `clampCentre` may
    // still shift it vertically near the map's edges.
    m_centre = (m_centre + offset) * scale - offset;
    m_zoom = zoom;
    clampCentre();
    update();
}

QPointF MapView::toView(QPointF world) const {
    return world - m_centre + QPointF(width() / 2.0, height() / 2.0);
}

// A bad index gives (0, 0), which is also a possible position, so callers have to check the index
// themselves.
QPointF MapView::pinPosition(int index) const {
    if (index < 0 || index >= m_pins.size()) return {};
    return toView(project(m_pins[index].latitude, m_pins[index].longitude, m_zoom));
}

int MapView::pinAt(QPointF point) const {
    int found = -1;
    // Distances are compared squared. The extra 1 with the strict comparison below lets a pin
    // exactly 10 pixels away count: 6 across and 8 down give 100, which is less than 101.
    double best = pinReach * pinReach + 1;
    // The last drawn (topmost) wins a tie.
    for (int n = int(m_pins.size()) - 1; n >= 0; --n) {
        const QPointF d = pinPosition(n) - point;
        const double distance = QPointF::dotProduct(d, d);
        if (distance < best) {
            best = distance;
            found = n;
        }
    }
    return found;
}

void MapView::clampCentre() {
    // Up and down the map ends at its edges; east and west it goes round.
    const double side = worldSide(m_zoom);
    const double half = height() / 2.0;
    double y = m_centre.y();
    // A map lower than the widget is centred. Otherwise the centre stays half a view from either
    // edge: with a side of 1024 and a height of 600, between 300 and 724. The first case also
    // keeps the lower bound from passing the upper one, which `std::clamp` requires.
    y = side <= height() ? side / 2 : std::clamp(y, half, side - half);
    double x = std::fmod(m_centre.x(), side);
    // `fmod` keeps the sign: -10 in a world 1024 wide becomes 1014.
    if (x < 0) x += side;
    m_centre = {x, y};
}

void MapView::placeAttribution() {
    m_attribution->adjustSize();
    m_attribution->move(width() - m_attribution->width(), height() - m_attribution->height());
}

void MapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeAttribution();
    if (m_fitPending)
        showAllPins();
    else
        clampCentre();
}

void MapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas());

    // The tiles in view; those not at hand yet are asked for.
    const int count = 1 << m_zoom;
    // Where the world's top left corner falls in the view; tile positions are counted from it.
    const QPointF origin = toView({0, 0});
    // Columns may be negative or beyond the last, as the world repeats sideways; rows are cut at
    // its edges. In a view 600 wide with the centre at x 100, the origin is at 200 and the columns
    // are -1 to 1. Rounding down matters here: cutting -0.78 to 0 would leave the left strip
    // empty.
    const int firstX = int(std::floor(-origin.x() / MapTiles::side));
    const int lastX = int(std::floor((width() - origin.x()) / MapTiles::side));
    const int firstY = std::max(0, int(std::floor(-origin.y() / MapTiles::side)));
    const int lastY = std::min(count - 1, int(std::floor((height() - origin.y()) / MapTiles::side)));
    QSet<QString> wanted;
    const QPen grid(Theme::hairline());
    for (int ty = firstY; ty <= lastY; ++ty)
        for (int tx = firstX; tx <= lastX; ++tx) {
            // C++'s remainder can be negative, hence the added `count`: with four columns, -1
            // becomes 3.
            const int wrapped = ((tx % count) + count) % count;
            const MapTiles::Key key{m_zoom, wrapped, ty};
            wanted.insert(key.text());
            const QRectF place(origin.x() + tx * MapTiles::side, origin.y() + ty * MapTiles::side,
                               MapTiles::side, MapTiles::side);
            if (const std::optional<QImage> image = m_tiles.tile(key)) {
                painter.drawImage(place, *image);
            } else {
                painter.setPen(grid);
                painter.drawRect(place);
            }
        }
    // Called once the set is complete, since it replaces what this map wanted before: tiles still
    // queued that have moved out of view are dropped, unless another map wants them.
    m_tiles.keepOnly(this, wanted);

    // The pins, the current one last and in the accent colour.
    painter.setRenderHint(QPainter::Antialiasing);
    // Counted before drawing, because whether any pin gets its name depends on the total.
    int inView = 0;
    for (int n = 0; n < m_pins.size(); ++n)
        if (rect().contains(pinPosition(n).toPoint())) ++inView;
    const QFontMetrics metrics(font());
    auto drawPin = [&](int n) {
        const QPointF at = pinPosition(n);
        // The rectangle is widened by the radius, so that a pin whose centre is just outside still
        // shows its edge.
        if (!rect().adjusted(-pinRadius, -pinRadius, pinRadius, pinRadius).contains(at.toPoint())) return;
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(n == m_current ? Theme::accent() : QColor(0xd9, 0x3b, 0x30));
        painter.drawEllipse(at, pinRadius, pinRadius);
        // With 31 or more pins in view only the current one keeps its name.
        if (inView > namedPinLimit && n != m_current) return;
        const QString name = metrics.elidedText(DisplayName::visible(m_pins[n].title), Qt::ElideMiddle, 180);
        const QRectF label(at.x() + pinRadius + 3, at.y() - metrics.height() / 2.0 - 1,
                           metrics.horizontalAdvance(name) + 8, metrics.height() + 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 215));
        painter.drawRoundedRect(label, 4, 4);
        painter.setPen(QColor(0x20, 0x20, 0x20));
        painter.drawText(label, Qt::AlignCenter, name);
    };
    for (int n = 0; n < m_pins.size(); ++n)
        if (n != m_current) drawPin(n);
    if (m_current >= 0) drawPin(m_current);
}

void MapView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressing = true;
    m_dragging = false;
    m_pressed = event->position();
    // Drags are measured from this centre and not from the previous move, so rounding and clamping
    // don't add up along the way.
    m_pressedCentre = m_centre;
}

void MapView::mouseMoveEvent(QMouseEvent* event) {
    if (m_pressing) {
        const QPointF moved = event->position() - m_pressed;
        // Up to 3 pixels of movement, across and down added, still count as a click; a move of (2,
        // 2) starts a drag.
        if (!m_dragging && moved.manhattanLength() >= 4) {
            m_dragging = true;
            setCursor(Qt::ClosedHandCursor);
        }
        if (m_dragging) {
            // Subtracted because the map follows the pointer: dragging right brings the centre
            // further west.
            m_centre = m_pressedCentre - moved;
            clampCentre();
            update();
        }
        return;
    }
    const int pin = pinAt(event->position());
    setCursor(pin >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setToolTip(pin >= 0 ? DisplayName::tip(DisplayName::visible(m_pins[pin].title)) : QString());
}

void MapView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressing) return QWidget::mouseReleaseEvent(event);
    m_pressing = false;
    unsetCursor();
    // A drag that ends on a pin doesn't activate it; the flag is cleared for the next press.
    if (std::exchange(m_dragging, false)) return;
    const int pin = pinAt(event->position());
    if (pin < 0) return;
    // Set directly and not through `setCurrent`, as a pin under the pointer needs no recentring.
    m_current = pin;
    update();
    Q_EMIT pinActivated(pin);
}

void MapView::wheelEvent(QWheelEvent* event) {
    // One wheel notch is 120, so 240 zooms two levels. Smaller deltas give 0 and are ignored,
    // which leaves the event to the parent widget.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0 || !m_wheelZooms) return event->ignore();
    setZoom(m_zoom + steps, event->position());
    event->accept();
}

void MapView::keyPressEvent(QKeyEvent* event) {
    const QPointF middle(width() / 2.0, height() / 2.0);
    switch (event->key()) {
    case Qt::Key_Plus:
    // On many layouts plus is typed with Shift on this key, so it zooms without Shift too.
    case Qt::Key_Equal:
        return setZoom(m_zoom + 1, middle);
    case Qt::Key_Minus:
        return setZoom(m_zoom - 1, middle);
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const double step = 64;
        // The centre moves, not the picture: Up shows more of the north, a quarter of a tile at a
        // time.
        const QPointF by = event->key() == Qt::Key_Left    ? QPointF(-step, 0)
                           : event->key() == Qt::Key_Right ? QPointF(step, 0)
                           : event->key() == Qt::Key_Up    ? QPointF(0, -step)
                                                           : QPointF(0, step);
        m_centre += by;
        clampCentre();
        return update();
    }
    default:
        return QWidget::keyPressEvent(event);
    }
}

} // namespace kestrove
