/*
 * Tests the tiles, the spectrum bar and the saved-search row of the library page. Plain functions
 * in LibraryTiles turn counts and bytes into widths, texts and highlights; the widgets draw these
 * and write a clicked tab or saved search back to LibrarySearch. Listings are built by hand, so no
 * test here starts a scan. draw() gets the listing and tab as arguments, while refresh() takes the
 * current state from the search.
 */
#include "Library/LibraryTiles.h"
#include "Library/LibraryCenter.h"
#include "Library/LibraryLook.h"
#include "Library/LibrarySearch.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Sets US English for the life of the object, so grouping and decimal signs in the expected texts
// hold on any machine. The old default is saved before the constructor body runs and comes back
// even when an ASSERT leaves the test early.
struct EnglishLocale {
    QLocale before = QLocale();
    EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(before); }
};

// Fills in the counts only; everything else in the listing keeps its default.
LibraryListing listingOf(const QHash<LibraryTab, LibraryTotals::Slice>& counts) {
    LibraryListing listing;
    listing.counts = counts;
    return listing;
}

// Empty places give the center no folders to look through.
LibraryCenter::Places nowhere() {
    return {};
}

// Deferred deletions are sent by hand because processEvents() leaves them queued. Then replaced
// chips are really gone.
void flush() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

TEST(LibraryTiles, SpectrumWidthsShareTheRoomByBytes) {
    struct Case {
        const char* what;
        QList<double> bytes;
        double width;
        QList<double> widths;
    };
    // Each gap takes 2 points. For {1, 1, 2} in 404, two gaps leave 400, shared as 100, 100 and
    // 200. For {1, 999999} in 202, one gap leaves 200; the small share of 0.0002 is raised to 4,
    // and the large one keeps its 199.9998 because the raise is not taken from it.
    const QList<Case> cases = {
        {"no parts", {}, 300, {}},
        {"one part fills the bar", {500}, 300, {300}},
        {"two gaps are taken off before sharing", {1, 1, 2}, 404, {100, 100, 200}},
        {"a tiny part keeps four points", {1, 999999}, 202, {4, 199.9998}},
        {"equal parts", {7, 7}, 102, {50, 50}},
    };
    for (const Case& c : cases) {
        const QList<double> widths = LibraryTiles::spectrumWidths(c.bytes, c.width);
        // Stops the test on a wrong length, since the loop reads both lists by the same index.
        ASSERT_EQ(widths.size(), c.widths.size()) << c.what;
        for (qsizetype i = 0; i < widths.size(); ++i)
            EXPECT_NEAR(widths.at(i), c.widths.at(i), 0.001) << c.what << " part " << i;
    }
}

TEST(LibraryTiles, SpectrumPartsFollowTheKindTabsAndLeaveOutEmptyKinds) {
    const LibraryListing listing = listingOf({
        {LibraryTab::everything, {9, 900}},
        {LibraryTab::music, {2, 300}},
        {LibraryTab::pictures, {3, 100}},
        {LibraryTab::videos, {1, 0}}, // files of no bytes are no part
        {LibraryTab::screenshots, {1, 50}},
        {LibraryTab::other, {3, 500}},
    });
    // The counts sit in a hash, which has no order, so this order comes from the tabs. Everything
    // and screenshots are left out because their files are already counted in a kind, and videos
    // because it has no bytes.
    const QList<LibraryTiles::SpectrumPart> expected = {
        {LibraryTab::pictures, 100}, {LibraryTab::music, 300}, {LibraryTab::other, 500}};
    EXPECT_EQ(LibraryTiles::spectrumParts(listing), expected);
    EXPECT_TRUE(LibraryTiles::spectrumParts(LibraryListing()).isEmpty());

    // Full strength for everything and for the part's own tab only.
    struct Lit {
        LibraryTab chosen;
        LibraryTab part;
        bool lit;
    };
    // The rows name the chosen tab first, but isLit() takes the part first. Screenshots and
    // downloads are no kinds, so choosing either of them lights no part, not even pictures for
    // screenshots.
    for (const Lit& c : QList<Lit>{{LibraryTab::everything, LibraryTab::music, true},
                                   {LibraryTab::pictures, LibraryTab::pictures, true},
                                   {LibraryTab::pictures, LibraryTab::music, false},
                                   {LibraryTab::screenshots, LibraryTab::pictures, false},
                                   {LibraryTab::downloads, LibraryTab::other, false}})
        EXPECT_EQ(LibraryTiles::isLit(c.part, c.chosen), c.lit) << int(c.chosen) << " " << int(c.part);
}

