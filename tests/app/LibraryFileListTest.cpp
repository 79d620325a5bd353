/*
 * Tests the list of files, its texts and the notes and reading views that go with it. Many tests
 * drive the list through Model, which passes it a State and answers its callbacks by changing that
 * State and publishing it again, so a click goes out of the list and comes back as new content.
 * Others bind the list to a real LibrarySearch or lay out a whole LibraryView. Unless a test shows
 * the page itself, visibility is asked relative to the list, which needs no window on screen.
 */
#include "Library/LibraryFileList.h"
#include "FileCore/Library/LibraryScanner.h"
#include "Library/LibraryCard.h"
#include "Library/LibraryCenter.h"
#include "Library/LibraryPill.h"
#include "Library/LibrarySearch.h"
#include "Library/LibraryView.h"

#include <QAction>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Indexes by the enum's value, so the names have to stand in the order of LibrarySort's values.
QString nameOf(LibrarySort sort) {
    static const char* const names[] = {"newest", "oldest", "largest", "name"};
    return QString::fromLatin1(names[size_t(sort)]);
}

// Digit grouping as in English.
struct EnglishNumbers {
    // A default-constructed QLocale is a copy of the current default. Members are initialised
    // before the constructor's body runs, so this holds the old locale.
    QLocale before;
    EnglishNumbers() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // Runs on an early return from a failed ASSERT too, so the English locale doesn't leak into
    // other tests.
    ~EnglishNumbers() { QLocale::setDefault(before); }
};

