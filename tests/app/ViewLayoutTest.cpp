/*
 * Checks the arithmetic behind several views against worked figures: squarified tiles, justified
 * mosaic rows, label contrast, column fitting and item grouping. Small builders make file items
 * and areas, each test passes them straight to the static functions, and the results are compared
 * with literal rectangles, widths or titles. Most tests run a table of cases and name the current
 * one with SCOPED_TRACE, so a failure tells which row broke. The tests share no fixture; what
 * outlasts one of them is the stored GroupBy setting, which the last test sets back to none.
 */
#include "Browser/ViewSupport/ViewLayout.h"
#include "Browser/ViewSupport/ViewLayoutGrouping.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// The id is a hash of the name alone, so two items of the same name get the same id even under
// different parents. Give items in one list different names where identity could matter.
FileItem item(const QString& name, FileItem::Kind kind = FileItem::Kind::file, int64_t size = 0,
              Date modified = {}, const QUrl& parent = FileUrl::fromPath("/data", true)) {
    FileItem f;
    f.id = qHash(name);
    f.parent = parent;
    f.name = name;
    f.kind = kind;
    f.size = size;
    f.modified = modified;
    return f;
}

// Each item is named after its index, so a test can tell which input a cell came from. Bytes are
// ten times the area, which keeps the two apart: a cell that reported its area as its bytes would
// fail.
std::vector<Squarify::Input> inputs(const std::vector<double>& areas) {
    std::vector<Squarify::Input> out;
    for (size_t i = 0; i < areas.size(); ++i)
        out.push_back({item(QString::number(i)), areas[i], areas[i] * 10});
    return out;
}

// The tolerance is absolute, a thousandth of a point, because expected sides such as 4 / (7 / 3)
// have no exact binary value.
void expectRect(const QRectF& actual, const QRectF& expected) {
    EXPECT_NEAR(actual.x(), expected.x(), 1e-3);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-3);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-3);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-3);
}

TEST(ViewLayoutSquarify, LaysRowsAlongTheShorterSideAndStopsBelowOnePoint) {
    EXPECT_TRUE(Squarify::layout({}, QRectF(0, 0, 100, 100)).empty());

    // One item as large as the rectangle fills it.
    auto one = Squarify::layout(inputs({5000}), QRectF(10, 20, 100, 50));
    // ASSERT rather than EXPECT, here and before the other indexed reads: with a wrong count the
    // test must stop before it reads past the end.
    ASSERT_EQ(one.size(), 1u);
    expectRect(one[0].rect, QRectF(10, 20, 100, 50));
    EXPECT_EQ(one[0].bytes, 50000);

    // The classic 6 × 4 example: a column of two on the left, a row of two
    // along the top of what is left, then single columns; the remaining strip
    // is 0.6 wide and the last item gets no cell.
    const auto cells = Squarify::layout(inputs({6, 6, 4, 3, 2, 2, 1}), QRectF(0, 0, 6, 4));
    ASSERT_EQ(cells.size(), 6u);
    // Height of the row that holds 4 and 3. The first column is 12 / 4 = 3 wide, which leaves a
    // strip 3 wide and 4 high; the areas 4 + 3 spread over its width of 3 give 7 / 3. Below it 5 /
    // 3 remains, so an area of 2 becomes a column 2 / (5 / 3) = 1.2 wide.
    const double t = 7.0 / 3;
    const QRectF expected[] = {{0, 0, 3, 2},       {0, 2, 3, 2},
                               {3, 0, 4 / t, t},   {3 + 4 / t, 0, 3 / t, t},
                               {3, t, 1.2, 4 - t}, {4.2, t, 1.2, 4 - t}};
    for (size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cells[i].item.name, QString::number(i));
        expectRect(cells[i].rect, expected[i]);
    }

    // Areas short of the rectangle cover only its top-left part.
    const auto partial = Squarify::layout(inputs({2500, 2500}), QRectF(0, 0, 100, 100));
    // Together 5000 over the side of 100 gives a column 50 wide, split into two heights of 50. The
    // areas are taken as they are and not stretched to fill the rectangle.
    ASSERT_EQ(partial.size(), 2u);
    expectRect(partial[0].rect, QRectF(0, 0, 50, 50));
    expectRect(partial[1].rect, QRectF(0, 50, 50, 50));

    // A first column that leaves less than a point ends the layout.
    EXPECT_EQ(Squarify::layout(inputs({9950, 50}), QRectF(0, 0, 100, 100)).size(), 1u);
}