TEST(LibraryTiles, TileTexts) {
    EnglishLocale english;
    struct Case {
        LibraryTotals::Slice slice;
        QString detail;
        QString accessible;
    };
    // No files at all gives "None", while files without bytes keep their count and say "Zero
    // bytes". The visible text groups digits and the accessible name does not: 1,234 against 1234.
    // Sizes use steps of 1000, so 2,400,000,000 bytes read 2.4 GB.
    const QList<Case> cases = {
        {{0, 0}, QStringLiteral("None"), QStringLiteral("Pictures, 0 files")},
        {{3, 0}, QStringLiteral("3 \u00B7 Zero bytes"), QStringLiteral("Pictures, 3 files")},
        {{1, 10}, QStringLiteral("1 \u00B7 10 bytes"), QStringLiteral("Pictures, 1 file")},
        {{1234, 2400000000}, QStringLiteral("1,234 \u00B7 2.4 GB"), QStringLiteral("Pictures, 1234 files")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LibraryTiles::detail(c.slice), c.detail);
        EXPECT_EQ(LibraryTiles::accessibleName(LibraryTab::pictures, c.slice), c.accessible);
    }
}

TEST(LibraryTiles, NineTilesShowTheListingAndTheChosenTab) {
    EnglishLocale english;
    LibraryCenter center(nowhere());
    LibrarySearch search(&center);
    LibraryTilesSection section(&search);

    // An empty listing: every tile reads None and the bar is one plain capsule.
    section.draw(LibraryListing(), LibraryTab::everything);
    // Each tab must have a tile, even with nothing in the listing to count for it.
    for (LibraryTab tab : LibraryTabs::allCases) {
        ASSERT_TRUE(section.tile(tab));
        EXPECT_EQ(section.tile(tab)->detail(), QStringLiteral("None"));
        EXPECT_EQ(section.tile(tab)->isSelected(), tab == LibraryTab::everything);
    }
    EXPECT_TRUE(section.spectrum()->parts().isEmpty());

    // Counts follow the listing whichever tab is chosen; a screenshot counts in its kind too.
    const LibraryListing listing = listingOf({
        {LibraryTab::everything, {3, 3000}},
        {LibraryTab::pictures, {2, 1000}},
        {LibraryTab::screenshots, {1, 400}},
        {LibraryTab::documents, {1, 2000}},
    });
    // Everything holds 3 files: 2 pictures and 1 document. The screenshot is one of the 2 pictures
    // and adds nothing to the total. Choosing pictures must not narrow the numbers on the other
    // tiles.
    section.draw(listing, LibraryTab::pictures);
    EXPECT_EQ(section.tile(LibraryTab::everything)->detail(), QStringLiteral("3 \u00B7 3 KB"));
    EXPECT_EQ(section.tile(LibraryTab::screenshots)->detail(), QStringLiteral("1 \u00B7 400 bytes"));
    EXPECT_EQ(section.tile(LibraryTab::music)->detail(), QStringLiteral("None"));
    EXPECT_TRUE(section.tile(LibraryTab::pictures)->isSelected());
    EXPECT_TRUE(section.tile(LibraryTab::pictures)->isChecked());
    EXPECT_FALSE(section.tile(LibraryTab::everything)->isSelected());
    EXPECT_EQ(section.spectrum()->chosen(), LibraryTab::pictures);
    // Pictures and documents make the two parts; the 400 bytes of the screenshot already lie
    // within pictures.
    EXPECT_EQ(section.spectrum()->parts().size(), 2);
}

