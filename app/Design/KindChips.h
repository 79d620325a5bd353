#pragma once

#include "Design/Theme.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace kestrove {

// The plural word of a kind ("Images"); the chips' labels, tooltips and menus.
QString kindPluralName(Theme::Category category);

// A thin bar of rounded coloured segments, one per kind, each as long as its share.
class SpectrumBar : public QWidget {
    Q_OBJECT
public:
    struct Part {
        QColor color;
        double weight = 0;
        bool dimmed = false;
        bool operator==(const Part&) const = default;
    };
    struct Segment {
        QRectF rect;
        QColor color; // with the dimmed opacity applied
        bool operator==(const Segment&) const = default;
    };

    explicit SpectrumBar(QWidget* parent = nullptr);
    const QList<Part>& parts() const { return m_parts; }
    // Replaces the parts and redraws.
    void setParts(const QList<Part>& parts);

    // The segments drawn in a bar of this size; empty when the weights add up
    // to nothing (the bar then draws a centred hairline). Each segment is at
    // least 6 points long; the one that reaches the end is cut there and the
    // rest are left out.
    static QList<Segment> segments(const QList<Part>& parts, const QSizeF& size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<Part> m_parts;
};

// A round dot in one colour.
class KindDot : public QWidget {
    Q_OBJECT
public:
    explicit KindDot(QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// A capsule with a coloured dot, the kind's plural name and a count; a click
// shows only that kind. Quiet chips (the size map's legend) draw no
// background unless on or hovered.
class KindChip : public QWidget {
    Q_OBJECT
public:
    KindChip(Theme::Category category, qint64 count, QWidget* parent = nullptr);
    // A detail text in place of the count, and a tooltip.
    KindChip(Theme::Category category, const QString& detail, const QString& tip, QWidget* parent = nullptr);

    Theme::Category category() const { return m_category; }
    std::function<void()> onClick;
    bool on = false;
    bool quiet = false;
    bool hovering() const { return m_hovering; }
    // Recolours the label, count and dot for `on`.
    void refresh();

    QLabel* label() const { return m_label; }
    QLabel* countLabel() const { return m_count; }
    // A new count for the chip of a counted kind.
    void setCount(qint64 count);
    KindDot* dot() const { return m_dot; }
    // Loads the chips' fonts ahead, so that the first chips shown (with a
    // folder's first rows) do not wait for them.
    static void loadFonts();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void build(const QString& countText);

    Theme::Category m_category;
    KindDot* m_dot = nullptr;
    QLabel* m_label = nullptr;
    QLabel* m_count = nullptr;
    bool m_hovering = false;
};

// "+N": the kinds that did not fit in the chip row; a click offers them.
class OverflowChip : public QWidget {
    Q_OBJECT
public:
    explicit OverflowChip(int count, QWidget* parent = nullptr);
    std::function<void()> onClick;
    QLabel* label() const { return m_label; }
    bool hovering() const { return m_hovering; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label = nullptr;
    bool m_hovering = false;
};

namespace KindChips {
// How many chips of these widths (in order) fit in `available` points with
// `spacing` between them, admitted from the left and stopping at the first
// refusal: a chip that is not the last needs room for a 40-point overflow
// chip after it. At least 1.
int fit(const QList<int>& widths, int spacing, double available);
// A count as the chips show it, with the locale's digit grouping.
QString formattedCount(qint64 count);
} // namespace KindChips

} // namespace kestrove
