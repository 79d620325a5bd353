// The `charts` module: Qt Charts behind app/Housekeeping/SizeChart.h, loaded
// the first time a folder's size over time is drawn.

#include "Housekeeping/SizeChart.h"

#include <QAreaSeries>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QPen>
#include <QValueAxis>
#include <algorithm>

namespace kestrove::SizeChart {

namespace {

class QtChartsMaker final : public Maker {
public:
    QWidget* create(QWidget* parent) override {
        auto* view = new QChartView(parent);
        view->setRenderHint(QPainter::Antialiasing);
        return view;
    }

    void show(QWidget* widget, const QList<QPointF>& points, const QColor& accent) override {
        auto* view = qobject_cast<QChartView*>(widget);
        if (!view) return;
        auto* chart = new QChart;
        // Drawn in the application's scheme (the chart's own theme is
        // light); a widget's palette may follow a switch only later.
        const QPalette palette = QApplication::palette();
        const bool dark = palette.color(QPalette::Window).lightness() < 128;
        chart->setTheme(dark ? QChart::ChartThemeDark : QChart::ChartThemeLight);
        chart->setBackgroundBrush(palette.color(QPalette::Window));
        view->setBackgroundBrush(palette.color(QPalette::Window));
        chart->legend()->hide();
        auto* line = new QLineSeries;
        auto* base = new QLineSeries;
        double top = 0;
        for (const QPointF& point : points) {
            line->append(point);
            base->append(point.x(), 0);
            top = std::max(top, point.y());
        }
        auto* area = new QAreaSeries(line, base);
        line->setParent(area);
        base->setParent(area);
        QColor fill = accent;
        fill.setAlphaF(0.12);
        area->setBrush(fill);
        area->setPen(QPen(accent, 1.5));
        chart->addSeries(area);
        auto* x = new QDateTimeAxis;
        x->setFormat(QStringLiteral("d MMM"));
        x->setTitleText(QString());
        // Three whole-number labels, the unit in their text: a chart this
        // low has no room for a side title or more labels.
        auto* y = new QValueAxis;
        y->setRange(0, top > 0 ? top * 1.1 : 1);
        y->setTickCount(3);
        y->applyNiceNumbers();
        y->setLabelFormat(top >= 10 ? QStringLiteral("%.0f GB") : QStringLiteral("%.1f GB"));
        chart->setMargins(QMargins(4, 4, 4, 4));
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        area->attachAxis(x);
        area->attachAxis(y);
        QChart* old = view->chart();
        view->setChart(chart);
        delete old;
    }
};

} // namespace

} // namespace kestrove::SizeChart

extern "C" __attribute__((visibility("default"))) void* kestrove_size_chart_1() {
    static kestrove::SizeChart::QtChartsMaker maker;
    return static_cast<kestrove::SizeChart::Maker*>(&maker);
}
