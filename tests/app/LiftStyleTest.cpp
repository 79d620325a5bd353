/*
 * Checks how a button's scale, shadow and brightness follow hover, press and the reduce-motion
 * setting, first on the plain look functions and then on a real widget fed with synthetic events.
 * The widget keeps two looks: the target changes as soon as an event arrives, and the current one
 * is animated toward it. A test therefore waits or calls finishAnimations before it compares the
 * current look. Reduce motion is set statically, not per card, so a guard switches it off again
 * when its test ends.
 */
#include "Start/LiftStyle.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// The rounded shape decides where a click counts. The label is a plain fill because no test looks
// at the pixels.
class Card : public LiftButton {
public:
    using LiftButton::LiftButton;

protected:
    QPainterPath shape(const QRectF& rect) const override {
        QPainterPath path;
        path.addRoundedRect(rect, 12, 12);
        return path;
    }
    void paintLabel(QPainter& painter, const QRectF& rect) override { painter.fillRect(rect, Qt::white); }
};

// Turns the setting on for one scope. The destructor writes false rather than the earlier value,
// so nested guards would not work: the inner one would end the outer one's effect.
struct ReduceMotion {
    explicit ReduceMotion(bool on) {
        LiftStyle::setReducesMotion(on);
    }
    ~ReduceMotion() { LiftStyle::setReducesMotion(false); }
};

// sendEvent delivers before it returns, so the hover state can be checked on the next line without
// a real pointer.
void enter(QWidget& widget) {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(&widget, &event);
}

void leave(QWidget& widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &event);
}

} // namespace

TEST(LiftStyle, LooksByState) {
    using Look = LiftStyle::Look;
    struct Case {
        bool pressed, hovering, reduceMotion;
        Look look;
    };
    // A press beats hovering for the scale (0.98, not 1.015), while the shadow follows hovering
    // alone and the brightness the press alone. Reduced motion changes only the scale, which is
    // then 1.
    const QList<Case> cases = {
        {false, false, false, {1, 0, 0}},         {false, true, false, {1.015, 0.14, 0}},
        {true, true, false, {0.98, 0.14, -0.03}}, {true, false, false, {0.98, 0, -0.03}},
        {false, true, true, {1, 0.14, 0}},        {true, true, true, {1, 0.14, -0.03}},
        {false, false, true, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        const Look look = LiftStyle::look(c.pressed, c.hovering, c.reduceMotion);
        EXPECT_DOUBLE_EQ(look.scale, c.look.scale) << c.pressed << c.hovering << c.reduceMotion;
        EXPECT_DOUBLE_EQ(look.shadowOpacity, c.look.shadowOpacity)
            << c.pressed << c.hovering << c.reduceMotion;
        EXPECT_DOUBLE_EQ(look.brightness, c.look.brightness) << c.pressed << c.hovering << c.reduceMotion;
    }
    // Half-way through the hover animation the card is half-way up.
    EXPECT_DOUBLE_EQ(LiftStyle::blend(0.5, 0, false).scale, 1.0075);
}

TEST(LiftStyle, AButtonFollowsThePointerAndThePress) {
    Card card;
    card.resize(200, 80);
    card.show();
    EXPECT_FALSE(card.isHovering());
    EXPECT_EQ(card.currentLook(), LiftStyle::look(false, false, false));

    enter(card);
    EXPECT_TRUE(card.isHovering());
    EXPECT_EQ(card.targetLook(), LiftStyle::look(false, true, false));
    // The animation gets there by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return card.currentLook() == card.targetLook(); }, 5000));

    QTest::mousePress(&card, Qt::LeftButton, {}, QPoint(100, 40));
    EXPECT_EQ(card.targetLook(), LiftStyle::look(true, true, false));
    // Ends the animation at once, so the comparison below does not depend on timing.
    card.finishAnimations();
    EXPECT_EQ(card.currentLook(), LiftStyle::look(true, true, false));
    QTest::mouseRelease(&card, Qt::LeftButton, {}, QPoint(100, 40));
    // The release ends the press and the leave ends the hover; the resting look needs both.
    leave(card);
    card.finishAnimations();
    EXPECT_FALSE(card.isHovering());
    EXPECT_EQ(card.currentLook(), LiftStyle::look(false, false, false));
}

TEST(LiftStyle, ReduceMotionKeepsTheShadowAndTheDarkeningButNotTheScale) {
    ReduceMotion reduce(true);
    Card card;
    card.resize(200, 80);
    card.show();
    enter(card);
    QTest::mousePress(&card, Qt::LeftButton, {}, QPoint(100, 40));
    card.finishAnimations();
    const LiftStyle::Look look = card.currentLook();
    EXPECT_DOUBLE_EQ(look.scale, 1);
    EXPECT_DOUBLE_EQ(look.shadowOpacity, 0.14);
    EXPECT_DOUBLE_EQ(look.brightness, -0.03);
    QTest::mouseRelease(&card, Qt::LeftButton, {}, QPoint(100, 40));
}

TEST(LiftStyle, ClicksCountOnlyInsideTheRoundedShapeAndKeysClick) {
    Card card;
    card.resize(200, 80);
    card.show();
    int clicks = 0;
    QObject::connect(&card, &QAbstractButton::clicked, [&] { ++clicks; });
    // The corner's arc has its centre at (12, 12) and a radius of 12. The point (1, 1) lies about
    // 15.6 from that centre, so it is inside the widget's rectangle but outside the shape.
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(1, 1)); // the cut-off corner
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(100, 40));
    EXPECT_EQ(clicks, 1);
    // Each key adds one click to the one from the mouse: 1 + 2 = 3.
    QTest::keyClick(&card, Qt::Key_Return);
    QTest::keyClick(&card, Qt::Key_Space);
    EXPECT_EQ(clicks, 3);
}
