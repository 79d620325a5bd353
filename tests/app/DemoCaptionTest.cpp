// The demo's caption panel and window frame: the caption follows its model,
// keeps its counter column and wraps long details; the demo window takes the
// middle of the screen, a little above centre. A demo whose folder can't be
// made says why and plays nothing.
#include "AlertAnswers.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Demo/Demo.h"
#include "Design/Modal.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QScopeGuard>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

using namespace kestrove;

// Checks the demo through its static functions, which share one caption panel and its model. The
// caption tests change the model and read the panel's labels and geometry, then check the window
// frame for given screens and the pace taken from the environment. The last test runs the demo
// with an unusable temporary folder and collects its alert. The panel and the environment outlast
// a test, so the tests hide the one and reset the other.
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
    // Lets pending layout work run before the width is read: the longer "30 of 30" must not widen
    // the column.
    kestrove::test::runFor(20);
    EXPECT_EQ(panel->counter()->width(), 64);

    QMainWindow window;
    window.setGeometry(100, 100, 1000, 700);
    window.show();
    Demo::placeCaption(&window);
    const QRect frame = window.frameGeometry();
    EXPECT_NEAR(panel->geometry().center().x(), frame.center().x(), 1);
    // Without decorations the frame's bottom is 100 + 700 - 1 = 799, which puts the panel's at
    // 773.
    EXPECT_EQ(panel->geometry().bottom(), frame.bottom() - 26);
    panel->hide();
}

TEST(DemoCaption, TheDemoWindowTakesTheMiddleOfTheScreen) {
    // Of the 112 spare pixels in height, 32 go above and 80 below; the 120 in width are split
    // evenly.
    EXPECT_EQ(Demo::frameFor(QRect(0, 0, 1000, 800)), QRect(60, 32, 880, 688));
    EXPECT_EQ(Demo::frameFor(QRect(0, 30, 1000, 800)), QRect(60, 62, 880, 688));
}

TEST(DemoCaption, PaceComesFromTheEnvironment) {
    ::setenv("KESTROVE_DEMO_PACE", "0.05", 1);
    EXPECT_DOUBLE_EQ(Demo::pace(), 0.05);
    // Being numeric isn't enough, as "nan" and "1e9" parse too: zero, negative, non-finite and
    // huge values fall back to 1.
    for (const char* refused : {"0", "-1", "fast", "nan", "1e9"}) {
        ::setenv("KESTROVE_DEMO_PACE", refused, 1);
        EXPECT_DOUBLE_EQ(Demo::pace(), 1.0) << refused;
    }
    ::unsetenv("KESTROVE_DEMO_PACE");
    EXPECT_DOUBLE_EQ(Demo::pace(), 1.0);
}

TEST(Demo, AFolderThatCantBeMadeIsToldAndNothingPlays) {
    kestrove::test::TempDir dir;
    QList<std::pair<QString, QString>> alerts;
    kestrove::test::answerAlerts([&alerts](PaneAlert& alert) {
        alerts.append({alert.messageText, alert.informativeText});
        return PaneAlert::firstButton;
    });
    const QByteArray oldTemp = qgetenv("TMPDIR");
    // Runs on a failed assertion's early return too, and before the alerts list that the handler
    // refers to is destroyed. An empty old value counts as unset.
    const auto restore = qScopeGuard([&] {
        kestrove::test::answerAlerts({});
        if (oldTemp.isEmpty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", oldTemp.constData(), 1);
    });
    // The temporary folder the demo's folder goes in is a file.
    ::setenv("TMPDIR", dir.writeFile("tmp", "a file").constData(), 1);
    // Read after TMPDIR changes, since tempPath() follows it.
    const QByteArray root = QFile::encodeName(QDir::tempPath()) + "/Kestrove Demo";

    std::optional<bool> played;
    // The outcome is a parameter, not a capture: the reference still reaches played once the
    // temporary lambda is gone, while captures would go with it.
    [](std::optional<bool>& outcome) -> Demo::Task { outcome = co_await Demo::run(); }(played).start();
    ASSERT_TRUE(kestrove::test::waitFor([&] { return played.has_value(); }, 10000));
    EXPECT_FALSE(*played);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first().first, QStringLiteral("The demo's folder couldn't be made."));
    EXPECT_EQ(alerts.first().second, QStringLiteral("\u201C") + QString::fromUtf8(root) +
                                         QStringLiteral("/Downloads\u201D couldn't be made: ") +
                                         QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    EXPECT_TRUE(BrowserWindowController::all().isEmpty());
    EXPECT_FALSE(Demo::panel() && Demo::panel()->isVisible());
}
