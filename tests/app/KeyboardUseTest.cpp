// The window used with the keyboard alone: Tab and Shift+Tab go round every
// control shown, part by part (sidebar, navigation bar, the pane's header,
// its view); the controls the program draws itself show where the focus is;
// chips and breadcrumbs are pressed with Space and Return and by assistive
// technology, and the controls have names.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabHost.h"
#include "BrowserTestSupport.h"
#include "Design/Appearance.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderView.h"
#include "Design/KindChips.h"
#include "Design/Theme.h"
#include "ShellWiring.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <optional>

using namespace kestrove;

namespace {

// The order of the enumerators is the order in which Tab must visit the parts, because the round
// test sorts by it. Moving one changes what that test demands.
enum class Part { sidebar, navigation, header, view, other };

// Climbs from the widget itself through its parents, and the nearest match decides. A null widget,
// or one outside the three parts looked for, gives other, which sorts after them.
Part partOf(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        // Compares the class name as text through Qt's meta-object, so the compiler will not
        // notice if the class is renamed or changes namespace.
        if (w->inherits("kestrove::SidebarController")) return Part::sidebar;
        if (qobject_cast<QToolBar*>(w)) return Part::navigation;
        if (qobject_cast<HeaderView*>(w)) return Part::header;
    }
    return Part::other;
}

// Gives each test its own folder with two files, shown in a real window with the focus on the file
// view. The tests rely on that starting focus and on exactly two visible items.
class KeyboardUse : public ::testing::Test {
protected:
    test::TempDir dir;
    // Optional so that it is built in SetUp. Members are destroyed in reverse order after
    // TearDown, so the wiring outlives the closing of the windows and goes before the folder does.
    std::optional<test::ShellWiring> wiring;
    // The fixture does not delete these two pointers; TearDown leaves the windows to
    // closeWindowsAndForget.
    BrowserWindowController* window = nullptr;
    FolderViewController* pane = nullptr;

    void SetUp() override {
        wiring.emplace();
        test::routeCommandsThroughWindows();
        // Two kinds, so the kind chips show.
        dir.writeFile("f/a.txt", "1");
        dir.writeFile("f/b.png", test::pngOf(4, 4, Qt::red));
        window = BrowserWindowController::open(dir.url("f", true));
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown, so
        // the lines below never use a null window.
        ASSERT_TRUE(window);
        pane = window->folder();
        pane->setViewMode(ViewMode::list, false);
        window->window()->resize(1100, 700);
        // Tab passes over widgets that are not visible, so the window has to be shown before any
        // walk.
        window->window()->show();
        test::settle();
        // The chip tests count from two items down to one and back, so the listing must be
        // complete before they begin.
        ASSERT_TRUE(test::waitFor([&] { return pane->visibleItems().count() == 2; }));
        test::focus(view());
    }
    void TearDown() override {
        // The appearance object is shared by all tests. Undoing the forced scheme here covers a
        // ring test that stops early at an ASSERT.
        Appearance::shared().force(std::nullopt);
        test::closeWindowsAndForget();
    }
    // Asks the pane each time instead of keeping a pointer, so it gives the view the pane has now.
    QWidget* view() const { return pane->fileView()->view(); }
    HeaderView* header() const { return window->window()->findChild<HeaderView*>(); }

    // The widgets Tab (or Shift+Tab) reaches from the view until it is back,
    // pressed on whatever has the focus, as the keyboard does.
    QList<QWidget*> walk(Qt::Key key) {
        // The view itself is not in the list. Something must already have the focus when this is
        // called, since the first key goes to the focused widget.
        QList<QWidget*> stops;
        // The limit ends the walk when the focus circles without reaching the view again.
        for (int i = 0; i < 80; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            QWidget* now = QApplication::focusWidget();
            // Losing the focus altogether ends the walk too, so a caller that cares must check
            // that the view really has it.
            if (now == view() || !now) break;
            stops.append(now);
        }
        return stops;
    }
};

