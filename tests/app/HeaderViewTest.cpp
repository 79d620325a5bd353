/*
 * Checks which parts of the header show at a given width and view mode, what its buttons and menus
 * report, and how its status line gives way to messages. Most tests build a HeaderView, set its
 * width, mode or stored settings, then read its parts or the counters hooked to its callbacks. The
 * button layout and the card size are settings shared by the process, so the fixture clears both
 * around its tests. Smaller tests cover PillSwitch, HoverButton and the static helpers without
 * building a header.
 */
#include "Design/HeaderView.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderLayout.h"
#include "Design/Theme.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "common/TestSupport.h"

#include <QAction>
#include <QEnterEvent>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <utility>

using namespace kestrove;

namespace {

using Mode = HeaderView::LayoutMode;

class HeaderViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::standard().remove(HeaderLayout::settingsKey);
        UserDefaults::standard().remove(iconSizeKey);
    }
    // The same two removals serve before and after a test, so anything added to SetUp also runs at
    // the end of each one.
    void TearDown() override { SetUp(); }
};

struct ModeCase {
    double width;
    ViewMode view;
    Mode expected;
};

TEST(HeaderLayoutMode, FollowsTheWidthAndTheViewMode) {
    // A limit belongs to the wider layout: a list is compact at 529.9 and regular at 530. Icons
    // and mosaic need 640 to be regular, so 600 is compact for them but regular for columns. Below
    // 300 the layout is tight in each of the modes tried here.
    const ModeCase cases[] = {
        {529.9, ViewMode::list, Mode::compact},   {530, ViewMode::list, Mode::regular},
        {600, ViewMode::icons, Mode::compact},    {640, ViewMode::icons, Mode::regular},
        {639.9, ViewMode::mosaic, Mode::compact}, {640, ViewMode::mosaic, Mode::regular},
        {600, ViewMode::columns, Mode::regular},  {530, ViewMode::sizeMap, Mode::regular},
        {300, ViewMode::gallery, Mode::compact},  {299.9, ViewMode::list, Mode::tight},
        {299.9, ViewMode::icons, Mode::tight},    {100, ViewMode::mosaic, Mode::tight},
    };
    for (const ModeCase& c : cases)
        EXPECT_EQ(HeaderView::layoutModeFor(c.width, c.view), c.expected)
            << c.width << " " << toString(c.view).toStdString();
}

TEST(HeaderModeTable, PositionsMatchTheSwitchOrder) {
    const ViewMode order[] = {ViewMode::list,   ViewMode::columns, ViewMode::icons,
                              ViewMode::mosaic, ViewMode::gallery, ViewMode::sizeMap};
    // Checks both directions, since the switch reports positions while the header works with
    // modes.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(HeaderView::modeAt(i), order[i]);
        EXPECT_EQ(HeaderView::positionOf(order[i]), i);
    }
    // A position past the end falls back to list.
    EXPECT_EQ(HeaderView::modeAt(9), ViewMode::list);
    // The title differs from the enum name: icons is shown to the user as "Cards".
    EXPECT_EQ(HeaderView::modeName(ViewMode::icons), QStringLiteral("Cards"));
}

// Filled by position from braces, here and in the test table, so a new or moved field must be
// changed in both.
struct Visible {
    bool modes, sizes, viewMenu, newButton, inspector, extras;
};

// Asks isHidden because it tells whether the part itself was hidden, whatever its parents do. The
// other side of this is that a part inside a hidden container still counts as shown.
Visible visibleParts(const HeaderView& header) {
    return {!header.modes()->isHidden(),           !header.sizes()->isHidden(),
            !header.viewMenuButton()->isHidden(),  !header.newButton()->isHidden(),
            !header.inspectorButton()->isHidden(), !header.extrasView()->isHidden()};
}

