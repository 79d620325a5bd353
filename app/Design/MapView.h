#pragma once

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

namespace kestrove {

class MapTiles;

// A small map drawn from square tiles (Web Mercator) with pins on it. It
// first shows every pin at once; dragging moves it, the wheel (or + and −)
// zooms around the pointer, and a click on a pin activates it. The tile
// server's attribution stays in the lower right corner, its link opening
// the server's copyright page.
class MapView : public QWidget {
    Q_OBJECT
public:
    struct Pin {
        double latitude = 0;
        double longitude = 0;
        QString title;
    };

    explicit MapView(MapTiles& tiles, QWidget* parent = nullptr);
    ~MapView() override;

    void setPins(const QList<Pin>& pins);
    const QList<Pin>& pins() const { return m_pins; }
    // Shows every pin: the closest zoom that holds them all, centred on them.
    void showAllPins();
    // Marks one pin (-1: none) and brings it into view.
    void setCurrent(int index);
    int current() const { return m_current; }

    int zoom() const { return m_zoom; }
    void setZoom(int zoom, QPointF around);
    // The map's point at the middle of the view, in world pixels at `zoom()`.
    QPointF centre() const { return m_centre; }
    // Where a pin is drawn, in the view's coordinates.
    QPointF pinPosition(int index) const;
    // The pin under the point (the nearest within reach), -1 for none.
    int pinAt(QPointF point) const;
    QLabel* attribution() const { return m_attribution; }
    // Whether the wheel zooms (on by default); off, it scrolls what holds the map.
    void setWheelZooms(bool zooms) { m_wheelZooms = zooms; }

    // A place in world pixels at the zoom (x east, y south, 256 × 2^zoom on each side).
    static QPointF project(double latitude, double longitude, int zoom);
    // The closest zoom (at most `maxZoom`) at which the places fit in `size`
    // less `margin` on every side.
    static int fittingZoom(const QList<Pin>& pins, QSize size, int margin, int maxZoom);

Q_SIGNALS:
    void pinActivated(int index);
    void linkActivated(const QUrl& link);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointF toView(QPointF world) const;
    void placeAttribution();
    void clampCentre();

    MapTiles& m_tiles;
    QPointer<MapTiles> m_tilesAlive;
    QList<Pin> m_pins;
    int m_current = -1;
    int m_zoom = 2;
    QPointF m_centre{512, 512};
    bool m_fitPending = true;
    QPointF m_pressed;
    QPointF m_pressedCentre;
    bool m_dragging = false;
    bool m_pressing = false;
    bool m_wheelZooms = true;
    QLabel* m_attribution = nullptr;
};

} // namespace kestrove
