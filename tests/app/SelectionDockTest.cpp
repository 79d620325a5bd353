/*
 * Exercises the bar that appears over a pane while items are selected. Plain width sums are
 * checked first, without a widget. The fixture then installs a dock in a shown pane and feeds it
 * counts through update, reading back geometry, painted pixels, button visibility and sent
 * commands. Animation is off there, so results can be read straight after update; the one test
 * about fading turns it on again. The last test reads the tips from the action list for several
 * keyboard profiles.
 */
#include "Design/SelectionDock.h"
#include "Support/KeyboardProfile.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QTest>
#include <QtCore/QVariantAnimation>

#include <gtest/gtest.h>

using namespace kestrove;

namespace {

TEST(SelectionDockFit, ButtonsAndDetailFollowThePaneWidth) {
    struct Case {
        double width;
        int buttons;
        bool detail;
    };
    // The detail is the first thing to go: at 520 the nine buttons still fit but the detail does
    // not. Below that buttons drop out, down to a floor of two, which holds even at 100.
    const Case cases[] = {
        {600, 9, true}, {520, 9, false}, {400, 5, false}, {250, 2, false}, {100, 2, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SelectionDock::visibleButtons(9, c.width), c.buttons) << c.width;
        EXPECT_EQ(SelectionDock::detailFits(9, c.width), c.detail) << c.width;
    }
    // The floor of two doesn't invent buttons: one action gives one.
    EXPECT_EQ(SelectionDock::visibleButtons(1, 100), 1);
}

class SelectionDockTest : public ::testing::Test {
protected:
    // With motion reduced, update shows or hides the dock at once, so the tests need no waiting.
    // The setting is static and outlives the dock, hence TearDown takes it back.
    void SetUp() override {
        SelectionDock::setReduceMotion(true);
        pane.resize(600, 400);
        pane.show();
        dock = new SelectionDock(SelectionDock::folderPaneActions());
        dock->install(&pane);
    }
    void TearDown() override { SelectionDock::setReduceMotion(std::nullopt); }
    // isHidden tells whether the button itself was hidden, whatever its parents' state, so the
    // list is right even while the dock is not on screen.
    QList<bool> visibility() const {
        QList<bool> result;
        for (DockButton* button : dock->buttons())
            result.append(!button->isHidden());
        return result;
    }
    QWidget pane;
    SelectionDock* dock = nullptr;
};

TEST_F(SelectionDockTest, ShowsWhileSomethingIsSelected) {
    EXPECT_TRUE(dock->isHidden());
    dock->update(1, QStringLiteral("12 KB"));
    EXPECT_FALSE(dock->isHidden());
    EXPECT_TRUE(dock->shown());
    EXPECT_EQ(dock->label()->text(), QStringLiteral("1 selected"));
    // QRect's bottom is the last row inside, so one is added to get the edge: 384 in a pane 400
    // high.
    EXPECT_FALSE(dock->detail()->isHidden());
    // 16 points above the pane's bottom, centred, no wider than the pane less 24.
    EXPECT_EQ(dock->geometry().bottom() + 1, 400 - 16);
    EXPECT_LE(dock->width(), 600 - 24);
    EXPECT_NEAR(dock->geometry().center().x(), 300, 1);

    dock->update(1234, {});
    EXPECT_EQ(dock->label()->text(), QLocale().toString(1234) + QStringLiteral(" selected"));
    EXPECT_TRUE(dock->detail()->isHidden());

    dock->update(0, {});
    EXPECT_TRUE(dock->isHidden());
    EXPECT_FALSE(dock->shown());
}

TEST_F(SelectionDockTest, ShadowIsMadeOncePerSizeAndFallsBelowTheDock) {
    pane.setAutoFillBackground(true);
    QPalette palette = pane.palette();
    palette.setColor(QPalette::Window, Qt::white);
    pane.setPalette(palette);
    dock->update(1, QStringLiteral("12 KB"));
    QCoreApplication::processEvents();
    QImage first;
    // Painting three times must reuse the one shadow picture, since drawing it anew for each paint
    // would raise the count.
    for (int i = 0; i < 3; ++i)
        first = pane.grab().toImage();
    EXPECT_EQ(dock->shadowPictures(), 1);
    // Just below the dock's middle the shadow darkens the pane; far to the side nothing does.
    const QRect at = dock->geometry();
    const QPoint below(at.center().x(), at.bottom() + 6);
    EXPECT_LT(qGray(first.pixel(below)), 250);
    EXPECT_EQ(first.pixel(5, at.center().y()), QColor(Qt::white).rgb());
    // The glass itself is dark.
    EXPECT_LT(qGray(first.pixel(at.left() + 8, at.center().y())), 80);

    // A pane of another width fits the dock to it: a new shadow of the new size.
    pane.resize(500, 400);
    QCoreApplication::processEvents();
    const QImage resized = pane.grab().toImage();
    EXPECT_EQ(dock->shadowPictures(), 2);
    EXPECT_LT(qGray(resized.pixel(dock->geometry().center().x(), dock->geometry().bottom() + 6)), 250);
}

// Narrowing also takes the detail away, and widening brings both back. The clear button is not
// part of buttons(), so it isn't in the counts here and is checked by itself.
TEST_F(SelectionDockTest, NarrowingHidesButtonsFromTheEndButNeverBelowTwo) {
    dock->update(3, QStringLiteral("3 MB"));
    EXPECT_EQ(visibility().count(true), 9);
    pane.resize(400, 400);
    EXPECT_EQ(visibility(), (QList<bool>{true, true, true, true, true, false, false, false, false}));
    EXPECT_TRUE(dock->detail()->isHidden());
    pane.resize(250, 400);
    EXPECT_EQ(visibility().count(true), 2);
    EXPECT_FALSE(dock->clearButton()->isHidden());
    pane.resize(600, 400);
    EXPECT_EQ(visibility().count(true), 9);
    EXPECT_FALSE(dock->detail()->isHidden());
}

// The count shows whole at every width: where the pane is too narrow for
// "3 selected" beside the two buttons it always keeps (a pane beside the
// inspector of an 800-wide window is about 230), it shows "3".
TEST_F(SelectionDockTest, TheCountIsNeverCut) {
    dock->update(3, {});
    // The last 600 checks that the full text returns after the short one. For 280 and 230 the
    // wording is left open; there the label need only be as wide as its text asks. The accessible
    // name stays in full at each width.
    for (const int width : {600, 400, 280, 230, 200, 600}) {
        SCOPED_TRACE(width);
        pane.resize(width, 400);
        QCoreApplication::processEvents();
        QLabel* count = dock->label();
        EXPECT_GE(count->width(), count->sizeHint().width()) << count->text().toStdString();
        EXPECT_LE(dock->geometry().right(), width - 1);
        EXPECT_GE(dock->x(), 0);
        EXPECT_EQ(visibility().count(true), SelectionDock::visibleButtons(9, width));
        EXPECT_EQ(count->accessibleName(), QStringLiteral("3 selected"));
        if (width >= 400) {
            EXPECT_EQ(count->text(), QStringLiteral("3 selected"));
        }
        if (width <= 200) {
            EXPECT_EQ(count->text(), QStringLiteral("3"));
        }
    }
}

TEST_F(SelectionDockTest, ButtonsSendTheirCommands) {
    QStringList sent;
    dock->onCommand = [&](const QString& command) { sent.append(command); };
    dock->update(2, {});
    QTest::mouseClick(dock->button(QStringLiteral("moveToTrash:")), Qt::LeftButton);
    QTest::mouseClick(dock->clearButton(), Qt::LeftButton);
    EXPECT_EQ(sent, (QStringList{"moveToTrash:", "clearSelection:"}));
    // Only the first 13 characters, the length of "Move to Trash", are compared, because the key
    // that follows depends on the keyboard profile.
    EXPECT_EQ(dock->button(QStringLiteral("moveToTrash:"))->toolTip().left(13),
              QStringLiteral("Move to Trash"));

    dock->setActions({{QStringLiteral("eye"), QStringLiteral("Look"), QStringLiteral("quickLook:")}});
    EXPECT_EQ(dock->buttons().size(), 1);
    EXPECT_EQ(dock->button(QStringLiteral("moveToTrash:")), nullptr);
}

TEST_F(SelectionDockTest, ASelectionDuringTheHideAnimationKeepsTheDock) {
    SelectionDock::setReduceMotion(false);
    auto* animation = dock->findChild<QVariantAnimation*>();
    ASSERT_NE(animation, nullptr);
    const auto animating = [animation] { return animation->state() == QAbstractAnimation::Running; };
    dock->update(2, {});
    // Waits out the show animation, so that the next running state can only be the hide.
    ASSERT_TRUE(test::waitFor([&] { return !animating() && dock->shown(); }));
    dock->update(0, {});
    EXPECT_TRUE(animating());
    EXPECT_FALSE(dock->isHidden()); // still fading out
    // Part of the way out, a selection again.
    ASSERT_TRUE(test::waitFor([&] { return animation->currentTime() > 0; }));
    dock->update(1, {});
    ASSERT_TRUE(test::waitFor([&] { return !animating(); }));
    EXPECT_FALSE(dock->isHidden());
    EXPECT_TRUE(dock->shown());

    dock->update(0, {});
    EXPECT_TRUE(test::waitFor([&] { return dock->isHidden(); }));
}

} // namespace