TEST(ViewLayoutSquarify, CellsTileTheRectangleWithoutOverlap) {
    // Areas fall off as 1, 1/2, 1/3 and so on, largest first, so big and small cells meet in one
    // layout. They can be scaled to the rectangle only once the sum is complete, hence the second
    // loop.
    std::vector<double> areas;
    double sum = 0;
    for (int i = 0; i < 60; ++i)
        areas.push_back(1000.0 / (i + 1)), sum += areas.back();
    const QRectF rect(0, 0, 640, 360);
    for (double& a : areas)
        a = a / sum * rect.width() * rect.height();
    const auto cells = Squarify::layout(inputs(areas), rect);
    double covered = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        const QRectF r = cells[i].rect;
        // Comparing by the same index also checks that cells come out in input order. The
        // tolerance has a relative part for large cells and a fixed part for small ones.
        EXPECT_NEAR(r.width() * r.height(), areas[i], 1e-6 * areas[i] + 1e-6);
        EXPECT_TRUE(rect.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(r)) << i;
        // Compares each pair once. Neighbours share an edge, and rounding may leave a sliver
        // there, so the overlap is held under a tiny area instead of exactly zero.
        for (size_t j = 0; j < i; ++j) {
            const QRectF overlap = r.intersected(cells[j].rect);
            EXPECT_LT(overlap.width() * overlap.height(), 1e-6) << i << " " << j;
        }
        covered += r.width() * r.height();
    }
    // One percent is left open because the layout may end with a strip under one point and drop
    // the items that would have gone there.
    EXPECT_GT(covered, rect.width() * rect.height() * 0.99);
}

TEST(ViewLayoutSquarify, MapCellsTakeTheLargestItemsAndGatherTheRestIntoOneTile) {
    std::vector<std::pair<FileItem, double>> input;
    for (int i = 0; i < 401; ++i)
        input.push_back({item(QString::number(i)), 1000.0});
    // Too small a view (the inset area 20 points or less) or nothing to show: no cells.
    EXPECT_TRUE(Squarify::mapCells(input, QRectF(0, 0, 45, 200)).empty());
    // The margins take 25 points off the width and 13 off the height, so a width of 45 and a
    // height of 33 each leave exactly 20, the largest side that still gives no cells.
    EXPECT_TRUE(Squarify::mapCells(input, QRectF(0, 0, 200, 33)).empty());
    EXPECT_TRUE(Squarify::mapCells({{item("a"), 0}}, QRectF(0, 0, 200, 200)).empty());

    struct Case {
        const char* what;
        int count;
        double smallBytes; // each item past the first 400
        size_t gatheredAt; // where the gathered tile lies in layout order
        int64_t gathered;  // 0: no gathered tile
    };
    // 400 items of 1000 bytes, then the rest.
    const Case cases[] = {
        {"no more than the limit", 400, 0, 0, 0},
        {"one past the limit", 401, 1000, 400, 1},
        // 9,600 small files that together outweigh every large one: the
        // gathered tile is the largest and is laid out first.
        {"a folder of many small files", 10000, 100, 0, 9600},
    };
    // The pane of 825 × 413 less its margins, 12.5 on the left and right and 6.5 at the top and
    // bottom.
    const double area = 800.0 * 400.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<FileItem, double>> folder;
        for (int i = 0; i < c.count; ++i)
            folder.push_back({item(QString::number(i)), i < 400 ? 1000.0 : c.smallBytes});
        const auto cells = Squarify::mapCells(folder, QRectF(0, 0, 825, 413));
        // At most 400 items keep a tile of their own, and whatever is left shares one more. With
        // 401 items the single leftover still becomes a gathered tile with a count of 1.
        ASSERT_EQ(cells.size(), c.gathered ? 401u : 400u);
        double covered = 0, bytes = 0;
        int gatheredTiles = 0;
        for (size_t i = 0; i < cells.size(); ++i) {
            covered += cells[i].rect.width() * cells[i].rect.height();
            bytes += cells[i].bytes;
            if (cells[i].gathered) {
                ++gatheredTiles;
                // Position follows weight: 9,600 × 100 = 960,000 bytes outweigh any single 1000,
                // so that tile comes first, while a lone leftover of 1000 ties with the others and
                // stays last.
                EXPECT_EQ(i, c.gatheredAt);
                EXPECT_EQ(cells[i].gathered, c.gathered);
                EXPECT_DOUBLE_EQ(cells[i].bytes, c.smallBytes * double(c.gathered));
            }
        }
        // The checks inside the loop run only when a gathered tile turns up, so this count is what
        // catches a missing one.
        EXPECT_EQ(gatheredTiles, c.gathered ? 1 : 0);
        EXPECT_NEAR(covered, area, 1e-6 * area); // the map fills the pane
        // Nothing is lost by gathering: the last case must add up to 400,000 + 960,000 = 1,360,000
        // bytes.
        EXPECT_DOUBLE_EQ(bytes, 400 * 1000.0 + c.smallBytes * double(c.gathered));
        EXPECT_NEAR(cells.front().rect.x(), 12.5, 1e-9);
        EXPECT_NEAR(cells.front().rect.y(), 6.5, 1e-9);
    }
}