// One forward walk is checked for order, completeness and repeated stops, then compared with the
// walk in the other direction.
TEST_F(KeyboardUse, TabGoesRoundEveryPartInOrderAndShiftTabComesBack) {
    const QList<QWidget*> forward = walk(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), view()) << "Tab comes back to the files";
    ASSERT_FALSE(forward.isEmpty());
    QList<Part> parts;
    for (QWidget* stop : forward) {
        const QString name = stop->objectName() + u' ' + QString::fromLatin1(stop->metaObject()->className());
        EXPECT_TRUE(stop->isVisible()) << name.toStdString();
        EXPECT_TRUE(stop->isEnabled()) << name.toStdString();
        // A focus loop that misses the view would add the same widgets again and again until the
        // limit, and would fail here.
        EXPECT_EQ(forward.count(stop), 1) << name.toStdString() << " is reached once a round";
        EXPECT_FALSE(qobject_cast<QTabBar*>(stop)) << "the hidden tab bar is no stop";
        // One entry for each stop, so repeats are fine: sidebar, sidebar, navigation, header is
        // sorted, while navigation, sidebar is not.
        parts.append(partOf(stop));
    }
    // Sidebar, then the navigation bar, then the pane's header, then its view.
    EXPECT_TRUE(std::is_sorted(parts.begin(), parts.end()));
    // Sorting alone would accept a round that left out a whole part.
    for (Part part : {Part::sidebar, Part::navigation, Part::header})
        EXPECT_TRUE(parts.contains(part)) << int(part);
    // What the navigation bar and the header hold is reached.
    const auto reached = [&](const char* objectName) {
        return std::any_of(forward.begin(), forward.end(),
                           [&](QWidget* w) { return w->objectName() == QLatin1String(objectName); });
    };
    // The two kind chips stand for the picture and the text file that SetUp writes.
    for (const char* name : {"JumpButton", "SidebarOutline", "crumb", "currentCrumb", "scope", "filter",
                             "new", "inspector", "kindChip-image", "kindChip-document"})
        EXPECT_TRUE(reached(name)) << name;
    const auto modes = window->window()->findChild<PillSwitch*>(QStringLiteral("viewModes"))->buttons();
    for (QToolButton* mode : modes)
        EXPECT_TRUE(forward.contains(mode)) << mode->toolTip().toStdString();

    // Qt reports Shift+Tab as Key_Backtab. The forward walk ended on the view, so this one starts
    // from the same place; stops a, b, c must come back as c, b, a.
    QList<QWidget*> backward = walk(Qt::Key_Backtab);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, forward);
}

// Going up to the parent folder makes one step of history, which enables back but leaves forward
// with nowhere to go. Tab skips disabled buttons, so only back joins the round.
TEST_F(KeyboardUse, BackAndForwardJoinOnceThereIsHistory) {
    pane->goTo(dir.url("", true));
    test::settle();
    const QList<QWidget*> stops = walk(Qt::Key_Tab);
    auto* back = window->window()->findChild<QAbstractButton*>(QStringLiteral("back"));
    auto* forward = window->window()->findChild<QAbstractButton*>(QStringLiteral("forward"));
    ASSERT_TRUE(back && forward);
    EXPECT_TRUE(stops.contains(back));
    EXPECT_FALSE(stops.contains(forward)) << "nothing to go forward to";
}

// How many pixels of the picture are (nearly) the colour.
int pixelsOf(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // All three channels must be less than 24 away, so a channel of 100 accepts 77 to 123.
            // This leaves room for blended edge pixels.
            if (std::abs(c.red() - colour.red()) < 24 && std::abs(c.green() - colour.green()) < 24 &&
                std::abs(c.blue() - colour.blue()) < 24)
                ++count;
        }
    return count;
}

// Pictures of each control with and without the focus are compared by their count of ring-coloured
// pixels. Taking the difference keeps accent colour that the control shows anyway from passing as
// a ring.
TEST_F(KeyboardUse, FocusedControlsDrawARingInTheAccentInBothSchemes) {
    HeaderView* head = header();
    ASSERT_TRUE(head);
    // findChild gives null for a name it cannot find, and value(2) does so when there are fewer
    // than three buttons. The loop passes over null and hidden entries.
    QList<QWidget*> controls = {
        window->window()->findChild<QWidget*>(QStringLiteral("inspector")),
        window->window()->findChild<QWidget*>(QStringLiteral("currentCrumb")),
        window->window()->findChild<QWidget*>(QStringLiteral("kindChip-document")),
        window->window()->findChild<QWidget*>(QStringLiteral("JumpButton")),
        window->window()->findChild<PillSwitch*>(QStringLiteral("viewModes"))->buttons().value(2),
        window->window()->findChild<QWidget*>(QStringLiteral("viewMenu"))};
    for (Appearance::Scheme scheme : {Appearance::Scheme::light, Appearance::Scheme::dark}) {
        Appearance::shared().force(scheme);
        test::settle();
        // Read after the scheme is forced and settled, so each round looks for the colour of its
        // own scheme.
        const QColor ring = Theme::focusRing();
        for (QWidget* control : controls) {
            if (!control || !control->isVisible()) continue;
            const std::string name = control->objectName().toStdString() +
                                     (scheme == Appearance::Scheme::dark ? " dark" : " light");
            // Takes the focus away from the control first, or the picture for comparison could
            // already contain the ring.
            test::focus(view());
            const int without = pixelsOf(control->grab().toImage(), ring);
            // The reason tells the widget that the keyboard brought the focus, which Qt lets
            // widgets treat differently from a mouse click.
            control->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(control->hasFocus()) << name;
            const int with = pixelsOf(control->grab().toImage(), ring);
            // Two pixels round the edge: at least the length of the shorter sides.
            EXPECT_GT(with - without, std::min(control->width(), control->height())) << name;
        }
    }
}

