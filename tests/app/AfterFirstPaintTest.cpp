#include "App/AfterFirstPaint.h"

#include <QList>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// A window that counts how often it was drawn.
class AfterFirstPaintCountedWindow : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

} // namespace

TEST(AfterFirstPaint, WorkWaitsUntilAShownWindowIsDrawn) {
    AfterFirstPaint gate(60000);
    QList<int> paintsSeen;
    gate.run([&] { paintsSeen.append(-1); });
    AfterFirstPaintCountedWindow window;
    gate.run([&] { paintsSeen.append(window.paints); });
    EXPECT_TRUE(paintsSeen.isEmpty());
    EXPECT_FALSE(gate.passed());

    window.resize(240, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return paintsSeen.size() == 2; }, 5000));
    // In the order given, and only once the window had been drawn.
    EXPECT_EQ(paintsSeen.first(), -1);
    EXPECT_GE(paintsSeen.last(), 1);
    EXPECT_TRUE(gate.passed());

    // Later work runs on the next turn of the event loop, not inside run().
    gate.run([&] { paintsSeen.append(-2); });
    EXPECT_EQ(paintsSeen.size(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return paintsSeen.size() == 3; }, 5000));
    // Drawn again, and the turn after that drawing passed: no work comes back.
    const int painted = window.paints;
    window.update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.paints > painted; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(paintsSeen.size(), 3); // each work ran once
}

TEST(AfterFirstPaint, WorkRunsAnywayWhenNoWindowIsDrawnInTime) {
    AfterFirstPaint gate(80);
    bool ran = false;
    gate.run([&] { ran = true; });
    EXPECT_FALSE(ran);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 5000));
    EXPECT_TRUE(gate.passed());
}

TEST(AfterFirstPaint, EachWorkHasATurnOfItsOwn) {
    // What a work posts is handled before the next work starts: the window
    // answers its events between two works instead of after all of them.
    AfterFirstPaint gate(10);
    QStringList ran;
    gate.run([&] {
        ran.append(QStringLiteral("first"));
        QTimer::singleShot(0, [&] { ran.append(QStringLiteral("posted by the first")); });
    });
    gate.run([&] { ran.append(QStringLiteral("second")); });
    gate.run([&] { ran.append(QStringLiteral("third")); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 4; }, 5000));
    EXPECT_EQ(ran, (QStringList{"first", "posted by the first", "second", "third"}));
}
