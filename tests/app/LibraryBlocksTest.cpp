/*
 * Tests the library's small building blocks: the wrapping row, the tab looks, the pill button, the
 * caption label and clearing a search. FlowRow is tested first through arrange() on sizes alone
 * and then as a layout moving real widgets, which tells a fault in the arithmetic from one in the
 * placement. The tests share no state.
 */
#include "Library/FlowRow.h"
#include "Library/LibraryCenter.h"
#include "Library/LibraryLook.h"
#include "Library/LibraryPill.h"
#include "Library/LibrarySearch.h"

#include <QLabel>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// A widget of a fixed ideal size.
class Block : public QWidget {
public:
    explicit Block(QSize size, QWidget* parent = nullptr) : QWidget(parent), m_size(size) {}
    // A bare QWidget without a layout has no valid size hint, so this override gives FlowRow
    // something to measure.
    QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

} // namespace

TEST(LibraryBlocks, FlowRowWrapsItemsOntoLines) {
    struct Case {
        const char* what;
        QList<QSize> sizes;
        std::optional<int> width;
        QList<QPoint> origins;
        int usedWidth;
        int height;
    };
    // The spacing is 7 between items and between lines. In the first wrapping case the second item
    // spans 47 to 87; the third would span 94 to 134, past 100, so it starts a line at 20 + 7 = 27
    // and the height is 27 + 10 = 37. The used width is the widest line, 87 rather than the 100
    // offered, and it exceeds the offer when an item overhangs.
    const QList<Case> cases = {
        {"no items", {}, std::nullopt, {}, 0, 0},
        {"no items in a width", {}, 100, {}, 0, 0},
        {"one line without a width",
         {{30, 10}, {40, 20}, {50, 15}},
         std::nullopt,
         {{0, 0}, {37, 0}, {84, 0}},
         134,
         20},
        {"wraps when the next item would pass the width",
         {{40, 10}, {40, 20}, {40, 10}},
         100,
         {{0, 0}, {47, 0}, {0, 27}},
         87,
         37},
        {"an item ending exactly at the width stays", {{40, 10}, {53, 10}}, 100, {{0, 0}, {47, 0}}, 100, 10},
        {"one point more wraps", {{40, 10}, {54, 10}}, 100, {{0, 0}, {0, 17}}, 54, 27},
        {"a first item wider than the width overhangs and the next wraps",
         {{150, 12}, {20, 10}},
         100,
         {{0, 0}, {0, 19}},
         150,
         29},
        {"lines as high as their highest item",
         {{10, 5}, {10, 30}, {90, 8}},
         40,
         {{0, 0}, {17, 0}, {0, 37}},
         90,
         45},
    };
    for (const Case& c : cases) {
        const FlowRow::Arrangement got = FlowRow::arrange(c.sizes, c.width, 7);
        EXPECT_EQ(got.origins, c.origins) << c.what;
        EXPECT_EQ(got.width, c.usedWidth) << c.what;
        EXPECT_EQ(got.height, c.height) << c.what;
    }
}

TEST(LibraryBlocks, FlowRowPlacesWidgetsAtTheirIdealSizes) {
    QWidget host;
    auto* row = new FlowRow(&host);
    auto* a = new Block({60, 20}, &host);
    auto* hidden = new Block({500, 500}, &host);
    auto* b = new Block({50, 30}, &host);
    auto* c = new Block({80, 20}, &host);
    row->addWidget(a);
    row->addWidget(hidden);
    row->addWidget(b);
    row->addWidget(c);
    // The host is never shown, so none of the blocks is visible on screen. The row must skip only
    // the one hidden explicitly, or the others would get no place.
    hidden->hide();
    EXPECT_EQ(row->spacing(), 7);
    EXPECT_EQ(row->sizeHint(), QSize(60 + 7 + 50 + 7 + 80, 30));
    // 60 + 7 + 50 = 117 fits in 130, but 7 + 80 more makes 204, so c goes below the 30 high b.
    EXPECT_EQ(row->heightForWidth(130), 30 + 7 + 20);

    row->setGeometry(QRect(10, 5, 130, 100));
    // Positions count from the rectangle's corner: b is at 10 + 60 + 7 = 77, and c at 5 + 30 + 7 =
    // 42.
    EXPECT_EQ(a->geometry(), QRect(10, 5, 60, 20));
    EXPECT_EQ(b->geometry(), QRect(77, 5, 50, 30));
    EXPECT_EQ(c->geometry(), QRect(10, 42, 80, 20));
}