TEST(ViewLayoutMosaic, JustifiesRowsToTheWidth) {
    struct Case {
        const char* name;
        QList<double> aspects;
        double width, rowHeight;
        QList<QSizeF> expected;
    };
    // In the first case five items at height 170 overrun 900, so the row closes. Less four gaps of
    // 4 that leaves 884, and 884 / 6.27 = 140.99 gives the height 140. Widths are rounded down
    // from the unrounded height, 1.5 × 140.99 to 211, and the last item takes what remains, 190
    // instead of 187, so the row ends flush. An open last row keeps the wanted height, rounded
    // down: 172.8 becomes 172.
    const Case cases[] = {
        {"two closed rows",
         {1.5, 0.66, 1.78, 1, 1.33, 0.75, 1.5, 1.5, 0.56, 1},
         900,
         170,
         {{211, 140},
          {93, 140},
          {250, 140},
          {140, 140},
          {190, 140},
          {124, 166},
          {249, 166},
          {249, 166},
          {93, 166},
          {169, 166}}},
        {"open last row", {2, 2, 2, 1}, 1000, 172.8, {{330, 165}, {330, 165}, {332, 165}, {172, 172}}},
        {"wide ratio limited, 40-point floor", {3.5}, 100, 134.4, {{100, 40}}},
        {"narrow ratio limited, open row", {0.1}, 500, 134.4, {{60, 134}}},
        {"not a number counts as the narrowest", {std::nan("")}, 500, 134.4, {{60, 134}}},
        {"no width: unlimited and unrounded",
         {1, 1.25, 5},
         0,
         134.4,
         {{134.4, 134.4}, {168, 134.4}, {672, 134.4}}},
        {"empty", {}, 900, 170, {}},
        {"empty without width", {}, 0, 170, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QSizeF> sizes = MosaicLayout::justify(c.aspects, c.width, c.rowHeight, MosaicLayout::gap);
        ASSERT_EQ(sizes.size(), c.expected.size());
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            EXPECT_NEAR(sizes[i].width(), c.expected[i].width(), 1e-9) << i;
            EXPECT_NEAR(sizes[i].height(), c.expected[i].height(), 1e-9) << i;
        }
    }
    // A width that is not a number gives the same unrounded sizes as no width at all.
    EXPECT_EQ(MosaicLayout::justify({1}, std::nan(""), 100, 4), (QList<QSizeF>{{100, 100}}));
    EXPECT_EQ(MosaicLayout::defaultAspect(item("f", FileItem::Kind::folder)), 1.25);
    EXPECT_EQ(MosaicLayout::defaultAspect(item("p", FileItem::Kind::package)), 1.0);
    // A pane as narrow as 20 yields 0, which justify treats as having no width to fill.
    EXPECT_EQ(MosaicLayout::layoutWidth(933), 900);
    EXPECT_EQ(MosaicLayout::layoutWidth(20), 0);
}

