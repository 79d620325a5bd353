/*
 * Tests the kind chips and the spectrum bar from the bottom up: the static layout functions on
 * plain numbers, then single chips, then a real HeaderView in a fixture. In the header,
 * setSpectrum takes the counts and the active kind, the layout places the chips, and a click comes
 * back through onKind into a list the tests compare. Chip positions and fold counts are read after
 * settle(), since a resize or new counts can leave layout work pending.
 */
#include "Design/KindChips.h"
#include "Design/HeaderView.h"

#include <QEnterEvent>
#include <cmath>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using Cat = Theme::Category;

namespace {

TEST(KindChipFit, AdmitsFromTheLeftAndStopsAtTheFirstRefusal) {
    struct Case {
        QList<int> widths;
        double available;
        int shown;
    };
    // While chips are left out, the row needs 46 beyond those admitted: 100 + 46 is the 146 below.
    // In the first case two chips take 80 + 6 + 80 = 166, and 212 fits in 300; a third makes 262,
    // and 308 does not. The fourth, only 25 wide, is not tried after that refusal.
    const Case cases[] = {
        // All four would fit together (293), but the third leaves no room for the overflow chip.
        {{80, 80, 90, 25}, 300, 2},
        {{80, 80, 90, 25}, 400, 4},
        {{100, 100}, 206, 2},    // exactly the available width: no overflow chip
        {{100, 100}, 205, 1},    // the first leaves room for the overflow chip (146)
        {{500, 20, 20}, 100, 1}, // not even one fits: still one
        {{50}, 49, 1},           // a single chip always shows
        {{}, 300, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KindChips::fit(c.widths, 6, c.available), c.shown) << c.available;
}

TEST(SpectrumBar, SegmentsShareTheWidthLessTheGaps) {
    using Part = SpectrumBar::Part;
    const QColor red(Qt::red), blue(Qt::blue);
    // The gap is 2, so 102 leaves 100 to share: 50 each, with the second segment starting at 52.
    auto two = SpectrumBar::segments({Part{red, 1, false}, Part{blue, 1, false}}, QSizeF(102, 4));
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].rect, QRectF(0, 0, 50, 4));
    EXPECT_EQ(two[1].rect, QRectF(52, 0, 50, 4));

    EXPECT_TRUE(SpectrumBar::segments({}, QSizeF(100, 4)).isEmpty());
    EXPECT_TRUE(SpectrumBar::segments({Part{red, 0, false}, Part{blue, 0, false}}, QSizeF(100, 4)).isEmpty());

    // Every segment is at least 6 long; the one reaching the end is cut and the rest dropped.
    QList<Part> many;
    // The weights add up to 1009, so a weight of 1 earns less than 0.1 of the 100 and is raised to
    // the minimum; nine such segments cannot fit after the large one.
    for (int i = 0; i < 10; ++i)
        many.append(Part{red, i == 0 ? 1000.0 : 1.0, false});
    const auto cut = SpectrumBar::segments(many, QSizeF(100, 4));
    ASSERT_LT(cut.size(), 10);
    EXPECT_DOUBLE_EQ(cut.last().rect.right(), 100);
    // The first segment is skipped because it has its real share, the last because the bar's end
    // may have cut it.
    for (qsizetype i = 1; i + 1 < cut.size(); ++i)
        EXPECT_DOUBLE_EQ(cut[i].rect.width(), 6);

    const auto dimmed = SpectrumBar::segments({Part{red, 1, true}}, QSizeF(10, 4));
    EXPECT_NEAR(dimmed[0].color.alphaF(), 0.22, 0.01);
}

