// The demo's caption panel and window frame: the caption follows its model,
// keeps its counter column and wraps long details; the demo window takes the
// middle of the screen, a little above centre.
#include "Demo/Demo.h"
#include "common/TestSupport.h"

#include <QLabel>
#include <QMainWindow>
#include <gtest/gtest.h>

using namespace kestrove;

TEST(DemoCaption, FollowsItsModelAndSitsOverTheWindowsLowerPart) {
    Demo::showCaption(nullptr);
    Demo::CaptionPanel* panel = Demo::panel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->size(), Demo::CaptionPanel::panelSize);
    EXPECT_EQ(panel->pos(), QPoint(0, 0));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->title()->text().isEmpty());

    Demo::caption().set(QStringLiteral("1 of 30"), QStringLiteral("Kestrove"), QString());
    EXPECT_EQ(panel->counter()->text(), QStringLiteral("1 of 30"));
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Kestrove"));
    EXPECT_TRUE(panel->detail()->isHidden());
    EXPECT_EQ(panel->counter()->width(), 64);
    const QString longer = QString(QStringLiteral("A detail that goes on and on. ")).repeated(6);
    Demo::caption().setDetail(longer);
    EXPECT_FALSE(panel->detail()->isHidden());
    EXPECT_TRUE(panel->detail()->wordWrap());
    EXPECT_EQ(panel->detail()->text(), longer);
    Demo::caption().set(QStringLiteral("30 of 30"), QStringLiteral("That's Kestrove"), QStringLiteral("Also"));
    kestrove::test::runFor(20);
    EXPECT_EQ(panel->counter()->width(), 64);

    QMainWindow window;
    window.setGeometry(100, 100, 1000, 700);
    window.show();
    Demo::placeCaption(&window);
    const QRect frame = window.frameGeometry();
    EXPECT_NEAR(panel->geometry().center().x(), frame.center().x(), 1);
    EXPECT_EQ(panel->geometry().bottom(), frame.bottom() - 26);
    panel->hide();
}

TEST(DemoCaption, TheDemoWindowTakesTheMiddleOfTheScreen) {
    EXPECT_EQ(Demo::frameFor(QRect(0, 0, 1000, 800)), QRect(60, 32, 880, 688));
    EXPECT_EQ(Demo::frameFor(QRect(0, 30, 1000, 800)), QRect(60, 62, 880, 688));
}

TEST(DemoCaption, PaceComesFromTheEnvironment) {
    ::setenv("KESTROVE_DEMO_PACE", "0.05", 1);
    EXPECT_DOUBLE_EQ(Demo::pace(), 0.05);
    for (const char* refused : {"0", "-1", "fast", "nan", "1e9"}) {
        ::setenv("KESTROVE_DEMO_PACE", refused, 1);
        EXPECT_DOUBLE_EQ(Demo::pace(), 1.0) << refused;
    }
    ::unsetenv("KESTROVE_DEMO_PACE");
    EXPECT_DOUBLE_EQ(Demo::pace(), 1.0);
}
