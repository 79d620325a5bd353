/*
 * Works out a button's scale, shadow and darkening from two numbers, hover and press, which run
 * from 0 to 1, and paints the button with them. Pointer and press events start an animation
 * towards 0 or 1; each step stores the number and asks for a repaint, which computes the look
 * anew. The shadow is a graphics effect outside the painting, so applyShadow() has to follow every
 * change of the hover number.
 */
#include "Start/LiftStyle.h"

#include "Design/DesktopDisplay.h"

#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace kestrove {

namespace LiftStyle {

Look look(bool pressed, bool hovering, bool reduceMotion) {
    return blend(hovering ? 1 : 0, pressed ? 1 : 0, reduceMotion);
}

Look blend(double hover, double press, bool reduceMotion) {
    Look result;
    if (!reduceMotion) {
        const double hovered = 1 + 0.015 * hover;
        // Press pulls the scale from its hovered value towards 0.98, so a full press ends at 0.98
        // with or without the pointer over the button. Hover 1 and press 0.5 give 1.015 + (0.98 -
        // 1.015) * 0.5 = 0.9975.
        result.scale = hovered + (0.98 - hovered) * press;
    }
    result.shadowOpacity = 0.14 * hover;
    result.brightness = -0.03 * press;
    return result;
}

namespace {
bool reduced = false;
}

bool reducesMotion() {
    return reduced || DesktopDisplay::shared().reduceMotion();
}

void setReducesMotion(bool reduce) {
    reduced = reduce;
}

} // namespace LiftStyle

namespace {

QVariantAnimation* makeAnimation(QObject* parent, int milliseconds) {
    auto* animation = new QVariantAnimation(parent);
    animation->setDuration(milliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    return animation;
}

void runTo(QVariantAnimation* animation, double from, double to) {
    // Callers pass the value shown now as the start, so a change of direction half-way goes on
    // from there without a jump. The full duration runs again even for a short way.
    animation->stop();
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->start();
}

} // namespace

LiftButton::LiftButton(QWidget* parent)
    : QAbstractButton(parent), m_hoverAnimation(makeAnimation(this, LiftStyle::hoverMilliseconds)),
      m_pressAnimation(makeAnimation(this, LiftStyle::pressMilliseconds)),
      m_shadow(new QGraphicsDropShadowEffect(this)) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    m_shadow->setColor(QColor(0, 0, 0, 0));
    m_shadow->setBlurRadius(LiftStyle::shadowRadius * 2);
    m_shadow->setOffset(0, LiftStyle::shadowOffsetY);
    m_shadow->setEnabled(false);
    setGraphicsEffect(m_shadow);
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_hover = value.toDouble();
        applyShadow();
        update();
    });
    connect(m_pressAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_press = value.toDouble();
        update();
    });
    // These signals come for the Space key as well as for the mouse, so a keyboard press sinks the
    // button too.
    connect(this, &QAbstractButton::pressed, this, [this] { runTo(m_pressAnimation, m_press, 1); });
    connect(this, &QAbstractButton::released, this, [this] { runTo(m_pressAnimation, m_press, 0); });
}

LiftStyle::Look LiftButton::currentLook() const {
    return LiftStyle::blend(m_hover, m_press, LiftStyle::reducesMotion());
}

LiftStyle::Look LiftButton::targetLook() const {
    return LiftStyle::look(isDown(), m_hovering, LiftStyle::reducesMotion());
}

void LiftButton::finishAnimations() {
    m_hoverAnimation->stop();
    m_pressAnimation->stop();
    // Set by hand from the states, because stop() leaves an animation where it is instead of
    // moving it to its end.
    m_hover = m_hovering ? 1 : 0;
    m_press = isDown() ? 1 : 0;
    applyShadow();
    update();
}

void LiftButton::setContentOpacity(double opacity) {
    if (m_opacity == opacity) return;
    m_opacity = opacity;
    update();
}

void LiftButton::setHovering(bool hovering) {
    if (m_hovering == hovering) return;
    m_hovering = hovering;
    runTo(m_hoverAnimation, m_hover, hovering ? 1 : 0);
}

void LiftButton::applyShadow() {
    const double opacity = currentLook().shadowOpacity;
    // Full hover gives an alpha of qRound(0.14 * 255) = 36. At zero the effect is switched off, so
    // a button at rest is drawn without it.
    m_shadow->setColor(QColor(0, 0, 0, qRound(opacity * 255)));
    m_shadow->setEnabled(opacity > 0);
}

void LiftButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void LiftButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

void LiftButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

bool LiftButton::hitButton(const QPoint& pos) const {
    // The half pixel tests the pixel's centre rather than its corner. Clicks outside the outline,
    // such as in a rounded-off corner, miss the button.
    return shape(QRectF(rect())).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void LiftButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const LiftStyle::Look look = currentLook();
    const QRectF bounds(rect());
    if (look.scale != 1) {
        const QPointF centre = bounds.center();
        // Moving the origin to the centre and back keeps the centre in place while the label grows
        // or shrinks around it.
        painter.translate(centre);
        painter.scale(look.scale, look.scale);
        painter.translate(-centre);
    }
    painter.setOpacity(m_opacity);
    paintLabel(painter, bounds);
    if (look.brightness < 0) {
        painter.setPen(Qt::NoPen);
        // A full press lays black with an alpha of qRound(0.03 * 255) = 8 over the label, weakened
        // further by the content opacity that is still set.
        painter.setBrush(QColor(0, 0, 0, qRound(-look.brightness * 255)));
        painter.drawPath(shape(bounds));
    }
    if (hasFocus()) {
        // Full opacity keeps the focus visible on a dimmed button. The outline is moved in by 1 so
        // that the outer half of the 2 wide pen stays within the bounds.
        painter.setOpacity(1);
        painter.setBrush(Qt::NoBrush);
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.7f);
        painter.setPen(QPen(ring, 2));
        painter.drawPath(shape(bounds.adjusted(1, 1, -1, -1)));
    }
}

} // namespace kestrove
