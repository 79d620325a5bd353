#pragma once

#include <QColor>
#include <QList>
#include <QPointF>

class QWidget;

namespace kestrove {

// The chart of one folder's size over time (Qt Charts), in the `charts`
// module, loaded the first time the "What Grew" page is shown. Main thread.
namespace SizeChart {

class Maker {
public:
    virtual ~Maker() = default;
    // An empty chart view.
    virtual QWidget* create(QWidget* parent) = 0;
    // Shows the points (x: milliseconds since the epoch, y: gigabytes) as a
    // filled line in `accent`, replacing what the view showed.
    virtual void show(QWidget* view, const QList<QPointF>& points, const QColor& accent) = 0;
};

// The chart maker, or nullptr when the module or Qt Charts is missing.
Maker* maker();

// The name of the function the module exports; its number changes with the
// interface, so a module of another version is not used.
inline constexpr const char* entryName = "kestrove_size_chart_1";

} // namespace SizeChart

} // namespace kestrove
