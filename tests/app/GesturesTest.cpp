/*
 * Checks back and forward navigation by mouse buttons and touchpad swipes, first as plain
 * decisions and then with events sent to a real browser window. The table tests call decide,
 * startsSwipe and SwipeTracker directly, which between them settle what an event means, whether a
 * scroll may become a swipe and whether the finished swipe navigates. The window tests send Qt
 * events to a widget inside a pane that keeps its own history counts, then look at which commands
 * the pane performed and which mouse events got through to the widget.
 */
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/NavigationGestures.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QDockWidget>
#include <QLayout>
#include <QMainWindow>
#include <QMouseEvent>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::NavigationGestures;

namespace {

// Navigation happens on the release; the press is merely swallowed, so the view below never sees
// half a click. For swipes the sign decides: above 0 is back, below 0 is forward, 0 is nothing.
TEST(Gestures, DecidesWhatEachEventMeans) {
    struct Case {
        EventType type;
        Qt::MouseButton button;
        double swipe;
        Decision expected;
    };
    // The last row gives an unrelated event both a back button and a swipe value, to show that the
    // type is judged before either of them.
    const Case cases[] = {
        {EventType::buttonPress, Qt::BackButton, 0, Decision::swallowWithPane},
        {EventType::buttonPress, Qt::ForwardButton, 0, Decision::swallowWithPane},
        {EventType::buttonPress, Qt::MiddleButton, 0, Decision::pass},
        {EventType::buttonPress, Qt::LeftButton, 0, Decision::pass},
        {EventType::buttonRelease, Qt::BackButton, 0, Decision::back},
        {EventType::buttonRelease, Qt::ForwardButton, 0, Decision::forward},
        {EventType::buttonRelease, Qt::MiddleButton, 0, Decision::pass},
        {EventType::swipe, Qt::NoButton, 1, Decision::back},
        {EventType::swipe, Qt::NoButton, -1, Decision::forward},
        {EventType::swipe, Qt::NoButton, 0, Decision::pass},
        {EventType::wheel, Qt::NoButton, 0, Decision::trackScroll},
        {EventType::other, Qt::BackButton, 1, Decision::pass},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decide(c.type, c.button, c.swipe), c.expected) << int(c.type) << " " << int(c.button);
}

TEST(Gestures, OnlyASidewaysTouchpadScrollOverAPaneWithHistoryStartsASwipe) {
    // Meets all the conditions, with 30 sideways against 10 vertical. The rows below change one
    // field at a time, so a failing row names the condition that broke.
    const ScrollStart good{true, 30, 10, true, false, true};
    struct Case {
        const char* what;
        ScrollStart start;
        bool expected;
    };
    auto with = [&](auto change) {
        ScrollStart s = good;
        change(s);
        return s;
    };
    // The sideways part must be more than 1.5 times the vertical: 30 against 20 is exactly 1.5 and
    // is refused. Direction doesn't matter, so -30 passes like 30.
    const Case cases[] = {
        {"sideways over a pane", good, true},
        {"towards forward", with([](ScrollStart& s) { s.deltaX = -30; }), true},
        {"a mouse wheel", with([](ScrollStart& s) { s.precise = false; }), false},
        {"exactly 1.5 times the vertical", with([](ScrollStart& s) { s.deltaY = 20; }), false},
        {"mostly vertical", with([](ScrollStart& s) { s.deltaY = 40; }), false},
        {"no pane", with([](ScrollStart& s) { s.paneFound = false; }), false},
        {"the view scrolls sideways itself", with([](ScrollStart& s) { s.scrollsSideways = true; }), false},
        {"no history that way", with([](ScrollStart& s) { s.hasHistory = false; }), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startsSwipe(c.start), c.expected) << c.what;
}

TEST(Gestures, ASwipeNavigatesOnlyWhenLetGoBeyondAThird) {
    struct Case {
        double first;
        QList<double> moves;
        std::optional<Direction> expected;
    };
    // Amounts are the summed moves divided by the width of 300. The first move fixes the
    // direction, and the sum can't cross 0 to the other side: -40 + 400 stops at 0, and 100 more
    // still leaves it there.
    const Case cases[] = {
        {40, {40, 40}, Direction::back},  // 0.4 of 300
        {40, {50}, std::nullopt},         // exactly 0.3
        {-40, {-60}, Direction::forward}, // -0.333
        {40, {100, -140}, std::nullopt},  // brought back to the start
        {40, {-200}, std::nullopt},       // past the start: limited to 0
        {-40, {400, 100}, std::nullopt},  // limited to 0 the other way
        {10, {900}, Direction::back},     // limited to 1
    };
    for (const Case& c : cases) {
        SwipeTracker tracker(c.first, 300);
        for (double move : c.moves)
            tracker.move(move);
        // Holds even for 10 + 900 = 910, about three times the width, which is limited to 1.
        EXPECT_LE(std::abs(tracker.amount()), 1.0);
        EXPECT_EQ(tracker.release(), c.expected) << c.first;
    }
}

// A pane with a history of its own.
class HistoryPane : public FolderViewController {
public:
    using FolderViewController::FolderViewController;
    // Claims the two history commands for this pane and leaves the rest to the base class, as do
    // the two methods below.
    bool respondsTo(const QString& command) const override {
        return command == u"goBack:" || command == u"goForward:" || FolderViewController::respondsTo(command);
    }
    // A command is available while its count is above 0. This is how a test says whether there is
    // history in a direction.
    bool validate(const QString& command, QAction* item) override {
        if (command == u"goBack:") return back > 0;
        if (command == u"goForward:") return forward > 0;
        return FolderViewController::validate(command, item);
    }
    // Moves one step from one count to the other, so going back once makes going forward possible.
    // The counts aren't checked here; validate is what refuses a move without history.
    void perform(const QString& command) override {
        if (command == u"goBack:")
            --back, ++forward, performed.append(command);
        else if (command == u"goForward:")
            --forward, ++back, performed.append(command);
        else
            FolderViewController::perform(command);
    }
    // Tests set the counts directly; no folder is visited.
    int back = 0;
    int forward = 0;
    QStringList performed;
};

// Counts the presses and releases that reach it.
class Target : public QWidget {
public:
    // A full click that gets through adds 2, one for the press and one for the release.
    int mouseEvents = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++mouseEvents; }
    void mouseReleaseEvent(QMouseEvent*) override { ++mouseEvents; }
};

// Builds a window with two panes: its own, and a HistoryPane docked at the right with a small
// Target in its corner. Events sent to the target should act on the docked pane.
class GesturesInWindow : public ::testing::Test {
protected:
    void SetUp() override {
        install();
        install(); // a second call changes nothing
        controller = BrowserWindowController::open(dir.url({}, true));
        auto* dock = new QDockWidget(controller->window());
        side = new HistoryPane(dir.url({}, true), dock);
        target = new Target;
        target->setParent(side);
        // Covers the point (10, 10), where the helpers below place their events.
        target->setGeometry(0, 0, 50, 50);
        dock->setWidget(side);
        controller->window()->addDockWidget(Qt::RightDockWidgetArea, dock);
        controller->window()->resize(1000, 600);
        // Applies the layout now, because the tests turn widget positions into screen points and
        // read the pane's width.
        controller->window()->layout()->activate();
        QApplication::processEvents();
    }
    void TearDown() override {
        controller->window()->close();
        // Qt holds deleteLater requests until an event loop handles them. Sending them here
        // finishes the clean-up before the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Sends a press and a release through QApplication, so filters installed on the application
    // see them before the widget does. The release reports no button as still held, as a real one
    // would.
    void button(QWidget* widget, Qt::MouseButton which) {
        const QPointF local(10, 10);
        const QPointF global = widget->mapToGlobal(local);
        QMouseEvent press(QEvent::MouseButtonPress, local, global, which, which, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, which, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    }
    // Gives the same delta as pixels and as angle. A gesture is a ScrollBegin, some ScrollUpdates
    // and a ScrollEnd, in that order.
    void scroll(QWidget* widget, QPoint delta, Qt::ScrollPhase phase) {
        const QPointF local(10, 10);
        QWheelEvent event(local, widget->mapToGlobal(local), delta, delta, Qt::NoButton, Qt::NoModifier,
                          phase, false);
        QApplication::sendEvent(widget, &event);
    }

    test::TempDir dir;
    BrowserWindowController* controller = nullptr;
    // Owned by Qt's parent chain: the window holds the dock, the dock this pane, and the pane the
    // target. None of them is deleted by hand.
    HistoryPane* side = nullptr;
    Target* target = nullptr;
};

TEST_F(GesturesInWindow, FindsThePaneUnderThePointerElseTheActivePane) {
    QWidget* window = controller->window();
    EXPECT_EQ(pane(window, side->mapToGlobal(side->rect().center())), side);
    FolderViewController* main = controller->folder();
    EXPECT_EQ(pane(window, main->mapToGlobal(main->rect().center())), main);
    // This point is outside the window, so no pane lies under it and the active one is the answer.
    EXPECT_EQ(pane(window, window->mapToGlobal(QPoint(-50, -50))), main);
    QWidget other;
    // A window that isn't a browser window has no pane to offer, not even an active one.
    EXPECT_EQ(pane(&other, QPoint(0, 0)), nullptr);
}

TEST_F(GesturesInWindow, TheBackButtonMovesThePaneUnderThePointer) {
    side->back = 1;
    button(target, Qt::BackButton);
    EXPECT_EQ(side->performed, QStringList{QStringLiteral("goBack:")});
    EXPECT_EQ(target->mouseEvents, 0); // neither the press nor the release reached the view
    // Works without setting `forward`, because going back has just moved one step over to it.
    button(target, Qt::ForwardButton);
    EXPECT_EQ(side->performed, (QStringList{QStringLiteral("goBack:"), QStringLiteral("goForward:")}));

    // No history: nothing moves (the computer beeps).
    side->back = 0;
    side->performed.clear();
    button(target, Qt::BackButton);
    EXPECT_TRUE(side->performed.isEmpty());

    // Other buttons, and any button outside browser windows, pass on.
    button(target, Qt::LeftButton);
    EXPECT_EQ(target->mouseEvents, 2);
    Target loose;
    loose.resize(50, 50);
    button(&loose, Qt::BackButton);
    // The loose widget got both events, so the filter leaves windows of other kinds alone.
    EXPECT_EQ(loose.mouseEvents, 2);
}

TEST_F(GesturesInWindow, ATwoFingerSwipeGoesBackOnlyWhenLetGoFarEnough) {
    side->back = 1;
    // Swipes are measured against the pane's width, so the deltas below are fractions of it and
    // the test holds at any window size.
    const int width = side->width();
    ASSERT_GT(width, 0);
    // Let go early: nowhere.
    scroll(target, {}, Qt::ScrollBegin);
    scroll(target, {width / 10, 0}, Qt::ScrollUpdate);
    // Two tenths in all, short of the 0.3 a swipe has to pass.
    scroll(target, {width / 10, 0}, Qt::ScrollUpdate);
    scroll(target, {}, Qt::ScrollEnd);
    EXPECT_TRUE(side->performed.isEmpty());

    // Mostly vertical: the list scrolls, whatever follows.
    scroll(target, {}, Qt::ScrollBegin);
    // 10 across against 20 down is no sideways scroll. The first movement settles the whole
    // gesture, so the full width that follows can't turn it into a swipe.
    scroll(target, {10, 20}, Qt::ScrollUpdate);
    scroll(target, {width, 0}, Qt::ScrollUpdate);
    scroll(target, {}, Qt::ScrollEnd);
    EXPECT_TRUE(side->performed.isEmpty());

    scroll(target, {}, Qt::ScrollBegin);
    scroll(target, {width / 5, 0}, Qt::ScrollUpdate);
    // Two fifths in all, which is beyond 0.3, so letting go navigates.
    scroll(target, {width / 5, 0}, Qt::ScrollUpdate);
    scroll(target, {}, Qt::ScrollEnd);
    EXPECT_EQ(side->performed, QStringList{QStringLiteral("goBack:")});

    // No back history is left.
    side->performed.clear();
    scroll(target, {}, Qt::ScrollBegin);
    // Half the width would be far enough, but the swipe before used up the single step back.
    scroll(target, {width / 2, 0}, Qt::ScrollUpdate);
    scroll(target, {}, Qt::ScrollEnd);
    EXPECT_TRUE(side->performed.isEmpty());
}

} // namespace