TEST(LibraryTiles, ATileClickChoosesItsTab) {
    LibraryCenter center(nowhere());
    LibrarySearch search(&center);
    LibraryTilesSection section(&search);
    // Gives the tiles some room first, because a simulated click goes to the middle of the widget.
    section.resize(800, 200);

    QTest::mouseClick(section.tile(LibraryTab::music), Qt::LeftButton);
    EXPECT_EQ(search.tab(), LibraryTab::music);
    // The click has changed the model; this brings the new tab back into the tiles.
    section.refresh();
    EXPECT_TRUE(section.tile(LibraryTab::music)->isSelected());

    // The tile of the tab already chosen stays chosen (and checked) after a click.
    QTest::mouseClick(section.tile(LibraryTab::music), Qt::LeftButton);
    EXPECT_EQ(search.tab(), LibraryTab::music);
    EXPECT_TRUE(section.tile(LibraryTab::music)->isSelected());
    // A checkable button flips when clicked, which would uncheck the chosen tile. No refresh()
    // comes between the click and this check, so the section has to put it right itself.
    EXPECT_TRUE(section.tile(LibraryTab::music)->isChecked());
    EXPECT_FALSE(section.tile(LibraryTab::everything)->isChecked());
}

TEST(LibraryTiles, SavedSearchRowAppliesAndRemoves) {
    UserDefaults::standard().remove(LibrarySearch::savedSearchesKey);
    LibraryCenter center(nowhere());
    // On the heap, so the test can destroy it later and make a second one from what was stored.
    auto search = std::make_unique<LibrarySearch>(&center);
    const LibrarySavedSearch pdfs(QStringLiteral("a"), QStringLiteral("Old papers"), QStringLiteral("pdf"),
                                  LibraryTab::documents);
    const LibrarySavedSearch clips(QStringLiteral("b"), QStringLiteral("clips"), QStringLiteral("videos"),
                                   LibraryTab::everything);
    // The list is filled and stored before the row is made, because the row draws its chips when
    // it is constructed.
    search->saved().all = {pdfs, clips};
    search->keep();

    LibrarySavedRow row(search.get());
    int removed = 0;
    QObject::connect(&row, &LibrarySavedRow::removed, [&] { ++removed; });
    ASSERT_EQ(row.chips().size(), 2);
    EXPECT_EQ(row.chips().at(0)->text(), QStringLiteral("Old papers"));
    EXPECT_EQ(row.chips().at(0)->toolTip(), QStringLiteral("pdf")); // the text, though the name differs

    // Neither saved search names a source, so the click below must also lift this one.
    search->setPickedSource(DownloadSource{QStringLiteral("slack"), QStringLiteral("Slack"), true});
    row.resize(600, 60);
    row.chips().at(0)->click();
    EXPECT_EQ(search->text(), QStringLiteral("pdf"));
    EXPECT_EQ(search->tab(), LibraryTab::documents);
    EXPECT_FALSE(search->pickedSource());

    row.remove(QStringLiteral("a"));
    // Lets the removed chip go before the row is counted again.
    flush();
    EXPECT_EQ(removed, 1);
    ASSERT_EQ(row.chips().size(), 1);
    EXPECT_EQ(row.chips().at(0)->saved().id, QStringLiteral("b"));

    // Gone for the next page too.
    search.reset();
    // This search knows only what is in UserDefaults, so finding just "b" proves that the row
    // stored the removal and did not merely redraw.
    LibrarySearch later(&center);
    ASSERT_EQ(later.saved().all.size(), 1);
    EXPECT_EQ(later.saved().all.at(0).id, QStringLiteral("b"));
    // Leaves no saved searches for other tests, which share the same defaults.
    UserDefaults::standard().remove(LibrarySearch::savedSearchesKey);
}