TEST_F(HeaderViewTest, FoldsButtonsAwayAsThePaneNarrows) {
    struct Case {
        int width;
        ViewMode view;
        Mode mode;
        Visible parts;
    };
    // The view menu pill stands in for the mode switch whenever the switch is folded away. The
    // size switch shows only for icons in the regular layout. In the tight layout the pill alone
    // is left, and New and the inspector are reached through its menu.
    const Case cases[] = {
        {700, ViewMode::icons, Mode::regular, {true, true, false, true, true, true}},
        {700, ViewMode::list, Mode::regular, {true, false, false, true, true, true}},
        {600, ViewMode::icons, Mode::compact, {false, false, true, true, true, false}},
        // Icons to list at 600 points: the lower threshold makes it regular.
        {600, ViewMode::list, Mode::regular, {true, false, false, true, true, true}},
        {529, ViewMode::list, Mode::compact, {false, false, true, true, true, false}},
        {299, ViewMode::list, Mode::tight, {false, false, true, false, false, false}},
    };
    // One header goes through all the cases in turn, so parts must also come back after having
    // been hidden.
    HeaderView header;
    header.show();
    for (const Case& c : cases) {
        header.resize(c.width, header.height());
        // Set after the width, so the third case passes through a list at 600, which is regular,
        // before icons makes it compact.
        header.setViewMode(c.view);
        EXPECT_EQ(header.layoutMode(), c.mode) << c.width;
        const Visible v = visibleParts(header);
        EXPECT_EQ(v.modes, c.parts.modes) << c.width;
        EXPECT_EQ(v.sizes, c.parts.sizes) << c.width;
        EXPECT_EQ(v.viewMenu, c.parts.viewMenu) << c.width;
        EXPECT_EQ(v.newButton, c.parts.newButton) << c.width;
        EXPECT_EQ(v.inspector, c.parts.inspector) << c.width;
        EXPECT_EQ(v.extras, c.parts.extras) << c.width;
    }
}

TEST_F(HeaderViewTest, WithoutTheViewSwitchNoSwitchOrPillShowsAtAnyWidth) {
    HeaderLayout::setItems({HeaderItem::newItem, HeaderItem::inspector});
    HeaderView header;
    header.show();
    // These widths are regular, compact and tight in turn, so neither the switch nor the pill that
    // replaces it may appear in any layout.
    for (int width : {800, 400, 200}) {
        header.resize(width, header.height());
        EXPECT_TRUE(header.modes()->isHidden());
        EXPECT_TRUE(header.sizes()->isHidden());
        EXPECT_TRUE(header.viewMenuButton()->isHidden());
    }
}

TEST_F(HeaderViewTest, TheActionRowFollowsTheStoredLayoutLive) {
    HeaderView header;
    header.show();
    header.resize(800, header.height());
    QStringList sent;
    header.performAction = [&](const QString& command) { sent.append(command); };

    // Stored while the header already exists; the header must rebuild its row without being told
    // directly.
    HeaderLayout::setItems({HeaderItem::trash, HeaderItem::newItem});
    // New and the inspector have fixed buttons of their own, so only trash counts as optional.
    ASSERT_EQ(header.optionalButtons().size(), 1);
    HoverButton* trash = header.optionalButtons().first();
    EXPECT_EQ(trash->toolTip(), QStringLiteral("Move to Trash"));
    EXPECT_FALSE(trash->isHidden());
    // The trash button stands before New in the row.
    EXPECT_LT(trash->x(), header.newButton()->x());
    // Hidden because the layout leaves it out, even though 800 points is wide enough to show it.
    EXPECT_TRUE(header.inspectorButton()->isHidden());
    QTest::mouseClick(trash, Qt::LeftButton);
    // The click passes on the item's command string, not its id.
    EXPECT_EQ(sent, QStringList{QStringLiteral("moveToTrash:")});

    // Optional buttons show only in the regular layout.
    header.resize(400, header.height());
    EXPECT_TRUE(trash->isHidden());
}

