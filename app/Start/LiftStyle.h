#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPainterPath>

class QGraphicsDropShadowEffect;
class QVariantAnimation;

namespace kestrove {

// The hover-and-press look of the start page's cards and chips: a card rises
// a little and casts a shadow while the pointer is over it, and sinks and
// darkens a little while it is pressed. Reduce motion removes only the scaling.
namespace LiftStyle {

struct Look {
    double scale = 1;
    double shadowOpacity = 0; // black, radius 12, offset 0 across and 5 down
    double brightness = 0;    // -0.03 while pressed
    bool operator==(const Look&) const = default;
};

inline constexpr double shadowRadius = 12;
inline constexpr double shadowOffsetY = 5;
inline constexpr int hoverMilliseconds = 150;
inline constexpr int pressMilliseconds = 100;

// The look of a button in these states.
Look look(bool pressed, bool hovering, bool reduceMotion);
// The look part-way through the animations: `hover` and `press` run from 0
// (off) to 1 (on).
Look blend(double hover, double press, bool reduceMotion);

// Whether less motion is asked for: by the desktop (its animations setting)
// or by a test.
bool reducesMotion();
void setReducesMotion(bool reduce);

} // namespace LiftStyle

// A button drawn entirely by its subclass (`paintLabel`) in the lift style.
// The label is painted scaled about the centre; the shadow and the
// darkening follow the hover and press states with short ease-out animations.
class LiftButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LiftButton(QWidget* parent = nullptr);

    bool isHovering() const { return m_hovering; }
    // The look the button shows now (mid-animation values included), and the
    // one it is heading for.
    LiftStyle::Look currentLook() const;
    LiftStyle::Look targetLook() const;
    // Ends running animations at their end values (tests, screenshots).
    void finishAnimations();
    // Drawn at this opacity (0.55 for a tool that cannot run now).
    void setContentOpacity(double opacity);
    double contentOpacity() const { return m_opacity; }

protected:
    // The card's outline in widget coordinates: the shape that takes the
    // clicks and that the darkening covers.
    virtual QPainterPath shape(const QRectF& rect) const = 0;
    virtual void paintLabel(QPainter& painter, const QRectF& rect) = 0;

    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Return and Enter click the focused card as Space does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setHovering(bool hovering);
    void applyShadow();

    bool m_hovering = false;
    double m_hover = 0;
    double m_press = 0;
    double m_opacity = 1;
    QVariantAnimation* m_hoverAnimation;
    QVariantAnimation* m_pressAnimation;
    QGraphicsDropShadowEffect* m_shadow;
};

} // namespace kestrove