// The baseline is taken before the sidebar has the focus, and both rows are measured against it.
// The first Down lands on a section title and the second on the row after it, so both kinds of row
// must show the mark.
TEST_F(KeyboardUse, TheSidebarMarksItsCurrentRow) {
    QWidget* sidebar = window->window()->findChild<QWidget*>(QStringLiteral("SidebarOutline"));
    ASSERT_TRUE(sidebar);
    const QColor ring = Theme::focusRing();
    const int without = pixelsOf(sidebar->grab().toImage(), ring);
    sidebar->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sidebar, Qt::Key_Down);
    const int onTitle = pixelsOf(sidebar->grab().toImage(), ring) - without;
    EXPECT_GT(onTitle, 100) << "the first row, a section title";
    QTest::keyClick(sidebar, Qt::Key_Down);
    EXPECT_GT(pixelsOf(sidebar->grab().toImage(), ring) - without, 100);
}

// Each key is tried twice on the image chip, once to filter and once to undo it, so the count goes
// from 2 to 1 and back to 2 before the next key.
TEST_F(KeyboardUse, SpaceAndReturnPressChipsAndBreadcrumbs) {
    auto* chip = window->window()->findChild<KindChip*>(QStringLiteral("kindChip-image"));
    ASSERT_TRUE(chip);
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        chip->setFocus(Qt::TabFocusReason);
        QTest::keyClick(chip, key);
        test::settle();
        ASSERT_TRUE(test::waitFor([&] { return pane->visibleItems().count() == 1; })) << "only the picture";
        // Looked up again after each change, so the test does not depend on the same chip object
        // surviving a refresh of the header.
        chip = window->window()->findChild<KindChip*>(QStringLiteral("kindChip-image"));
        ASSERT_TRUE(chip);
        chip->setFocus(Qt::TabFocusReason);
        QTest::keyClick(chip, key);
        test::settle();
        ASSERT_TRUE(test::waitFor([&] { return pane->visibleItems().count() == 2; })) << "all kinds again";
        chip = window->window()->findChild<KindChip*>(QStringLiteral("kindChip-image"));
        ASSERT_TRUE(chip);
    }
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        // The current folder's crumb has a different object name, currentCrumb, so this list holds
        // only crumbs that lead elsewhere.
        const QList<CrumbChip*> crumbs = window->window()->findChildren<CrumbChip*>(QStringLiteral("crumb"));
        ASSERT_FALSE(crumbs.isEmpty());
        CrumbChip* parent = crumbs.last();
        ASSERT_TRUE(parent->target());
        // Copied before the key press, because the navigation it starts may replace the crumb.
        const QUrl target = *parent->target();
        parent->setFocus(Qt::TabFocusReason);
        QTest::keyClick(parent, key);
        ASSERT_TRUE(test::waitFor([&] { return FileUrl::path(pane->folder()) == FileUrl::path(target); }));
        test::settle();
        // Returns to the starting folder so the second key also has a parent crumb to press.
        pane->goTo(dir.url("f", true));
        test::settle();
    }
}