// Each file has 10 bytes and is one second older than the one before, so the list is newest first
// as built.
QList<LibraryFile> files(int count) {
    QList<LibraryFile> list;
    for (int i = 0; i < count; ++i)
        list.append(
            LibraryFile(QStringLiteral("/d/file%1.txt").arg(i), 10, Date::fromUnix(1'700'000'000.0 - i)));
    return list;
}

// A search model reduced to what the list reads and asks: it rebuilds the
// shown files from the limit as the real one does.
struct Model {
    // The whole listing; the state carries only the part of it that the limit lets through.
    QList<LibraryFile> listing;
    LibraryFileList::State state;
    QStringList calls;
    std::optional<QString> hovered;
    std::unique_ptr<LibraryFileList> list;

    explicit Model(int count) : listing(files(count)) {
        state.count = count;
        // Matches the 10 bytes files() gives each file: 1000 files make the 10 KB of the heading.
        state.bytes = 10 * int64_t(count);
        state.everything = count;
        LibraryFileList::Calls c;
        // This callback and those below keep a pointer to the Model, so it must stay where it was
        // built.
        c.setLimit = [this](qsizetype limit) {
            calls.append(QStringLiteral("limit %1").arg(limit));
            state.limit = limit;
            publish();
        };
        // Notes the choice but leaves the listing in its order, so tests can check the call and
        // the menu, not the sorting.
        c.setSort = [this](LibrarySort sort) {
            calls.append(QStringLiteral("sort ") + nameOf(sort));
            state.sort = sort;
            publish();
        };
        c.setTab = [this](LibraryTab tab) {
            calls.append(QStringLiteral("tab ") + LibraryTabs::toString(tab));
            state.tab = tab;
            // Back to the first page, which is 240 files.
            state.limit = 240;
            publish();
        };
        // Only noted: the state stays as it is, and a test that wants an empty query sets that
        // itself.
        c.clearSearch = [this] { calls.append(QStringLiteral("clear")); };
        c.hover = [this](const QString& path, bool inside) { LibraryFileList::track(hovered, path, inside); };
        list = std::make_unique<LibraryFileList>(LibraryActions{}, c);
        list->resize(800, 600);
        // Gives the list its first state; later ones follow from callbacks or from the tests.
        publish();
    }
    void publish() {
        // mid() stops at the end of the listing, so a limit beyond the count shows everything.
        state.shown = listing.mid(0, state.limit);
        list->setState(state);
    }
    // True if the button would be seen once the list is, so the list itself need not be shown.
    bool moreShown() const { return list->showMoreButton()->isVisibleTo(list.get()); }
};

} // namespace

TEST(LibraryFileList, Texts) {
    EnglishNumbers english;
    // One file takes the singular and none takes the plural. Sizes count in thousands, so
    // 2,400,000,000 bytes read as 2.4 GB, and zero is written as a word.
    EXPECT_EQ(LibraryListTexts::heading(1, 0), QStringLiteral("1 file \u00B7 Zero bytes"));
    EXPECT_EQ(LibraryListTexts::heading(1234, 2'400'000'000), QStringLiteral("1,234 files \u00B7 2.4 GB"));
    EXPECT_EQ(LibraryListTexts::heading(0, 0), QStringLiteral("0 files \u00B7 Zero bytes"));
    EXPECT_EQ(LibraryListTexts::showMore(760), QStringLiteral("Show more (760 left)"));
    EXPECT_EQ(LibraryListTexts::readingDetail(0), QStringLiteral("Names, sizes and dates only"));
    EXPECT_EQ(LibraryListTexts::readingDetail(1234), QStringLiteral("1,234 files so far"));
    QStringList titles;
    for (const LibrarySort sort : LibrarySorts::allCases)
        titles.append(LibraryListTexts::sortTitle(sort));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Newest first"), QStringLiteral("Oldest first"),
                                   QStringLiteral("Largest first"), QStringLiteral("By name")}));
}

TEST(LibraryFileList, ShowMoreRaisesTheLimitAndKeepsTheCardsShown) {
    EnglishNumbers english;
    Model model(1000);
    EXPECT_EQ(model.list->title()->text(), QStringLiteral("1,000 files \u00B7 10 KB"));
    EXPECT_EQ(model.list->cards().size(), 240);
    ASSERT_TRUE(model.moreShown());
    // 1000 files less the 240 shown leave 760.
    EXPECT_EQ(model.list->showMoreButton()->title(), QStringLiteral("Show more (760 left)"));
    // Kept to compare the pointer later: the same address shows that the card was not built anew.
    LibraryCard* first = model.list->cards().front();

    model.list->showMoreButton()->click();
    // One click raises the limit by 480, from 240 to 720, which leaves 280 for the next.
    EXPECT_EQ(model.calls, QStringList{QStringLiteral("limit 720")});
    EXPECT_EQ(model.list->cards().size(), 720);
    EXPECT_EQ(model.list->cards().front(), first); // cards already built are kept
    EXPECT_EQ(model.list->showMoreButton()->title(), QStringLiteral("Show more (280 left)"));

    model.list->showMoreButton()->click();
    EXPECT_EQ(model.list->cards().size(), 1000);
    EXPECT_FALSE(model.moreShown());

    // A change of tab brings the limit back; the grid follows.
    model.calls.clear();
    // Third entry of the menu, whose entries follow the order of the sorts: newest, oldest,
    // largest, name.
    model.list->sortButton()->menu()->actions().at(2)->trigger();
    EXPECT_EQ(model.calls, QStringList{QStringLiteral("sort largest")});
    // Passed straight to the list, so the model's own state keeps its higher limit. The grid has
    // to shrink from 1000 cards to 240.
    model.list->setState([&] {
        auto s = model.state;
        s.limit = 240;
        s.shown = model.listing.mid(0, 240);
        return s;
    }());
    EXPECT_EQ(model.list->cards().size(), 240);
    EXPECT_TRUE(model.moreShown());
}

// The boundary case: with exactly 240 files nothing is left over, so there is no button to press.
TEST(LibraryFileList, ExactlyOnePageHasNoShowMore) {
    Model model(240);
    EXPECT_EQ(model.list->cards().size(), 240);
    EXPECT_FALSE(model.moreShown());
    EXPECT_FALSE(model.list->emptyState()->isVisibleTo(model.list.get()));
}

TEST(LibraryFileList, ProgressShowsOneIndicator) {
    // Looking inside files wins over looking at pictures. The picture text needs both a running
    // reading and words in the query, and it ends with the number seen so far, 7 here.
    const struct {
        bool lookingInside, seeing, words;
        const char* text; // empty: none shown
    } cases[] = {
        {true, true, true, "Looking inside files\u2026"},
        {true, false, false, "Looking inside files\u2026"},
        {false, true, true, "Looking at pictures\u2026 7"},
        {false, true, false, ""},
        {false, false, true, ""},
    };
    // One list goes through all the cases, so each also checks that the indicator of the case
    // before is gone or replaced.
    Model model(3);
    for (const auto& c : cases) {
        model.state.lookingInside = c.lookingInside;
        model.state.seeing = c.seeing;
        model.state.queryHasWords = c.words;
        model.state.seenCount = 7;
        model.publish();
        const QString expected = QString::fromUtf8(c.text);
        EXPECT_EQ(model.list->working()->isVisibleTo(model.list.get()), !expected.isEmpty()) << c.text;
        // The text is compared only where the indicator shows; what a hidden one holds does not
        // matter.
        if (!expected.isEmpty()) {
            EXPECT_EQ(model.list->working()->text(), expected);
        }
    }
}

TEST(LibraryFileList, EmptyStates) {
    EnglishNumbers english;
    Model model(0);
    LibraryFileList& list = *model.list;
    const auto shows = [&](QWidget* w) { return w->isVisibleTo(&list); };

    // An empty catalogue, whatever the search.
    model.state.catalogueEmpty = true;
    // The query sets something, yet no button to clear it is offered: the empty catalogue takes
    // precedence.
    model.state.queryIsEmpty = false;
    model.state.coverage = QStringLiteral("Desktop, Documents and Music");
    model.state.tab = LibraryTab::pictures;
    model.publish();
    EXPECT_TRUE(shows(list.emptyState()));
    EXPECT_EQ(list.title()->text(), QStringLiteral("Pictures"));
    // The accessible name carries the symbol's name, so the test can tell the symbols apart
    // without looking at pixels.
    EXPECT_EQ(list.emptySymbol()->accessibleName(), QStringLiteral("tray"));
    EXPECT_EQ(list.emptyTitle()->text(), QStringLiteral("No files found in your folders"));
    EXPECT_EQ(list.emptyDetail()->text(), QStringLiteral("Kestrove looked in Desktop, Documents and Music."));
    EXPECT_FALSE(list.emptyButtonShown());
    EXPECT_TRUE(list.cards().isEmpty());

    // Nothing anywhere: clearing is offered only for a search that sets something.
    model.state.catalogueEmpty = false;
    // Counts the matches over all tabs. With 0 the whole search failed; with 1234, as further
    // down, only the current tab is empty and the button leads to the others.
    model.state.everything = 0;
    model.publish();
    EXPECT_EQ(list.emptySymbol()->accessibleName(), QStringLiteral("magnifyingglass"));
    EXPECT_EQ(list.emptyTitle()->text(), QStringLiteral("Nothing matches"));
    EXPECT_EQ(list.emptyDetail()->text(), QStringLiteral("Try fewer words, or take a filter out."));
    ASSERT_TRUE(list.emptyButtonShown());
    EXPECT_EQ(list.emptyButton()->title(), QStringLiteral("Clear the search"));
    list.emptyButton()->click();
    EXPECT_EQ(model.calls, QStringList{QStringLiteral("clear")});
    model.state.queryIsEmpty = true;
    model.publish();
    EXPECT_FALSE(list.emptyButtonShown());

    // Matches in other tabs.
    model.calls.clear();
    model.state.tab = LibraryTab::music;
    model.state.everything = 1234;
    model.publish();
    EXPECT_EQ(list.title()->text(), QStringLiteral("Music"));
    EXPECT_EQ(list.emptyTitle()->text(), QStringLiteral("Nothing in Music matches"));
    EXPECT_FALSE(list.emptyDetail()->isVisibleTo(&list));
    ASSERT_TRUE(list.emptyButtonShown());
    EXPECT_EQ(list.emptyButton()->title(), QStringLiteral("Show all 1,234 matches"));
    // The sort menu still works over an empty listing.
    list.sortButton()->menu()->actions().at(3)->trigger();
    list.emptyButton()->click();
    // The same button that cleared the search before now changes to the tab with everything.
    EXPECT_EQ(model.calls, (QStringList{QStringLiteral("sort name"), QStringLiteral("tab everything")}));
    // The choice went out through setSort and came back with the next state, which also moved the
    // tick in the menu.
    EXPECT_EQ(list.sortButton()->sort(), LibrarySort::name);
    EXPECT_TRUE(list.sortButton()->menu()->actions().at(3)->isChecked());
}

TEST(LibraryFileList, HoverMarksTheCardUnderThePointer) {
    std::optional<QString> hovered;
    // Entering sets the path; leaving clears it only if it is still the one held. When the pointer
    // goes from /a to /b, the late "left /a" must not wipe out /b.
    LibraryFileList::track(hovered, QStringLiteral("/a"), true);
    LibraryFileList::track(hovered, QStringLiteral("/b"), true); // straight onto the next card
    LibraryFileList::track(hovered, QStringLiteral("/a"), false);
    EXPECT_EQ(hovered, QStringLiteral("/b"));
    LibraryFileList::track(hovered, QStringLiteral("/b"), false);
    EXPECT_FALSE(hovered.has_value());

    // Cards report through the list.
    Model model(2);
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // Sent straight to the second card, so no real pointer or window is needed.
    QCoreApplication::sendEvent(model.list->cards().at(1), &event);
    EXPECT_EQ(model.hovered, model.listing.at(1).path);
}

TEST(LibraryFileList, BoundToASearchModel) {
    // The folder is made up and no scan is started, so the catalogue stays empty and the list
    // shows its empty state.
    LibraryCenter center(LibraryCenter::Places::under(QUrl(QStringLiteral("file:///nonexistent-library"))));
    LibrarySearch search(&center);
    // Declared last and so destroyed first, before the search and the centre it points to.
    LibraryFileList list(&search, {});
    list.sortButton()->menu()->actions().at(1)->trigger();
    EXPECT_EQ(search.sort(), LibrarySort::oldest);
    EXPECT_TRUE(list.emptyState()->isVisibleTo(&list));
    EXPECT_EQ(list.title()->text(), QStringLiteral("Everything"));
}

TEST(LibraryFileList, ReadingAndNotes) {
    EnglishNumbers english;
    LibraryReading reading;
    EXPECT_EQ(reading.title()->text(), QStringLiteral("Looking through your folders\u2026"));
    EXPECT_EQ(reading.detail()->text(), QStringLiteral("Names, sizes and dates only"));
    reading.setListed(12345);
    EXPECT_EQ(reading.detail()->text(), QStringLiteral("12,345 files so far"));

    LibraryNotes notes;
    // With nothing to report, the privacy note still stands.
    EXPECT_EQ(notes.texts(), QStringList{LibraryListTexts::privacyNote()});
    // Only the last part of each path is shown, and a slash at the end does not turn it into an
    // empty name.
    notes.setNotes({QStringLiteral("/home/u/Documents"), QStringLiteral("/home/u/Pictures/")}, true);
    const QStringList texts = notes.texts();
    // The order is fixed: unreadable folders, then the limit, then privacy.
    ASSERT_EQ(texts.size(), 3);
    EXPECT_TRUE(texts[0].contains(QStringLiteral(" look in Documents, Pictures. Allow ")))
        << texts[0].toStdString();
    EXPECT_EQ(
        texts[1],
        QStringLiteral("There are more files than the Library lists at once. The list stops at 200,000."));
    EXPECT_EQ(texts[2], LibraryListTexts::privacyNote());
}

TEST(LibraryFileList, EachNoteWrapsBesideItsSymbolAndIsNeverCut) {
    EnglishNumbers english;
    // A page whose scan could not read two folders and stopped at its limit:
    // all three notes show at its foot.
    LibraryCenter center({{QStringLiteral("/nowhere/Desktop"), QStringLiteral("/nowhere/Documents")},
                          QStringLiteral("/nowhere/Downloads"),
                          {QStringLiteral("/nowhere/Desktop")}});
    // Answers without touching the disk: no files, two unreadable folders and a list cut short.
    center.walk = [](const LibraryCenter::Places&, qsizetype, const std::function<bool()>&,
                     const std::function<void(qsizetype)>&) {
        LibraryScanner::Result result;
        result.unreadable = {QStringLiteral("/nowhere/Desktop"), QStringLiteral("/nowhere/Documents")};
        result.truncated = true;
        return result;
    };
    auto search = std::make_shared<LibrarySearch>(&center);
    LibraryView page(&center, search, {});
    center.rescan();
    // loadedAt() is set when the scan lands, so from here on the page has its notes.
    QTRY_VERIFY(center.loadedAt().has_value());
    // From wide to narrow, so the same texts need more and more lines.
    for (const int width : {1000, 600, 420}) {
        page.resize(width, 800);
        // Really shown, unlike the lists above, because the test measures laid-out heights and
        // painted pixels.
        page.show();
        QTRY_VERIFY(page.isVisible());
        // Lets the layout settle at the new width before anything is measured.
        QCoreApplication::processEvents();
        QList<QWidget*> rows;
        // findChildren() returns hidden notes as well, so only those that show are kept.
        for (QWidget* row : page.findChildren<QWidget*>(QStringLiteral("LibraryNote")))
            if (row->isVisibleTo(&page)) rows.append(row);
        ASSERT_EQ(rows.size(), 3) << width;
        for (QWidget* row : rows) {
            auto* text = row->findChild<QLabel*>(QStringLiteral("LibraryNoteText"));
            ASSERT_NE(text, nullptr);
            const std::string shown = std::to_string(width) + " " + text->text().left(30).toStdString();
            // As tall as the lines the width needs: never cut, never padded out.
            EXPECT_EQ(text->height(), text->heightForWidth(text->width())) << shown;
            // The first line of ink begins on the symbol's line.
            const QImage image = text->grab().toImage();
            // The top right corner serves as the background colour. Pixels are compared with it by
            // their grey value, row by row from the top.
            const QRgb ground = image.pixel(image.width() - 1, 0);
            // Stays -1 while no ink is found; setting it also ends the outer loop.
            int firstInk = -1;
            for (int y = 0; y < image.height() && firstInk < 0; ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qGray(image.pixel(x, y)) != qGray(ground)) {
                        firstInk = y;
                        break;
                    }
            ASSERT_GE(firstInk, 0) << shown;
            // Measured from the top of the row, the ink has to begin within one line's height.
            // Text centred against a taller symbol, or pushed down, would begin below that.
            EXPECT_LT(text->mapTo(row, QPoint(0, firstInk)).y(), QFontMetrics(text->font()).height())
                << shown;
        }
    }
}
