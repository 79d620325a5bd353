/*
 * Checks the building blocks of pages and the theme settings page made for them. The layout tests
 * show real widgets, let the event loop settle their sizes and then compare positions mapped into
 * a common parent. The settings tests check the static rules first and then work the page by
 * click, key or slider, looking for the result in WindowGlass, ThemePreset or the stored defaults
 * and counting the notifiers' signals. Those settings are shared by the whole process, so the
 * fixture resets them around each test.
 */
#include "Design/ColorViews.h"
#include "Design/PageParts.h"
#include "Design/ThemeSettingsPage.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrove;
using WindowGlass::Mode;

namespace {

TEST(DesignPageParts, RowsLineUpTheirControls) {
    ModalCard card;
    // The flag asks for a divider under the row; the last row of a card goes without, and its
    // divider() is null.
    auto* first = new ModalRow(QStringLiteral("Name"), true, new QLineEdit, &card);
    auto* second =
        new ModalRow(QStringLiteral("A much longer label than the column"), false, new QLineEdit, &card);
    card.content()->addWidget(first);
    card.content()->addWidget(second);
    card.resize(480, 100);
    card.show();
    // Positions mean nothing until the layout has run, so pending events are handled before
    // measuring.
    QCoreApplication::processEvents();
    EXPECT_EQ(first->label()->width(), ModalRow::labelWidth);
    // The longer label must not widen its column; if it did, the two text fields would start at
    // different places.
    EXPECT_EQ(second->label()->width(), ModalRow::labelWidth);
    EXPECT_EQ(first->control()->mapTo(&card, QPoint()).x(), second->control()->mapTo(&card, QPoint()).x());
    ASSERT_NE(first->divider(), nullptr);
    EXPECT_EQ(first->divider()->height(), 1);
    EXPECT_EQ(second->divider(), nullptr);
}

// The width is the smaller of viewport and maximum, and what is left over is split evenly: (1000 -
// 760) / 2 = 120. At or below the maximum the column starts at 0, and an empty viewport gives an
// empty column.
TEST(DesignPageParts, ColumnCentresInWidePanesAndFillsNarrowOnes) {
    const struct {
        int viewport, maxWidth, x, width;
    } cases[] = {{1000, 760, 120, 760}, {500, 760, 0, 500}, {760, 760, 0, 760}, {0, 760, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(PageColumn::columnSpan(c.viewport, c.maxWidth), std::make_pair(c.x, c.width)) << c.viewport;

    PageColumn page(760);
    page.resize(1000, 400);
    page.show();
    QCoreApplication::processEvents();
    // The expected span is worked out from the viewport, not from the 1000 of the resize, since a
    // frame or scroll bar can take some of that width.
    const auto [x, width] = PageColumn::columnSpan(page.viewport()->width(), 760);
    EXPECT_EQ(page.column()->width(), width);
    EXPECT_EQ(page.column()->mapTo(page.viewport(), QPoint()).x(), x);
}

// Wrapped text in a narrow column gets the lines it needs and pushes what
// follows down: the column's parts were laid out at their one-line heights
// where the text took more lines than its size hint (Get Link's link under
// its Copy Again in an 800-wide window).
TEST(DesignPageParts, WrappedTextInANarrowColumnTakesItsLines) {
    PageColumn page(760);
    auto* section = new QWidget;
    auto* lines = new QVBoxLayout(section);
    lines->setContentsMargins(0, 0, 0, 0);
    auto* text =
        new QLabel(QString(QStringLiteral("A sentence that wraps in a narrow column. ")).repeated(12));
    text->setWordWrap(true);
    lines->addWidget(text);
    auto* after = new QPushButton(QStringLiteral("Copy Again"));
    lines->addWidget(after, 0, Qt::AlignLeft);
    page.content()->addWidget(new QLabel(QStringLiteral("Get Link")));
    page.content()->addWidget(section);
    page.content()->addWidget(new QLabel(QStringLiteral("Recently")));
    page.show();
    // The widths go down and then back up to 1000, so a layout that kept heights from an earlier
    // width would be tried in both directions.
    for (const int width : {1000, 520, 360, 1000}) {
        SCOPED_TRACE(width);
        page.resize(width, 300);
        QCoreApplication::processEvents();
        // Handling the resize can post further layout requests, which the second pass picks up.
        QCoreApplication::processEvents();
        // A wrapping label's height depends on its width, so it is asked for the height at the
        // width it really got.
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        // The 1 taken off lets the button start exactly where the text ends, while an overlap
        // still fails.
        EXPECT_GT(after->mapTo(page.column(), QPoint()).y(),
                  text->mapTo(page.column(), QPoint(0, text->height())).y() - 1);
        // The page scrolls to what follows rather than squeezing it.
        EXPECT_GE(page.column()->height(), page.column()->heightForWidth(page.column()->width()));
    }
}

TEST(DesignPageParts, TitlesAndNotices) {
    // The title is put in capitals by the widget, so callers pass ordinary text.
    EXPECT_EQ(PageSectionTitle(QStringLiteral("Two choices")).text(), QStringLiteral("TWO CHOICES"));
    EXPECT_EQ(PageNotice::symbol(PageNotice::Tone::bad), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(PageNotice::color(PageNotice::Tone::good), QColor(0x16A34A));
    ModalHeader plain(QStringLiteral("folder"), Theme::Role::accent, QStringLiteral("Organize"));
    // A header made without a subtitle has no label for it, so callers must be ready for null.
    EXPECT_EQ(plain.subtitleLabel(), nullptr);

    // A long notice grows in height rather than in width.
    PageNotice shortNotice(PageNotice::Tone::info, QStringLiteral("Saved."));
    PageNotice longNotice(PageNotice::Tone::info,
                          QString(QStringLiteral("A rather long sentence. ")).repeated(20));
    const int width = 320;
    // The layouts are asked directly, so neither notice has to be shown. At 320 wide, twenty
    // sentences need more height than one word.
    EXPECT_GT(longNotice.layout()->totalHeightForWidth(width),
              shortNotice.layout()->totalHeightForWidth(width));
    // The minimum width must stay within 320 as well, or a long message would force its page wider
    // instead of wrapping.
    EXPECT_LE(longNotice.layout()->totalMinimumSize().width(), width);
}

// Starts each test from empty settings and the default preset, and afterwards removes the
// overrides for transparency and display.
class DesignThemeSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are reset on both sides of the deletion, because asking standard() for the
        // path uses them again while the old file is still there.
        UserDefaults::resetAllForTesting();
        ::unlink(UserDefaults::standard().filePath().constData());
        UserDefaults::resetAllForTesting();
        // The preset in use is cached apart from the settings, so it is reset too, once the stored
        // choice is gone.
        ThemePreset::resetForTesting();
    }
    void TearDown() override {
        WindowGlass::setReduceTransparency(false);
        // No value means that the real display is asked again.
        WindowGlass::setDisplayForTesting(std::nullopt);
        ThemePreset::resetForTesting();
    }
};

// The tint row needs a mode other than solid, no reduction, and a display that can do what the
// mode asks: Clear needs compositing, Frosted needs blur as well. The explanation names the first
// reason that applies: the reduction, even for solid, then solid itself, then what the display
// lacks.
TEST_F(DesignThemeSettingsTest, TintRowAndExplanationFollowModeAndReduction) {
    using WindowGlass::Display;
    // The first flag says whether the desktop composites its windows, the second whether it can
    // blur behind them.
    const Display blurs{true, true}, noBlur{true, false}, flat{false, false};
    const struct {
        Mode mode;
        bool reduced;
        Display display;
        bool tint;
        const char* explanationStart;
    } cases[] = {
        {Mode::solid, false, blurs, false, "Frosted and Clear let"},
        {Mode::frosted, false, blurs, true, "The space around the panes blurs"},
        {Mode::clear, false, blurs, true, "The space around the panes lets the desktop"},
        {Mode::frosted, true, blurs, false, "\u201CHigh contrast\u201D is on in the desktop's accessibility"},
        {Mode::solid, true, blurs, false, "\u201CHigh contrast\u201D is on"},
        {Mode::clear, true, flat, false, "\u201CHigh contrast\u201D is on"},
        {Mode::clear, false, flat, false, "This desktop doesn't composite its windows"},
        {Mode::frosted, false, flat, false, "This desktop doesn't composite its windows"},
        {Mode::frosted, false, noBlur, false, "This desktop offers no blur behind windows"},
        {Mode::clear, false, noBlur, true, "The space around the panes lets the desktop"},
        {Mode::solid, false, flat, false, "Frosted and Clear let"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThemeSettings::showsTint(c.mode, c.reduced, c.display), c.tint) << c.explanationStart;
        EXPECT_TRUE(ThemeSettings::explanation(c.mode, c.reduced, c.display)
                        .startsWith(QString::fromUtf8(c.explanationStart)))
            << c.explanationStart;
    }

    // The page says what the display in use allows.
    WindowGlass::setDisplayForTesting(noBlur);
    // Display and mode are set before the page is made, so this part checks what the page reads on
    // opening, not how it follows a change.
    WindowGlass::setMode(Mode::frosted);
    ThemeSettings page;
    page.resize(520, 480);
    page.show();
    auto* tintRow = page.findChild<QWidget*>(QStringLiteral("TintRow"));
    auto* picker = page.findChild<QWidget*>(QStringLiteral("WindowBackgroundPicker"));
    auto* explanation = page.findChild<QLabel*>(QStringLiteral("GlassExplanation"));
    ASSERT_TRUE(tintRow && picker && explanation);
    EXPECT_FALSE(tintRow->isVisible());
    EXPECT_TRUE(explanation->text().startsWith(QStringLiteral("This desktop offers no blur")));
    // Clear does without blur, so on this same display the tint row appears as soon as it is
    // chosen.
    page.findChild<QAbstractButton*>(QStringLiteral("WindowBackground-clear"))->click();
    EXPECT_TRUE(tintRow->isVisible());
    EXPECT_TRUE(explanation->text().startsWith(QStringLiteral("The space around the panes lets")));
    // Turning the reduction on while the page is open takes effect at once.
    WindowGlass::setReduceTransparency(true);
    // Frosted and Clear have no effect under the reduction, so the picker is disabled along with
    // the hidden row. The chosen mode is kept, which is why both come back when the reduction
    // ends.
    EXPECT_FALSE(tintRow->isVisible());
    EXPECT_FALSE(picker->isEnabled());
    WindowGlass::setReduceTransparency(false);
    EXPECT_TRUE(tintRow->isVisible());
    EXPECT_TRUE(picker->isEnabled());
    // Choosing solid in the picker stores it and hides the row.
    page.findChild<QAbstractButton*>(QStringLiteral("WindowBackground-solid"))->click();
    EXPECT_EQ(WindowGlass::mode(), Mode::solid);
    EXPECT_FALSE(tintRow->isVisible());
}

// Assistive technology reads the window background as one choice of three
// radio buttons, and the keyboard changes it: the arrows move the choice along,
// Tab passes the choice as one stop, and Space chooses the part with the focus.
TEST_F(DesignThemeSettingsTest, WindowBackgroundIsARadioChoiceTheKeyboardChanges) {
    WindowGlass::setDisplayForTesting(WindowGlass::Display{true, true});
    WindowGlass::setMode(Mode::solid);
    ThemeSettings page;
    page.resize(520, 480);
    page.show();
    page.activateWindow();
    // Keyboard focus belongs to the active window, so without this focusWidget() might be null and
    // the key presses would have no target.
    QApplication::setActiveWindow(&page);
    QCoreApplication::processEvents();
    // Finds a part of the picker by its object name, which ends in the mode's name.
    const auto segment = [&](const char* mode) {
        return page.findChild<QAbstractButton*>(QStringLiteral("WindowBackground-") + QLatin1String(mode));
    };
    // Collects the names of the checked parts as assistive technology would read them. Comparing
    // the whole list also catches two parts checked at once, or none.
    const auto checkedNames = [&] {
        QStringList names;
        for (const char* mode : {"solid", "frosted", "clear"}) {
            QAccessibleInterface* access = QAccessible::queryAccessibleInterface(segment(mode));
            EXPECT_EQ(access->role(), QAccessible::RadioButton) << mode;
            EXPECT_TRUE(access->state().checkable) << mode;
            if (access->state().checked) names.append(access->text(QAccessible::Name));
        }
        return names;
    };
    EXPECT_EQ(checkedNames(), QStringList{QStringLiteral("Solid")});

    segment("solid")->setFocus(Qt::TabFocusReason);
    // The arrow moves focus and choice together, so the target of each key is looked up afresh
    // instead of being kept from before.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), segment("frosted"));
    EXPECT_EQ(WindowGlass::mode(), Mode::frosted);
    EXPECT_EQ(checkedNames(), QStringList{QStringLiteral("Frosted")});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(WindowGlass::mode(), Mode::clear);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(WindowGlass::mode(), Mode::frosted);

    // Tab leaves the choice as one stop, and Shift+Tab comes back to the chosen part.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The three parts share a parent, so a focus widget with another parent shows that Tab left
    // the group instead of stopping at the next part.
    EXPECT_NE(QApplication::focusWidget()->parentWidget(), segment("solid")->parentWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), segment("frosted"));
    // Space chooses a part the focus was put on.
    segment("clear")->setFocus(Qt::OtherFocusReason);
    // Setting focus from code doesn't choose the part; Frosted is still the mode until Space is
    // pressed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(WindowGlass::mode(), Mode::clear);
    EXPECT_EQ(checkedNames(), QStringList{QStringLiteral("Clear")});
}

// The slider counts in thousandths, so 420 is stored as 0.42. Values beyond the ends are held to
// the range: 2000 becomes 0.9 and 0 becomes 0.3.
TEST_F(DesignThemeSettingsTest, SliderWritesEveryValueWithinRange) {
    // The mode is set before the counter is connected, so its own signal isn't counted among the
    // slider's.
    WindowGlass::setMode(Mode::clear);
    ThemeSettings page;
    int posts = 0;
    const QMetaObject::Connection token =
        QObject::connect(&WindowGlass::notifier(), &WindowGlass::Notifier::changed, [&] { ++posts; });
    auto* slider = page.findChild<QSlider*>(QStringLiteral("TintSlider"));
    ASSERT_NE(slider, nullptr);
    for (int value : {400, 410, 420})
        slider->setValue(value);
    // Three moves give three signals: steps are not merged, so whatever listens can follow the
    // slider as it is dragged.
    EXPECT_EQ(posts, 3);
    EXPECT_DOUBLE_EQ(UserDefaults::standard().doubleValue(WindowGlass::tintKey), 0.42);
    slider->setValue(2000);
    EXPECT_DOUBLE_EQ(UserDefaults::standard().doubleValue(WindowGlass::tintKey), 0.9);
    slider->setValue(0);
    EXPECT_DOUBLE_EQ(UserDefaults::standard().doubleValue(WindowGlass::tintKey), 0.3);
    // The notifier outlives this test and the lambda writes to a local, so the connection has to
    // end here.
    QObject::disconnect(token);
}

TEST_F(DesignThemeSettingsTest, SwatchesApplyTheirPreset) {
    ThemeSettings page;
    page.resize(520, 480);
    page.show();
    ASSERT_EQ(page.swatches().size(), 8);
    // With nothing stored, indigo is the preset in use.
    EXPECT_EQ(page.chosen(), QStringLiteral("indigo"));
    int posts = 0;
    const QMetaObject::Connection token =
        QObject::connect(&ThemePresetNotifier::shared(), &ThemePresetNotifier::changed, [&] { ++posts; });
    ThemeSwatch* forest = page.findChild<ThemeSwatch*>(QStringLiteral("ThemeSwatch-forest"));
    ASSERT_NE(forest, nullptr);
    EXPECT_EQ(forest->accessibleName(), QStringLiteral("Forest theme"));
    forest->click();
    forest->click(); // the current one again does the same
    // The second click on the current swatch is not filtered out; it signals again.
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(UserDefaults::standard().stringValue(ThemePreset::settingKey), QStringLiteral("forest"));
    // The stored choice and the cached preset must agree, or the new colours would show now and be
    // lost at the next start, or the reverse.
    EXPECT_EQ(ThemePreset::cached().id, QStringLiteral("forest"));
    // Choosing one swatch must clear the mark on the one chosen before.
    for (ThemeSwatch* s : page.swatches())
        EXPECT_EQ(s->chosen(), s == forest);
    QObject::disconnect(token);
}

TEST_F(DesignThemeSettingsTest, SwatchColoursFollowAppearanceAndGlow) {
    const ThemePreset indigo = *ThemePreset::withID(QStringLiteral("indigo"));
    const ThemePreset graphite = *ThemePreset::withID(QStringLiteral("graphite"));
    // The flag picks the dark variant, so one preset yields two sets of colours.
    const auto light = ThemeSwatch::colors(indigo, false), dark = ThemeSwatch::colors(indigo, true);
    EXPECT_EQ(light.accent, ThemePreset::rgb(0x4F46E5));
    EXPECT_EQ(dark.accent, ThemePreset::rgb(0x8B93FF));
    EXPECT_EQ(light.stage, ThemePreset::rgb(0xECEBF5));
    EXPECT_EQ(dark.stage, ThemePreset::rgb(0x0E0E12));
    EXPECT_EQ(light.pane, QColor(Qt::white));
    EXPECT_EQ(dark.pane, ThemePreset::rgb(0x1A1A1F));
    EXPECT_NEAR(light.glowA.alphaF(), 0.45, 0.005);
    // Graphite's glow is cut to 0.35 of the usual strength: 0.45 × 0.35 = 0.1575 in light, and in
    // dark 0.35 × 0.35 = 0.1225 for the second glow.
    EXPECT_NEAR(ThemeSwatch::colors(graphite, false).glowA.alphaF(), 0.1575, 0.005);
    EXPECT_NEAR(ThemeSwatch::colors(graphite, true).glowB.alphaF(), 0.35 * 0.35, 0.005);
    EXPECT_EQ(ThemeSettings::columns(104), 1);
    EXPECT_EQ(ThemeSettings::columns(220), 2);
    // At 480 wide there are four columns, so the eight swatches fill two rows; at 104 they stand
    // in a single column.
    EXPECT_EQ(ThemeSettings::columns(480), 4);
}

} // namespace