TEST(ViewLayoutContrast, EveryTileLabelStandsOutAtLeastFourAndAHalfToOne) {
    // A black label at 0.64 on a white tile: a grey of 0.36, the darker
    // colour; a white label at 0.76 on a black tile: a grey of 0.76, the lighter.
    const double grey = std::pow((0.36 + 0.055) / 1.055, 2.4);
    // Contrast is (lighter + 0.05) / (darker + 0.05) on linear luminance. White counts as 1, so
    // the top is 1.05 and the result about 6.7.
    EXPECT_NEAR(SizeMapStyle::labelContrast(Qt::white, Qt::white, SizeMapStyle::TileState::normal, false),
                1.05 / (grey + 0.05), 1e-9);
    // Here the tile is the darker side with luminance 0, which leaves 0.05 below the line and a
    // ratio of about 11.8.
    const double light = std::pow((0.76 + 0.055) / 1.055, 2.4);
    EXPECT_NEAR(SizeMapStyle::labelContrast(Qt::black, Qt::black, SizeMapStyle::TileState::normal, true),
                (light + 0.05) / 0.05, 1e-9);

    // Covers each category in each state and both appearances, so a changed colour or label
    // opacity that drops one combination under 4.5 fails here and the message names it.
    for (bool dark : {false, true})
        for (Theme::Category category : Theme::allCategories)
            for (auto state : {SizeMapStyle::TileState::normal, SizeMapStyle::TileState::hover,
                               SizeMapStyle::TileState::selected})
                EXPECT_GE(SizeMapStyle::labelContrast(category, state, dark), 4.5)
                    << Theme::toString(category).toStdString() << " state " << int(state) << " dark " << dark;
}

