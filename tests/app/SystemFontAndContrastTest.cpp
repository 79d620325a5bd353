// The desktop's text size and high contrast: a larger system font makes the
// program's own texts (file names, the sidebar, breadcrumbs, the folder
// title) and their rows larger; a high-contrast theme gives its own colours
// in place of the program's tints and faded greys.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/DesktopDisplay.h"
#include "Design/HeaderControls.h"
#include "Design/Theme.h"
#include "ShellWiring.h"
#include "common/TestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontInfo>
#include <QMainWindow>
#include <QPalette>
#include <gtest/gtest.h>
#include <optional>

using namespace kestrove;

namespace {

// The application font at a size for one test, and back afterwards.
class SystemFont {
public:
    // The font is changed for the whole application, so whatever should take the new size must be
    // built while this object lives.
    explicit SystemFont(double points) : m_before(QApplication::font()) {
        QFont font = m_before;
        font.setPointSizeF(points);
        QApplication::setFont(font);
    }
    // This also runs when a failed ASSERT leaves the test early, so the size never leaks into the
    // next test.
    ~SystemFont() { QApplication::setFont(m_before); }

private:
    QFont m_before;
};

TEST(SystemFontSize, ScalesTheProgramsOwnSizesAboveTheUsualSize) {
    struct Case {
        double system, scale;
    };
    // The cases follow the system size divided by 10 and held at 1 from below: 18 gives 1.8 and 12
    // gives 1.2, while 9 gives 1 rather than 0.9.
    for (const Case& c : {Case{9, 1}, Case{10, 1}, Case{18, 1.8}, Case{12, 1.2}})
        EXPECT_DOUBLE_EQ(Theme::fontScale(c.system), c.scale) << c.system;
    // Read before the font changes. The factor of 1.8 below holds only if the test starts at a
    // size whose own scale is 1.
    const double usual = Theme::rowFont().pointSizeF();
    SystemFont large(18);
    EXPECT_NEAR(Theme::rowFont().pointSizeF(), usual * 1.8, 0.01);
    // The title is checked against a fixed figure: 22 * 0.75 is 16.5 points, which times 1.8 makes
    // 29.7.
    EXPECT_NEAR(Theme::titleFont().pointSizeF(), 22 * 0.75 * 1.8, 0.01);
}

TEST(SystemFontSize, FileNamesSidebarCrumbsAndTitleGrowInTheWindow) {
    test::TempDir dir;
    dir.writeFile("f/a.txt", "1");
    std::optional<test::ShellWiring> wiring;
    wiring.emplace();
    const auto open = [&] {
        BrowserWindowController* window = BrowserWindowController::open(dir.url("f", true));
        window->folder()->setViewMode(ViewMode::list, false);
        window->window()->resize(1100, 700);
        window->window()->show();
        test::settle();
        return window;
    };
    // A size stays 0 when its widget or row is not found, which the ASSERT_GT checks at the end
    // turn into a failure.
    struct Sizes {
        int row = 0, sidebarRow = 0;
        double crumb = 0, title = 0;
    };
    const auto measure = [](BrowserWindowController* window) {
        Sizes sizes;
        auto* list = qobject_cast<QAbstractItemView*>(window->folder()->fileView()->view());
        if (list && list->model()->rowCount())
            sizes.row = list->visualRect(list->model()->index(0, 0)).height();
        auto* sidebar = window->window()->findChild<QAbstractItemView*>(QStringLiteral("SidebarOutline"));
        // The first place under the first section title.
        if (sidebar && sidebar->model()->rowCount() > 0)
            sizes.sidebarRow =
                sidebar->visualRect(sidebar->model()->index(0, 0, sidebar->model()->index(0, 0))).height();
        // QFontInfo tells the size of the font really in use, which can differ from the one the
        // widget asked for.
        if (auto* crumb = window->window()->findChild<CrumbChip*>(QStringLiteral("currentCrumb")))
            sizes.crumb = QFontInfo(crumb->font()).pointSizeF();
        if (auto* title = window->window()->findChild<QWidget*>(QStringLiteral("title")))
            sizes.title = QFontInfo(title->font()).pointSizeF();
        return sizes;
    };
    BrowserWindowController* usualWindow = open();
    ASSERT_TRUE(test::waitFor([&] { return usualWindow->folder()->visibleItems().count() == 1; }));
    const Sizes usual = measure(usualWindow);
    test::closeWindowsAndForget();
    // The windows go first, then the wiring they ran on. The optional lets a second wiring be
    // built from scratch under the larger font.
    wiring.reset();
    Sizes large;
    {
        // The font is set before the wiring and the window are made, and the window is closed
        // inside this block, before the old font comes back.
        SystemFont font(18);
        wiring.emplace();
        BrowserWindowController* largeWindow = open();
        ASSERT_TRUE(test::waitFor([&] { return largeWindow->folder()->visibleItems().count() == 1; }));
        large = measure(largeWindow);
        test::closeWindowsAndForget();
    }
    // Without these checks a widget missing from both windows would pass, since 0 >= 0 * 1.7
    // holds.
    ASSERT_GT(usual.row, 0);
    ASSERT_GT(usual.sidebarRow, 0);
    ASSERT_GT(usual.crumb, 0);
    ASSERT_GT(usual.title, 0);
    // The texts should grow by 1.8; asking for 1.7 leaves room for rounding. A row of 20 pixels
    // must reach 34, not the full 36.
    EXPECT_GE(large.row, usual.row * 1.7) << "file rows";
    EXPECT_GE(large.sidebarRow, usual.sidebarRow * 1.7) << "sidebar rows";
    EXPECT_GE(large.crumb, usual.crumb * 1.7) << "breadcrumbs";
    EXPECT_GE(large.title, usual.title * 1.7) << "the folder title";
}

TEST(HighContrast, TakesThePalettesColoursForTintsAndGreys) {
    const QPalette palette = QApplication::palette();
    Theme::setHighContrast(true);
    struct Case {
        Theme::Role role;
        QColor expected;
    };
    const Case cases[] = {
        {Theme::Role::secondaryText, palette.color(QPalette::WindowText)},
        {Theme::Role::tertiaryText, palette.color(QPalette::WindowText)},
        {Theme::Role::accent, palette.color(QPalette::Highlight)},
        {Theme::Role::stage, palette.color(QPalette::Window)},
        {Theme::Role::canvas, palette.color(QPalette::Base)},
    };
    // Each role is asked for in light and in dark and must give the same palette colour, so high
    // contrast overrides the scheme.
    for (const Case& c : cases)
        for (bool dark : {false, true})
            EXPECT_EQ(Theme::color(c.role, dark), c.expected) << int(c.role) << (dark ? " dark" : " light");
    // The switch is shared by the whole program. The checks above are EXPECTs, which don't end the
    // test, so this line is reached even when one fails.
    Theme::setHighContrast(false);
    EXPECT_NE(Theme::color(Theme::Role::secondaryText, false), palette.color(QPalette::WindowText));
}

TEST(HighContrast, FollowsTheDesktopsWish) {
    DesktopDisplay& display = DesktopDisplay::shared();
    const QString group = QStringLiteral("org.freedesktop.appearance");
    display.takePortalSetting(group, QStringLiteral("contrast"), QVariant::fromValue(1u));
    EXPECT_EQ(Theme::secondaryText(), QApplication::palette().color(QPalette::WindowText));
    display.takePortalSetting(group, QStringLiteral("contrast"), QVariant::fromValue(0u));
    EXPECT_NE(Theme::secondaryText(), QApplication::palette().color(QPalette::WindowText));
}

TEST(HighContrast, KdeHighContrastColourSchemesAskForIt) {
    struct Case {
        const char* kdeglobals;
        std::optional<bool> high;
    };
    // The scheme's name counts whether the words are joined, spaced or hyphenated. A file that
    // names no scheme gives nullopt, which is not the same as false: it states no wish.
    const Case cases[] = {
        {"[General]\nColorScheme=BreezeHighContrast\n", true},
        {"[General]\nColorScheme=Breeze High Contrast\n", true},
        {"[General]\nColorScheme=High-Contrast Dark\n", true},
        {"[General]\nColorScheme=BreezeDark\n", false},
        {"[KDE]\nAnimationDurationFactor=1\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopDisplay::fromKdeGlobals(c.kdeglobals).highContrast, c.high) << c.kdeglobals;
}

} // namespace