TEST_F(HeaderViewTest, SetViewModeSelectsTheSwitchAndNamesTheMenuPill) {
    HeaderView header;
    int calls = 0;
    header.onViewMode = [&](ViewMode) { ++calls; };
    header.show();
    header.resize(400, header.height());
    header.setViewMode(ViewMode::sizeMap);
    // The switch is folded away at 400 points, but its selection is kept up to date so that it is
    // right once the pane widens.
    EXPECT_EQ(header.modes()->selected, 5);
    EXPECT_EQ(header.viewMenuButton()->toolTip(), QStringLiteral("View: Size Map"));
    EXPECT_EQ(header.viewMenuButton()->symbol(), QStringLiteral("square.grid.3x1.below.line.grid.1x2"));
    // Setting the mode from code must not report back, or an owner that answers onViewMode by
    // setting the mode would be called again.
    EXPECT_EQ(calls, 0);

    // A click on a switch button reports its mode.
    QList<ViewMode> picked;
    header.onViewMode = [&](ViewMode mode) { picked.append(mode); };
    // Wide enough for the regular layout, so the switch is there to be clicked.
    header.resize(700, header.height());
    QTest::mouseClick(header.modes()->buttons()[2], Qt::LeftButton);
    EXPECT_EQ(picked, QList<ViewMode>{ViewMode::icons});
}

TEST_F(HeaderViewTest, TheViewMenuListsModesAndCardSizesWithOneCheck) {
    // 100 is above the limit of 88 points, so the menu must tick Large.
    UserDefaults::standard().setValue(iconSizeKey, 100);
    HeaderView header;
    header.show();
    header.resize(400, header.height());
    header.setViewMode(ViewMode::icons);
    // The caller owns the menu it gets, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(header.makeViewMenu());
    QStringList titles, checked;
    for (QAction* action : menu->actions()) {
        // Skips plain separators but keeps one that carries text, as a section heading in a QMenu
        // does.
        if (action->isSeparator() && action->text().isEmpty()) continue;
        titles.append(action->text());
        if (action->isChecked()) checked.append(action->text());
    }
    EXPECT_EQ(titles, (QStringList{"List", "Columns", "Cards", "Mosaic", "Gallery", "Size Map", "Card Size",
                                   "Small", "Medium", "Large"}));
    // One check in each group: the current mode and the current card size.
    EXPECT_EQ(checked, (QStringList{"Cards", "Large"}));

    QList<CardSize> sizes;
    header.onCardSize = [&](CardSize size) { sizes.append(size); };
    menu->actions().last()->trigger();
    // Large was ticked already, and choosing it again still reports.
    EXPECT_EQ(sizes, QList<CardSize>{CardSize::large});

    // A list pane's menu has no card sizes.
    header.setViewMode(ViewMode::list);
    std::unique_ptr<QMenu> listMenu(header.makeViewMenu());
    // This count includes separators, so a list pane in the compact layout has the six modes and
    // nothing else.
    EXPECT_EQ(listMenu->actions().size(), 6);
}

TEST_F(HeaderViewTest, ATightMenuOffersNewAndTheInspector) {
    HeaderView header;
    header.show();
    // Below 300 points, where the New and inspector buttons are hidden and the menu has to offer
    // both.
    header.resize(250, header.height());
    int toggles = 0;
    header.onToggleInspector = [&] { ++toggles; };
    header.newItemMenu = [] {
        auto* menu = new QMenu;
        menu->addAction(QStringLiteral("Folder"));
        return menu;
    };
    header.setInspectorShown(true);
    std::unique_ptr<QMenu> menu(header.makeViewMenu());
    const QList<QAction*> actions = menu->actions();
    // Guards the index arithmetic below. The two entries are counted from the end, so the number
    // of modes before them doesn't matter.
    ASSERT_GE(actions.size(), 2);
    QAction* newItem = actions[actions.size() - 2];
    EXPECT_EQ(newItem->text(), QStringLiteral("New"));
    ASSERT_NE(newItem->menu(), nullptr);
    EXPECT_EQ(newItem->menu()->actions().first()->text(), QStringLiteral("Folder"));
    // The title names what a click will do: "Hide" while the inspector is shown, "Show" while it
    // isn't.
    EXPECT_EQ(actions.last()->text(), QStringLiteral("Hide Inspector"));
    actions.last()->trigger();
    EXPECT_EQ(toggles, 1);

    // Without a New menu the item has no submenu.
    header.newItemMenu = nullptr;
    header.setInspectorShown(false);
    std::unique_ptr<QMenu> bare(header.makeViewMenu());
    EXPECT_EQ(bare->actions()[bare->actions().size() - 2]->menu(), nullptr);
    EXPECT_EQ(bare->actions().last()->text(), QStringLiteral("Show Inspector"));
}