TEST(KindChip, ShowsItsKindAndCount) {
    KindChip chip(Cat::image, 12345);
    EXPECT_EQ(chip.label()->text(), QStringLiteral("Images"));
    EXPECT_EQ(chip.countLabel()->text(), QLocale().toString(12345));
    EXPECT_EQ(chip.accessibleName(), QStringLiteral("Images, 12345"));
    EXPECT_EQ(chip.toolTip(), QStringLiteral("Show only images"));
    EXPECT_EQ(chip.dot()->color(), Theme::color(Cat::image));
    // The state is set as a field, so refresh() has to follow before the dot is checked.
    chip.on = true;
    chip.refresh();
    EXPECT_EQ(chip.dot()->color(), QColor(Qt::white));
    chip.on = false;
    chip.refresh();
    EXPECT_EQ(chip.dot()->color(), Theme::color(Cat::image));

    KindChip legend(Cat::video, QStringLiteral("2.1 GB"), QStringLiteral("Videos: 2.1 GB"));
    EXPECT_EQ(legend.countLabel()->text(), QStringLiteral("2.1 GB"));
    EXPECT_EQ(legend.accessibleName(), QStringLiteral("Videos, 2.1 GB"));
    EXPECT_EQ(legend.toolTip(), QStringLiteral("Videos: 2.1 GB"));

    OverflowChip overflow(3);
    EXPECT_EQ(overflow.label()->text(), QStringLiteral("+3"));
    EXPECT_EQ(overflow.accessibleName(), QStringLiteral("3 more kinds"));

    // A click without a callback does nothing; with one it reports.
    chip.show();
    QTest::mouseClick(&chip, Qt::LeftButton);
    int clicks = 0;
    chip.onClick = [&] { ++clicks; };
    QTest::mouseClick(&chip, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(KindChip, AQuietChipDrawsNoBackgroundUntilHovered) {
    KindChip loud(Cat::code, 3);
    KindChip quiet(Cat::code, 3);
    quiet.quiet = true;
    // No layout sizes these chips, so both get their hint size by hand and the same point lies in
    // the padding of each.
    for (KindChip* chip : {&loud, &quiet})
        chip->resize(chip->sizeHint());
    const QPoint inside(3, quiet.height() / 2); // in the left padding
    const QColor bare = quiet.grab().toImage().pixelColor(inside);
    EXPECT_NE(loud.grab().toImage().pixelColor(inside), bare);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // Sent directly, so the real pointer plays no part. No leave event follows: the last check
    // sees a chip that is quiet, hovered and on, and being on decides its colour.
    QCoreApplication::sendEvent(&quiet, &enter);
    EXPECT_NE(quiet.grab().toImage().pixelColor(inside), bare);
    quiet.on = true;
    quiet.refresh();
    EXPECT_EQ(quiet.grab().toImage().pixelColor(inside).rgb(), Theme::color(Cat::code).rgb());
}

// Gives the shown chips in their order on screen. The order of findChildren need not match the
// layout, hence the sort by x, which is right only once settle() has placed them. The overflow
// chip is not counted.
QList<KindChip*> kindChips(const HeaderView& header) {
    QList<KindChip*> result;
    for (KindChip* chip : header.chips()->findChildren<KindChip*>())
        if (!chip->isHidden()) result.append(chip);
    std::sort(result.begin(), result.end(), [](KindChip* a, KindChip* b) { return a->x() < b->x(); });
    return result;
}

class HeaderChipsTest : public ::testing::Test {
protected:
    void SetUp() override {
        header.show();
        header.resize(900, header.height());
        header.onKind = [this](std::optional<Cat> kind) { picked.append(kind); };
    }
    // Queued events run first, as they may change the chips; activating the layout then makes the
    // positions read next current. Needed after a setSpectrum or resize whose geometry or fold
    // count is checked.
    void settle() {
        QCoreApplication::processEvents();
        header.chips()->layout()->activate();
    }
    HeaderView header;
    QList<std::optional<Cat>> picked;
};

TEST_F(HeaderChipsTest, OneKindHidesTheRowUnlessItIsActive) {
    header.setSpectrum({{Cat::image, 4}}, std::nullopt);
    EXPECT_TRUE(header.chips()->isHidden());
    EXPECT_EQ(header.chips()->maximumHeight(), 0);
    EXPECT_TRUE(header.spectrum()->parts().isEmpty());

    // With its kind active the row has to stay, or no chip would be left to lift the filter:
    // clicking the one that is on reports nullopt.
    header.setSpectrum({{Cat::image, 4}}, Cat::image);
    settle();
    EXPECT_FALSE(header.chips()->isHidden());
    EXPECT_EQ(header.chips()->maximumHeight(), 22);
    const auto chips = kindChips(header);
    ASSERT_EQ(chips.size(), 1);
    EXPECT_TRUE(chips[0]->on);
    QTest::mouseClick(chips[0], Qt::LeftButton);
    EXPECT_EQ(picked, (QList<std::optional<Cat>>{std::nullopt}));
}

TEST_F(HeaderChipsTest, TheActiveKindLeadsAndTheOthersDim) {
    header.setSpectrum({{Cat::folder, 2}, {Cat::image, 3}, {Cat::code, 5}}, Cat::code);
    settle();
    const auto chips = kindChips(header);
    ASSERT_EQ(chips.size(), 3);
    EXPECT_EQ(chips[0]->category(), Cat::code);
    EXPECT_EQ(chips[1]->category(), Cat::folder);
    EXPECT_EQ(chips[2]->category(), Cat::image);
    EXPECT_TRUE(chips[0]->on);
    EXPECT_FALSE(chips[1]->on);
    // The bar keeps the order given to setSpectrum while the chips put the active kind first, so
    // code is chips[0] but parts[2].
    const auto parts = header.spectrum()->parts();
    ASSERT_EQ(parts.size(), 3);
    EXPECT_TRUE(parts[0].dimmed);
    EXPECT_TRUE(parts[1].dimmed);
    EXPECT_FALSE(parts[2].dimmed);
    QTest::mouseClick(chips[2], Qt::LeftButton);
    EXPECT_EQ(picked, (QList<std::optional<Cat>>{Cat::image}));
}

// A new count of the same kinds (a file came or went) is shown by the chips
// already there; a new order, or a count too wide for the row, makes them again.
TEST_F(HeaderChipsTest, NewCountsOfTheSameKindsKeepTheChips) {
    const QList<HeaderView::KindCount> parts{{Cat::folder, 2}, {Cat::image, 3}, {Cat::code, 5}};
    header.setSpectrum(parts, std::nullopt);
    settle();
    const auto made = kindChips(header);
    ASSERT_EQ(made.size(), 3);

    header.setSpectrum({{Cat::folder, 2}, {Cat::image, 4}, {Cat::code, 5}}, std::nullopt);
    settle();
    // The lists hold pointers, so they are equal only if the very same chip objects are still
    // there.
    EXPECT_EQ(kindChips(header), made);
    EXPECT_EQ(made[1]->countLabel()->text(), QLocale().toString(4));
    EXPECT_EQ(made[1]->accessibleName(), QStringLiteral("Images, 4"));
    EXPECT_EQ(made[0]->countLabel()->text(), QLocale().toString(2));

    // The active kind leads: the chips are made in the new order.
    header.setSpectrum({{Cat::folder, 2}, {Cat::image, 4}, {Cat::code, 5}}, Cat::code);
    settle();
    const auto reordered = kindChips(header);
    ASSERT_EQ(reordered.size(), 3);
    EXPECT_EQ(reordered[0]->category(), Cat::code);
    EXPECT_TRUE(reordered[0]->on);

    // A row just wide enough for the chips: a much longer count folds the last.
    header.setSpectrum(parts, std::nullopt);
    settle();
    // Built from the chips' own size hints, so the width follows the font in use. The two ASSERTs
    // after the resize confirm that nothing is folded before the count grows.
    int needed = 36 + 40;
    for (KindChip* chip : kindChips(header))
        needed += int(std::ceil(chip->sizeHint().width())) + header.chips()->layout()->spacing();
    header.resize(needed, header.height());
    settle();
    ASSERT_EQ(header.hiddenChipCount(), 0);
    ASSERT_EQ(kindChips(header).size(), 3);
    header.setSpectrum({{Cat::folder, 2}, {Cat::image, 3}, {Cat::code, 5'000'000'000'000}}, std::nullopt);
    settle();
    EXPECT_GT(header.hiddenChipCount(), 0);
    EXPECT_NE(header.chips()->findChild<OverflowChip*>(), nullptr);
}

TEST_F(HeaderChipsTest, ChipsThatDoNotFitFoldIntoTheOverflowChip) {
    QList<HeaderView::KindCount> nine;
    for (Cat kind : Theme::allCategories)
        nine.append({kind, 1000 + int(kind)});
    header.resize(2400, header.height());
    header.setSpectrum(nine, std::nullopt);
    settle();
    EXPECT_EQ(header.hiddenChipCount(), 0);

    // Narrow enough that only some fit.
    header.resize(360, header.height());
    settle();
    const int hidden = header.hiddenChipCount();
    ASSERT_GT(hidden, 0);
    ASSERT_LT(hidden, 9);
    EXPECT_EQ(kindChips(header).size(), 9 - hidden);
    auto* overflow = header.chips()->findChild<OverflowChip*>();
    ASSERT_NE(overflow, nullptr);
    EXPECT_EQ(overflow->label()->text(), QStringLiteral("+%1").arg(hidden));
    EXPECT_TRUE(overflow->toolTip().endsWith(QStringLiteral("Other ") + QLocale().toString(1008)));
    EXPECT_EQ(overflow->toolTip().count(QStringLiteral(", ")), hidden - 1);

    // The caller owns the menu. Its last action is the kind the tooltip ends with, and triggering
    // it picks that kind as a click on its chip would.
    std::unique_ptr<QMenu> menu(header.makeKindMenu());
    ASSERT_EQ(menu->actions().size(), hidden);
    EXPECT_EQ(menu->actions().last()->text(), QStringLiteral("Other   ") + QLocale().toString(1008));
    EXPECT_FALSE(menu->actions().last()->icon().isNull());
    menu->actions().last()->trigger();
    EXPECT_EQ(picked, (QList<std::optional<Cat>>{Cat::other}));

    // So narrow that nothing fits: the first chip and an overflow chip for the rest.
    header.resize(60, header.height());
    settle();
    // The same floor as in KindChips::fit: one chip stays even without room, so 9 - 1 = 8 are
    // folded.
    EXPECT_EQ(kindChips(header).size(), 1);
    EXPECT_EQ(header.hiddenChipCount(), 8);
}

} // namespace