// The buttons' tips name the key the chosen keyboard profile gives each
// command, and no key that the profile hands to another command.
TEST(SelectionDockTips, NameTheKeysOfTheCurrentProfile) {
    struct Case {
        KeyboardProfile profile;
        const char* command;
        QString tip;
    } cases[] = {
        {KeyboardProfile::desktop, "moveToTrash:", QStringLiteral("Move to Trash (Del)")},
        {KeyboardProfile::desktop, "copyToOtherPane:", QStringLiteral("Copy to Other Pane")}, // F5 reloads
        {KeyboardProfile::desktop, "renameSelection:", QStringLiteral("Rename (F2)")},
        {KeyboardProfile::desktop, "addToStack:", QStringLiteral("Add to Stack")}, // a desktop key
        {KeyboardProfile::desktop, "openSelection:", QStringLiteral("Open (Ctrl+O)")},
        {KeyboardProfile::finder, "moveToTrash:", QStringLiteral("Move to Trash (Ctrl+Backspace)")},
        {KeyboardProfile::finder, "copyToOtherPane:", QStringLiteral("Copy to Other Pane (F5)")},
        {KeyboardProfile::commander, "moveToTrash:", QStringLiteral("Move to Trash (F8)")},
    };
    // The profile is shared by the whole program, so it is put back at the end. The actions are
    // fetched again after each change, as their tips are made for the profile in force. A command
    // not found leaves the tip empty and fails the comparison.
    const KeyboardProfile before = KeyboardProfiles::current();
    for (const Case& c : cases) {
        KeyboardProfiles::setCurrent(c.profile);
        QString tip;
        for (const SelectionDock::Action& action : SelectionDock::folderPaneActions())
            if (action.command == QLatin1String(c.command)) tip = action.tip;
        EXPECT_EQ(tip, c.tip) << toString(c.profile).toStdString() << ' ' << c.command;
    }
    KeyboardProfiles::setCurrent(before);
}