TEST_F(HeaderViewTest, CardSizeChangesMoveTheSwitchWithoutReporting) {
    HeaderView header;
    int reports = 0;
    header.onCardSize = [&](CardSize) { ++reports; };
    header.setViewMode(ViewMode::icons);
    EXPECT_EQ(header.sizes()->selected, 1); // medium when nothing is stored
    // The value has to be stored before the notification goes out, because the header reads the
    // setting when it is told of a change. 40 is below 64, so the switch goes from medium at index
    // 1 to small at index 0.
    UserDefaults::standard().setValue(iconSizeKey, 40);
    NotificationCenter::shared().post(cardSizeDidChange);
    EXPECT_EQ(header.sizes()->selected, 0);
    // Only the user's own choice is reported; following a stored change is silent.
    EXPECT_EQ(reports, 0);
}

TEST(CardSize, ClassifiesTheStoredPointSize) {
    struct Case {
        QJsonValue stored;
        CardSize expected;
    };
    // Below 64 is small, from 64 up to but not including 88 is medium, and 88 or more is large. A
    // missing value or one that isn't a number counts as medium.
    const Case cases[] = {
        {QJsonValue(QJsonValue::Undefined), CardSize::medium},
        {63.9, CardSize::small},
        {64, CardSize::medium},
        {87.9, CardSize::medium},
        {88, CardSize::large},
        {QStringLiteral("big"), CardSize::medium},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cardSizeForStoredValue(c.stored), c.expected);
}

TEST(PillSwitch, ReportsClicksOnlyAndTitlesWinOverSymbols) {
    // Three titles against a single symbol: the titles decide both the number of buttons and their
    // style. The middle list supplies the tooltips and accessible names.
    PillSwitch letters({QStringLiteral("eye")}, {"Small", "Medium", "Large"}, {"S", "M", "L"});
    ASSERT_EQ(letters.buttons().size(), 3);
    EXPECT_EQ(letters.buttons()[0]->text(), QStringLiteral("S"));
    EXPECT_EQ(letters.buttons()[0]->toolButtonStyle(), Qt::ToolButtonTextOnly);
    EXPECT_EQ(letters.buttons()[1]->toolTip(), QStringLiteral("Medium"));
    EXPECT_EQ(letters.buttons()[2]->accessibleName(), QStringLiteral("Large"));

    QList<int> changes;
    letters.onChange = [&](int index) { changes.append(index); };
    // Writing the field only records the choice, and refresh brings the buttons into line. Neither
    // step calls onChange.
    letters.selected = 2;
    letters.refresh();
    EXPECT_TRUE(changes.isEmpty());
    // Clicking the selected button still reports.
    letters.show();
    QTest::mouseClick(letters.buttons()[2], Qt::LeftButton);
    QTest::mouseClick(letters.buttons()[0], Qt::LeftButton);
    EXPECT_EQ(changes, (QList<int>{2, 0}));
    // A click moves the selection itself, so the owner needn't set it again.
    EXPECT_EQ(letters.selected, 0);

    // With no titles the symbols decide the number of buttons, which then show icons only.
    PillSwitch symbols({"a", "b", "c", "d", "e", "f"}, {"1", "2", "3", "4", "5", "6"}, {});
    EXPECT_EQ(symbols.buttons().size(), 6);
    EXPECT_EQ(symbols.buttons()[5]->toolButtonStyle(), Qt::ToolButtonIconOnly);
}