TEST(LibraryBlocks, TabLooks) {
    EXPECT_EQ(LibraryLook::name(LibraryTab::everything), QStringLiteral("Everything"));
    EXPECT_EQ(LibraryLook::name(LibraryTab::downloads), QStringLiteral("Downloads"));
    EXPECT_EQ(LibraryLook::symbol(LibraryTab::screenshots), QStringLiteral("camera.viewfinder"));
    // The tabs borrow the theme's colours, so the expected values are looked up for light and
    // dark. dynamicColor leaves that choice to resolve().
    for (const bool dark : {false, true}) {
        EXPECT_EQ(LibraryLook::color(LibraryTab::everything, dark), Theme::color(Theme::Role::accent, dark));
        EXPECT_EQ(LibraryLook::color(LibraryTab::screenshots, dark),
                  Theme::color(Theme::Category::app, dark));
        EXPECT_EQ(LibraryLook::color(LibraryTab::downloads, dark), Theme::color(Theme::Category::code, dark));
        EXPECT_EQ(LibraryLook::color(LibraryTab::other, dark), Theme::color(Theme::Category::other, dark));
        EXPECT_EQ(LibraryLook::color(LibraryTab::music, dark), Theme::color(Theme::Category::audio, dark));
        EXPECT_EQ(LibraryLook::dynamicColor(LibraryTab::pictures).resolve(dark),
                  Theme::color(Theme::Category::image, dark));
    }
    EXPECT_EQ(LibraryLook::kindTabs.front(), LibraryTab::pictures);
    EXPECT_EQ(LibraryLook::kindTabs.back(), LibraryTab::other);

    // With the final flag set, the card's tab is screenshots, although a .png is also a picture.
    LibraryFile shot(QStringLiteral("/home/u/Desktop/Shot.png"), 10, Date::fromUnix(0.0), std::nullopt, true);
    EXPECT_EQ(LibraryLook::cardTab(shot), LibraryTab::screenshots);
    EXPECT_EQ(LibraryLook::cardTab(LibraryFile(QStringLiteral("/a/b.mp3"), 1, Date::fromUnix(0.0))),
              LibraryTab::music);
    EXPECT_EQ(LibraryLook::cardTab(LibraryFile(QStringLiteral("/a/b"), 1, Date::fromUnix(0.0))),
              LibraryTab::other);
}

TEST(LibraryBlocks, PillRunsItsActionAndSizesToItsLabel) {
    int runs = 0;
    LibraryPill* pill =
        LibraryBlocks::pill(QStringLiteral("xmark"), QStringLiteral("Clear the search"), [&] { ++runs; });
    // Declared after runs, so the pill and its callback are gone before the counter they refer to.
    std::unique_ptr<LibraryPill> owner(pill);
    pill->resize(pill->sizeHint());
    QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());
    EXPECT_EQ(runs, 1);
    // The capsule's ends are round: a corner takes no click.
    QTest::mouseClick(pill, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(runs, 1);

    const QSize withSymbol = pill->sizeHint();
    pill->setSymbol(QString());
    // An empty symbol gives back its room, 17 of width; the check after the new title therefore
    // starts from this narrower size.
    EXPECT_EQ(pill->sizeHint().width(), withSymbol.width() - 17);
    pill->setTitle(QStringLiteral("Clear the search and more"));
    EXPECT_GT(pill->sizeHint().width(), withSymbol.width() - 17);
    EXPECT_EQ(pill->accessibleName(), QStringLiteral("Clear the search and more"));
}

TEST(LibraryBlocks, RowLabelIsACapitalisedCaption) {
    std::unique_ptr<QLabel> label(LibraryBlocks::rowLabel(QStringLiteral("Saved searches")));
    EXPECT_EQ(label->text(), QStringLiteral("SAVED SEARCHES"));
    EXPECT_EQ(label->contentsMargins(), QMargins(0, 5, 0, 5));
    // Qt keeps letter spacing in 64ths, so 0.8 comes back as about 0.797.
    EXPECT_NEAR(label->font().letterSpacing(), 0.8, 0.01);
}

TEST(LibraryBlocks, ClearSearchEmptiesTheTextAndLiftsTheSource) {
    // The places lie under a made-up path, so no real library takes part. The search is handed the
    // center's address, so the center is declared first and destroyed last.
    LibraryCenter center(LibraryCenter::Places::under(QUrl(QStringLiteral("file:///nonexistent-library"))));
    LibrarySearch search(&center);
    search.setText(QStringLiteral("invoice kind:pdf"));
    search.setPickedSource(DownloadSource{QStringLiteral("mail"), QStringLiteral("Mail"), true});
    LibraryBlocks::clearSearch(search);
    EXPECT_TRUE(search.text().isEmpty());
    EXPECT_FALSE(search.pickedSource().has_value());

    // With an empty text, only the source goes.
    search.setPickedSource(DownloadSource{QStringLiteral("web"), QStringLiteral("Web"), false});
    LibraryBlocks::clearSearch(search);
    EXPECT_FALSE(search.pickedSource().has_value());
}