TEST(ViewLayoutFitting, OtherColumnsGiveUpTheirSpareWidthBeforeTheNameColumnShrinks) {
    const QList<NameColumnFitting::Column> firstLaunch = {{"modified", 130}, {"size", 120}, {"kind", 150}};
    struct Case {
        const char* name;
        double available;
        QList<NameColumnFitting::Column> columns;
        QList<double> widths;
        double nameWidth;
    };
    // At 476 the name column keeps its minimum of 200, so the others must fit 400 into 276 and
    // give up 124. Their spare widths above the floors 88, 84 and 80 are 42, 36 and 70, together
    // 148, and each gives up 124/148 of its own. Once the floors are reached the total may exceed
    // what is available: at 100 the columns still add up to 452.
    const Case cases[] = {
        {"wide enough", 776, firstLaunch, {130, 120, 150}, 376},
        {"shared shrinking",
         476,
         firstLaunch,
         {130 - 42 * 124.0 / 148, 120 - 36 * 124.0 / 148, 150 - 70 * 124.0 / 148},
         200},
        {"floors, name at its minimum", 276, firstLaunch, {88, 84, 80}, 200},
        {"narrower than the floors", 100, firstLaunch, {88, 84, 80}, 200},
        {"a user's wider kind column",
         776,
         {{"modified", 130}, {"size", 120}, {"kind", 200}},
         {130, 120, 200},
         326},
        {"a column below its floor keeps it",
         276,
         {{"modified", 130}, {"size", 60}, {"kind", 150}},
         {88, 60, 80},
         200},
        {"nothing to spare", 250, {{"size", 60}}, {60}, 200},
        {"no other columns", 500, {}, {}, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fit = NameColumnFitting::fit(c.available, c.columns);
        ASSERT_EQ(fit.widths.size(), c.widths.size());
        for (qsizetype i = 0; i < fit.widths.size(); ++i)
            EXPECT_NEAR(fit.widths[i], c.widths[i], 1e-9) << i;
        EXPECT_NEAR(fit.nameWidth, c.nameWidth, 1e-9);
    }
    // The same case as a plain number, 130 − 42 × 124 / 148 ≈ 94.8, so a slip in the table's
    // formula would not go unnoticed.
    EXPECT_NEAR(NameColumnFitting::fit(476, firstLaunch).widths[0], 94.8, 0.05);
    // 820 + 16 − 800 = 36.
    EXPECT_EQ(NameColumnFitting::chrome(820, 16, 800), 36);
    // A width is set again only when it differs by more than half a point; exactly 0.5 is left
    // alone.
    EXPECT_FALSE(NameColumnFitting::shouldSet(100, 100.5));
    EXPECT_TRUE(NameColumnFitting::shouldSet(100, 100.6));
}

// Titles of a grouping, in order, each with the names of its items.
QList<std::pair<QString, QStringList>> titled(const GroupBy::Groups& groups) {
    QList<std::pair<QString, QStringList>> out;
    for (const auto& [t, items] : groups) {
        QStringList names;
        for (const FileItem& f : items)
            names.append(f.name);
        out.append({t, names});
    }
    return out;
}

TEST(ViewLayoutGrouping, DateGroupsCountFromTheRunAndPutPinnedFirst) {
    // A fixed noon keeps the result independent of the day the test runs, and an hour earlier is
    // still the same day.
    const QDateTime now(QDate(2026, 6, 15), QTime(12, 0));
    const Date n = Date::fromDateTime(now);
    auto at = [](int y, int m, int d) { return Date::fromDateTime(QDateTime(QDate(y, m, d), QTime(10, 0))); };
    // Edge cases: exactly 604,800 seconds back is already outside the seven days, and a date two
    // days ahead falls into Previous 7 Days. Yesterday goes by the calendar, since 10:00 on the
    // 14th is 26 hours before now.
    const QList<FileItem> items = {
        item("old", FileItem::Kind::file, 1, at(2019, 3, 1)),
        item("pinned", FileItem::Kind::file, 1, n),
        item("today", FileItem::Kind::file, 1, n.addingSeconds(-3600)),
        item("newer year", FileItem::Kind::file, 1, at(2023, 1, 1)),
        item("yesterday", FileItem::Kind::file, 1, at(2026, 6, 14)),
        item("three days", FileItem::Kind::file, 1, n.addingSeconds(-3 * 86400)),
        item("seven days", FileItem::Kind::file, 1, n.addingSeconds(-604800)),
        item("future", FileItem::Kind::file, 1, n.addingSeconds(2 * 86400)),
        item("this year", FileItem::Kind::file, 1, at(2026, 2, 1)),
        item("server pinned", FileItem::Kind::file, 1, n, QUrl("kestrove-remote:/.kestrove-remote/X/")),
    };
    int pinReads = 0;
    // Names both items as pinned whatever folder is asked about, so the remote item landing under
    // Today shows that its pin is not applied.
    auto pins = [&](const QUrl&) {
        ++pinReads;
        return QStringList{"pinned", "server pinned"};
    };
    const auto groups = titled(GroupBy::group(items, GroupBy::Mode::date, now, pins, {}));
    // Years run newest first although the 2019 item comes first in the input; within a group the
    // items keep their input order.
    const QList<std::pair<QString, QStringList>> expected = {
        {"Pinned", {"pinned"}},
        {"Today", {"today", "server pinned"}},
        {"Yesterday", {"yesterday"}},
        {"Previous 7 Days", {"three days", "future"}},
        {"Previous 30 Days", {"seven days"}},
        {"Earlier This Year", {"this year"}},
        {"2023", {"newer year"}},
        {"2019", {"old"}},
    };
    EXPECT_EQ(groups, expected);
    // The items lie in two folders, yet there is one read: nine items share the one for /data, and
    // the remote folder is not asked about.
    EXPECT_EQ(pinReads, 1); // once per folder
}

TEST(ViewLayoutGrouping, SizeNameAndKindTitles) {
    const QDateTime now = QDateTime::currentDateTime();
    struct Case {
        GroupBy::Mode mode;
        FileItem item;
        QString title;
    };
    // Size limits are decimal and belong to the larger group: 999,999 is Small, 1,000,000 is
    // Medium. A folder ignores its size, a package does not. Names go by their first character in
    // upper case, with # for digits, signs and the empty name. The bold 𝐀 takes two UTF-16 units,
    // so cutting the name after one unit would break it.
    const Case cases[] = {
        {GroupBy::Mode::size, item("a", FileItem::Kind::file, 999'999'999), "Large (100 MB – 1 GB)"},
        {GroupBy::Mode::size, item("a", FileItem::Kind::file, 1'000'000'000), "Huge (over 1 GB)"},
        {GroupBy::Mode::size, item("a", FileItem::Kind::file, 999'999), "Small (under 1 MB)"},
        {GroupBy::Mode::size, item("a", FileItem::Kind::file, 1'000'000), "Medium (1 – 100 MB)"},
        {GroupBy::Mode::size, item("a", FileItem::Kind::folder, 5'000'000'000), "Folders"},
        {GroupBy::Mode::size, item("A.app", FileItem::Kind::package, 2'000'000), "Medium (1 – 100 MB)"},
        {GroupBy::Mode::name, item("apple"), "A"},
        {GroupBy::Mode::name, item("Apple"), "A"},
        {GroupBy::Mode::name, item(QString::fromUtf8("été")), QString::fromUtf8("É")},
        {GroupBy::Mode::name, item("7 days"), "#"},
        {GroupBy::Mode::name, item("_x"), "#"},
        {GroupBy::Mode::name, item(""), "#"},
        {GroupBy::Mode::name, item(QString::fromUtf8("𝐀bc")), QString::fromUtf8("𝐀")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GroupBy::title(c.item, c.mode, now, {}), c.title) << c.item.name.toStdString();

    // Unknown sizes rank after the known titles; kinds sort by title with Pinned first.
    const QList<FileItem> items = {item("z.txt"), item("b.png"), item("pinned.txt"), item("c.zip"),
                                   item("d", FileItem::Kind::folder)};
    // The folder test comes first, so a folder is grouped as one whatever its name ends in.
    auto category = [](const FileItem& f) {
        if (f.kind == FileItem::Kind::folder) return Theme::Category::folder;
        if (f.name.endsWith(".png")) return Theme::Category::image;
        if (f.name.endsWith(".zip")) return Theme::Category::archive;
        return Theme::Category::document;
    };
    auto pins = [](const QUrl&) { return QStringList{"pinned.txt"}; };
    const auto kinds = titled(GroupBy::group(items, GroupBy::Mode::kind, now, pins, category));
    // pinned.txt counts as a document too, but is listed under Pinned alone.
    const QList<std::pair<QString, QStringList>> expected = {
        {"Pinned", {"pinned.txt"}}, {"Archives", {"c.zip"}}, {"Documents", {"z.txt"}},
        {"Folders", {"d"}},         {"Images", {"b.png"}},
    };
    EXPECT_EQ(kinds, expected);
    // Without grouping there is one group with an empty title, and the pinned file gets no group
    // of its own.
    const auto none = titled(GroupBy::group(items, GroupBy::Mode::none, now, pins, category));
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none[0].first, QString());
    EXPECT_EQ(none[0].second.size(), 5);
    EXPECT_TRUE(GroupBy::group({}, GroupBy::Mode::kind, now, pins, category).isEmpty());
}

TEST(ViewLayoutGrouping, SettingReadsUnknownTextAsNone) {
    // Matching is exact, including case. fromString reports unknown text as no value, and current
    // turns that into none.
    EXPECT_EQ(GroupBy::fromString(u"date"), GroupBy::Mode::date);
    EXPECT_EQ(GroupBy::fromString(u"Date"), std::nullopt);
    UserDefaults::standard().setValue("GroupBy", "weekday");
    EXPECT_EQ(GroupBy::current(), GroupBy::Mode::none);
    GroupBy::setCurrent(GroupBy::Mode::size);
    // Checks the stored text itself, since a changed spelling would make settings saved earlier
    // read as none.
    EXPECT_EQ(UserDefaults::standard().stringValue("GroupBy"), "size");
    EXPECT_EQ(GroupBy::current(), GroupBy::Mode::size);
    // The defaults outlive this test, so grouping is switched off again for whatever runs next in
    // the same process.
    GroupBy::setCurrent(GroupBy::Mode::none);
}

} // namespace