TEST(PillSwitch, TintsTheSelectedButtonAfterEveryChangeOfSelection) {
    PillSwitch modes({"eye", "trash", "pencil"}, {"1", "2", "3"}, {});
    // Reads the colours from the buttons' palettes, so nothing has to be drawn or shown.
    const auto tints = [&] {
        QList<QColor> colors;
        for (QToolButton* button : modes.buttons())
            colors.append(button->palette().color(QPalette::ButtonText));
        return colors;
    };
    const QColor on = Theme::accent(), off = HeaderPalette::secondaryText();
    // Refreshed again with the same state, and back to an earlier one.
    const struct {
        int selected;
        QList<QColor> tints;
    } steps[] = {{1, {off, on, off}}, {1, {off, on, off}}, {2, {off, off, on}}, {1, {off, on, off}}, {0, {on, off, off}}};
    for (const auto& step : steps) {
        modes.selected = step.selected;
        modes.refresh();
        // Compares all the buttons, so a tint left behind on the one selected before is caught as
        // well.
        EXPECT_EQ(tints(), step.tints) << step.selected;
    }
}

TEST_F(HeaderViewTest, LocationPagesInspectorAndStatus) {
    HeaderView header;
    // The last two arguments say whether going back and going forward are possible; here only back
    // is.
    header.showLocation(QStringLiteral("Docs"), QStringLiteral("3 items"),
                        QUrl(QStringLiteral("file:///tmp/Docs/")), true, false);
    EXPECT_EQ(header.titleLabel()->text(), QStringLiteral("Docs"));
    EXPECT_EQ(header.subtitleLabel()->text(), QStringLiteral("3 items"));
    EXPECT_TRUE(header.backButton()->isEnabled());
    EXPECT_FALSE(header.forwardButton()->isEnabled());

    header.setStatus(QStringLiteral("Copied"));
    EXPECT_EQ(header.subtitleLabel()->text(), QStringLiteral("Copied"));

    // Showing a page hides the path but leaves both arrows as showLocation set them. hidePage then
    // takes new states for them, here the reverse: back off, forward on.
    header.showPage();
    EXPECT_TRUE(header.crumbs()->isHidden());
    EXPECT_TRUE(header.backButton()->isEnabled());
    EXPECT_FALSE(header.forwardButton()->isEnabled());
    header.hidePage(false, true);
    EXPECT_FALSE(header.crumbs()->isHidden());
    EXPECT_FALSE(header.backButton()->isEnabled());
    EXPECT_TRUE(header.forwardButton()->isEnabled());

    header.setInspectorShown(true);
    EXPECT_EQ(header.inspectorButton()->contentTint(), Theme::accent());
    header.setInspectorShown(false);
    // With the inspector hidden the button has no tint of its own, which is not the same as an
    // explicit grey.
    EXPECT_EQ(header.inspectorButton()->contentTint(), std::nullopt);
}

TEST_F(HeaderViewTest, TheContextMenuAsksToCustomise) {
    HeaderView header;
    int asked = 0;
    header.onCustomise = [&] { ++asked; };
    std::unique_ptr<QMenu> menu(header.makeContextMenu());
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Customise Header…"));
    // Triggering the action stands for choosing it, so the menu never has to open.
    menu->actions().first()->trigger();
    EXPECT_EQ(asked, 1);
}