// Presses through the accessibility interface, with no key event and no focus change made by the
// test. A widget that handled only keys and the mouse would fail here.
TEST_F(KeyboardUse, AssistiveTechnologyPressesChipsAndBreadcrumbs) {
    auto* chip = window->window()->findChild<KindChip*>(QStringLiteral("kindChip-image"));
    ASSERT_TRUE(chip);
    QAccessibleInterface* chipAccess = QAccessible::queryAccessibleInterface(chip);
    ASSERT_TRUE(chipAccess && chipAccess->actionInterface());
    EXPECT_EQ(chipAccess->role(), QAccessible::Button);
    EXPECT_TRUE(
        chipAccess->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // Read before the press, while no filter is on and both files are still visible.
    EXPECT_FALSE(chipAccess->state().checked);
    chipAccess->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(test::waitFor([&] { return pane->visibleItems().count() == 1; }));
    test::settle();

    // Fetched only after the chip's filter has settled, for the same reason that the keyboard test
    // looks its chips up again.
    CrumbChip* parent = window->window()->findChildren<CrumbChip*>(QStringLiteral("crumb")).last();
    const QUrl target = *parent->target();
    QAccessibleInterface* crumbAccess = QAccessible::queryAccessibleInterface(parent);
    ASSERT_TRUE(crumbAccess && crumbAccess->actionInterface());
    EXPECT_EQ(crumbAccess->role(), QAccessible::Button);
    EXPECT_EQ(crumbAccess->text(QAccessible::Name), parent->title());
    crumbAccess->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(test::waitFor([&] { return FileUrl::path(pane->folder()) == FileUrl::path(target); }));
}

// Every stop must have an accessibility interface, but only buttons, line edits, combo boxes and
// kind chips must have a name of their own.
TEST_F(KeyboardUse, EveryStopAndTheFieldsButtonsHaveNames) {
    for (QWidget* stop : walk(Qt::Key_Tab)) {
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(stop);
        ASSERT_TRUE(access);
        if (qobject_cast<QAbstractButton*>(stop) || qobject_cast<QLineEdit*>(stop) ||
            qobject_cast<QComboBox*>(stop) || qobject_cast<KindChip*>(stop)) {
            EXPECT_FALSE(access->text(QAccessible::Name).isEmpty())
                << stop->objectName().toStdString() << " " << stop->metaObject()->className();
        }
    }
    auto* filter = window->window()->findChild<QLineEdit*>(QStringLiteral("filter"));
    ASSERT_TRUE(filter);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(filter)->text(QAccessible::Name),
              filter->placeholderText());
    QStringList buttonNames;
    // The buttons inside the filter field are its child widgets, so they are found directly and
    // are checked whether or not Tab stops at them.
    for (QToolButton* button : filter->findChildren<QToolButton*>())
        buttonNames.append(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name));
    EXPECT_TRUE(buttonNames.contains(QStringLiteral("Search Options")))
        << buttonNames.join(u',').toStdString();
    EXPECT_TRUE(buttonNames.contains(QStringLiteral("Clear"))) << buttonNames.join(u',').toStdString();
    auto* newTab = window->window()->findChild<QToolButton*>(QStringLiteral("NewTabButton"));
    ASSERT_TRUE(newTab);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(newTab)->text(QAccessible::Name),
              QStringLiteral("New Tab"));
}

} // namespace

namespace {

// Reads the sidebar as a screen reader would, as a tree whose rows are its direct children, and
// sorts the rows by role.
TEST_F(KeyboardUse, SidebarSectionTitlesAreHeadings) {
    auto* sidebar = window->window()->findChild<QWidget*>(QStringLiteral("SidebarOutline"));
    ASSERT_TRUE(sidebar);
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(sidebar);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->role(), QAccessible::Tree);
    // A row with the Heading role goes into headings and a row with any other role into places.
    QStringList headings, places;
    for (int i = 0; i < tree->childCount(); ++i) {
        QAccessibleInterface* row = tree->child(i);
        ASSERT_TRUE(row && row->isValid()) << i;
        EXPECT_EQ(row->parent(), tree);
        // The links must agree both ways: the row fetched as child 3 must name the tree as its
        // parent and be reported at index 3.
        EXPECT_EQ(tree->indexOfChild(row), i);
        (row->role() == QAccessible::Heading ? headings : places).append(row->text(QAccessible::Name));
    }
    // Letter case is ignored for the title, so PLACES would match too, while Home must match
    // exactly.
    EXPECT_TRUE(headings.contains(QStringLiteral("Places"), Qt::CaseInsensitive))
        << headings.join(u',').toStdString();
    EXPECT_TRUE(places.contains(QStringLiteral("Home"))) << places.join(u',').toStdString();
    // Without this, a second Home row marked as a heading would go unnoticed.
    EXPECT_FALSE(headings.contains(QStringLiteral("Home")));
}

} // namespace
