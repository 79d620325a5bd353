#pragma once

#include "Design/Theme.h"

#include <QWidget>

namespace kestrove {

// A rectangle filled with one colour, optionally rounded.
class ColorView : public QWidget {
    Q_OBJECT
public:
    explicit ColorView(QWidget* parent = nullptr);

    Theme::DynamicColor color() const { return m_color; }
    void setColor(const Theme::DynamicColor& color);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Theme::DynamicColor m_color; // clear
    double m_cornerRadius = 0;
};

// A rounded bar showing a fraction on a chip-coloured track.
class MeterView : public QWidget {
    Q_OBJECT
public:
    explicit MeterView(QWidget* parent = nullptr);

    double fraction() const { return m_fraction; }
    void setFraction(double fraction);
    Theme::DynamicColor tint() const { return m_tint; }
    void setTint(const Theme::DynamicColor& tint);

    // The width of the filled part: none for a negative or undefined
    // fraction, the whole bar from 1 up, and never less than a round dot
    // (the bar's height) for a positive one.
    static double filledWidth(double fraction, double width, double height);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction = 0;
    Theme::DynamicColor m_tint = Theme::Role::accent;
};

} // namespace kestrove