TEST(HeaderPaneDrag, TheTitleAreaAndTheDragPicture) {
    // The title covers x 20 to 119 and y 10 to 35. The area reaches further out on the left and
    // below, so a drag can start slightly beside the text.
    const QRect title(20, 10, 100, 26);
    const QRect area = HeaderView::dragArea(title);
    EXPECT_TRUE(area.contains(QPoint(13, 20)));  // 7 points left of the title
    EXPECT_FALSE(area.contains(QPoint(11, 20))); // 9 points left
    EXPECT_TRUE(area.contains(QPoint(60, 10 + 26 + 5)));
    EXPECT_FALSE(area.contains(QPoint(60, 10 + 26 + 7))); // more than 6 below
    // The picture is 28 points wider than the text, so 100 gives 128. Its width stops at 240,
    // where 1000 would otherwise give 1028, and its height stays at 34.
    EXPECT_EQ(HeaderView::dragImageSize(100), QSize(128, 34));
    EXPECT_EQ(HeaderView::dragImageSize(1000), QSize(240, 34));
}

TEST_F(HeaderViewTest, NavigationButtonsCallBack) {
    HeaderView header;
    int back = 0, forward = 0;
    header.onBack = [&] { ++back; };
    header.onForward = [&] { ++forward; };
    header.navBar()->show();
    // Both arrows have to be enabled here, as a disabled button ignores the click.
    header.showLocation({}, {}, QUrl(QStringLiteral("file:///tmp/")), true, true);
    QTest::mouseClick(header.backButton(), Qt::LeftButton);
    QTest::mouseClick(header.forwardButton(), Qt::LeftButton);
    EXPECT_EQ(back, 1);
    EXPECT_EQ(forward, 1);
}

TEST(HoverButton, ShowsItsHoverFillOnlyWhileEnabled) {
    // Made without a parent, so the test has to delete it.
    std::unique_ptr<HoverButton> button(
        HeaderView::iconButton(QStringLiteral("plus"), QStringLiteral("New")));
    EXPECT_EQ(button->size(), QSize(28, 28));
    EXPECT_EQ(button->toolTip(), QStringLiteral("New"));
    const QPoint edge(14, 1); // inside the rounded fill, away from the symbol
    const QColor idle = button->grab().toImage().pixelColor(edge);
    // Sent straight to the button, so the outcome doesn't depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(button.get(), &enter);
    ASSERT_TRUE(button->hovering());
    EXPECT_NE(button->grab().toImage().pixelColor(edge), idle);
    // No leave event is sent, so the pointer still counts as being over the button; being disabled
    // must be enough to remove the fill.
    button->setEnabled(false);
    EXPECT_EQ(button->grab().toImage().pixelColor(edge), idle);
}

} // namespace

// A message in the status line stays while it is read: counts and free
// space coming in meanwhile show once it has gone.
TEST_F(HeaderViewTest, AMessageHoldsTheStatusLineUntilItHasBeenRead) {
    // messageMs is static and shared by all headers. It is shortened to keep the wait brief and
    // put back on the last line. The checks between are EXPECTs, which carry on after a failure; a
    // failed ASSERT would return early and leave the short time in place for later tests.
    const int saved = std::exchange(HeaderView::messageMs, 300);
    HeaderView header;
    header.setStatus(QStringLiteral("4 items"));
    header.showMessage(QStringLiteral("Copied 3 words of text"));
    // Arrives while the message is up, so it is remembered but not shown yet.
    header.setStatus(QStringLiteral("4 items · 55.61 GB free"));
    EXPECT_EQ(header.subtitleLabel()->text(), QStringLiteral("Copied 3 words of text"));
    // The latest status must appear, not the "4 items" that stood there before the message.
    EXPECT_TRUE(test::waitFor([&] { return header.subtitleLabel()->text() == QStringLiteral("4 items · 55.61 GB free"); }));
    // Without a status meanwhile, the one before comes back.
    header.showMessage(QStringLiteral("No search words in “the”."));
    EXPECT_TRUE(test::waitFor([&] { return header.subtitleLabel()->text() == QStringLiteral("4 items · 55.61 GB free"); }));
    HeaderView::messageMs = saved;
}
