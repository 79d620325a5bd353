/*
 * Checks the rows of chips that narrow a library search by download source or open a drive's
 * matches. Tests hand the data to draw(), click a chip or menu item, and read the outcome from
 * LibrarySearch or from a recorded callback. The source in force is an argument of draw(), so
 * after a click the test draws again with the state it wants shown. A source typed in the text
 * wins over a picked one, and the last tests follow that rule through the helpers and the drive
 * chips.
 */
#include "Library/LibrarySourceRows.h"
#include "FileCore/Library/DownloadSources.h"
#include "Library/LibraryCenter.h"
#include "Library/LibrarySearch.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMenu>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// The shown name is the id in capitals, so a check can tell "s7" the id from "S7" the label.
DownloadSource source(const QString& id) {
    return {id, id.toUpper(), true};
}

// Counts fall by one from 100, so group i has 100 - i files: S7 has 93 and S9 has 91. More than
// 100 groups would bring the count down to zero and below.
QList<LibrarySourceGroup> groups(int n) {
    QList<LibrarySourceGroup> list;
    for (int i = 0; i < n; ++i)
        list.append({source(QStringLiteral("s%1").arg(i)), qsizetype(100 - i), 1000});
    return list;
}

// processEvents() does not handle deferred deletions, so they are sent first by hand. Without
// this, chips replaced by a redraw could still be around.
void flush() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The search points at the center. Members are destroyed in reverse order, so the center must stay
// declared first.
struct Page {
    LibraryCenter center{LibraryCenter::Places{}};
    LibrarySearch search{&center};
};

} // namespace

TEST(LibrarySourceRows, SevenGroupsGetChipsAndTheRestAMenu) {
    struct Case {
        int groups;
        int chips;
        QString more; // empty: no menu
        QStringList items;
    };
    // With 10 groups, S0 to S6 become chips and the other three go in the menu. Both sides of the
    // limit are covered: 7 groups make no menu, 8 make one with a single item.
    const QList<Case> cases = {
        {1, 1, {}, {}},
        {7, 7, {}, {}},
        {8, 7, QStringLiteral("1 more"), {QStringLiteral("S7 (93)")}},
        {10,
         7,
         QStringLiteral("3 more"),
         {QStringLiteral("S7 (93)"), QStringLiteral("S8 (92)"), QStringLiteral("S9 (91)")}},
    };
    for (const Case& c : cases) {
        Page page;
        LibrarySourceRow row(&page.search);
        row.draw(groups(c.groups), std::nullopt);
        EXPECT_EQ(row.chips().size(), c.chips) << c.groups;
        // The "Anywhere" chip is not counted in chips(): one group gives one chip and this one
        // besides.
        ASSERT_TRUE(row.anywhere());
        EXPECT_TRUE(row.anywhere()->isSelected());
        if (c.more.isEmpty()) {
            EXPECT_FALSE(row.more()) << c.groups;
            // Without a menu button more() is null, so the checks below must not run.
            continue;
        }
        ASSERT_TRUE(row.more()) << c.groups;
        EXPECT_EQ(row.more()->text(), c.more);
        QStringList items;
        for (QAction* action : row.more()->menu()->actions())
            items.append(action->text());
        EXPECT_EQ(items, c.items);
    }
}

TEST(LibrarySourceRows, ChipsPickToggleAndLiftTheSource) {
    Page page;
    LibrarySourceRow row(&page.search);
    // Nine groups put s7 and s8 in the menu, which makes s8 the action at index 1.
    const QList<LibrarySourceGroup> list = groups(9);

    // Nothing in force: a group chip picks its source.
    row.draw(list, std::nullopt);
    row.chips().at(2)->click();
    ASSERT_TRUE(page.search.pickedSource());
    EXPECT_EQ(page.search.pickedSource()->id, QStringLiteral("s2"));

    // Drawn with it in force: that chip is the selected one and a click lifts it.
    row.draw(list, page.search.pickedSource());
    flush();
    EXPECT_FALSE(row.anywhere()->isSelected());
    EXPECT_TRUE(row.chips().at(2)->isSelected());
    EXPECT_FALSE(row.chips().at(1)->isSelected());
    // The chip of the source in force clears the choice instead of picking the same source again.
    row.chips().at(2)->click();
    EXPECT_FALSE(page.search.pickedSource());

    // A menu item picks without toggling, even when it is the source in force.
    row.draw(list, source(QStringLiteral("s8")));
    flush();
    // The model has no picked source at this point, only the drawing says s8. A toggle would leave
    // it empty, so finding s8 afterwards proves that the item sets it.
    row.more()->menu()->actions().at(1)->trigger();
    ASSERT_TRUE(page.search.pickedSource());
    EXPECT_EQ(page.search.pickedSource()->id, QStringLiteral("s8"));

    // "Anywhere" lifts the picked source.
    row.anywhere()->click();
    EXPECT_FALSE(page.search.pickedSource());

    // A source in force that no group has leaves every chip unselected.
    row.draw(list, source(QStringLiteral("elsewhere")));
    flush();
    EXPECT_FALSE(row.anywhere()->isSelected());
    for (LibrarySourceChip* chip : row.chips())
        EXPECT_FALSE(chip->isSelected());
}

TEST(LibrarySourceRows, ASourceTypedInTheTextIsTheOneInForce) {
    DownloadSources::install();
    Page page;
    page.search.setText(QStringLiteral("from gmail"));
    // The text is parsed as soon as it is set, so no search has to run first. The check also
    // guards the dereference below.
    ASSERT_TRUE(page.search.typedQuery().source);
    const DownloadSource gmail = *page.search.typedQuery().source;
    // Two sources now compete: gmail from the text and s1 from a pick. The typed one must come
    // out.
    page.search.setPickedSource(source(QStringLiteral("s1")));
    EXPECT_TRUE(LibraryRows::sameSource(
        LibraryRows::effectiveSource(page.search.typedQuery(), page.search.pickedSource()), gmail));
    // With nothing typed, the picked source is the one in force.
    EXPECT_TRUE(
        LibraryRows::sameSource(LibraryRows::effectiveSource(SearchQuery(), source(QStringLiteral("s1"))),
                                source(QStringLiteral("s1"))));
    // The chip of the typed source lifts only the picked one, which changes nothing.
    EXPECT_EQ(LibraryRows::chipChoice(gmail, gmail), std::nullopt);
    EXPECT_EQ(LibraryRows::chipChoice(std::nullopt, gmail), gmail);
}

TEST(LibrarySourceRows, CountsUseTheLocaleGrouping) {
    const QLocale before;
    // The default locale is shared by the whole process. It is set before the texts are made and
    // put back at the end; the checks between are EXPECTs, so the last line is always reached.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    LibrarySourceChip chip(QStringLiteral("Slack"), 1234, false);
    EXPECT_EQ(chip.countText(), QStringLiteral("1,234"));
    EXPECT_EQ(LibraryRows::menuItemTitle({source(QStringLiteral("x")), 1234, 0}),
              QStringLiteral("X (1,234)"));
    DriveCatalog::Drive drive;
    drive.name = QStringLiteral("Archive");
    LibraryDiskChip disk(drive, 1234);
    EXPECT_EQ(disk.countText(), QStringLiteral("1,234"));
    QLocale::setDefault(before);
}

TEST(LibrarySourceRows, DiskChipsShowTheDriveWithTheSearchInForce) {
    DownloadSources::install();
    Page page;
    QList<std::pair<DriveCatalog::Drive, SearchQuery>> shown;
    LibraryActions actions;
    // Records each call instead of opening a drive. The list is captured by reference and declared
    // before the row, so it outlives the chips.
    actions.showDisk = [&](const DriveCatalog::Drive& drive, const SearchQuery& query) {
        shown.append({drive, query});
    };
    LibraryDisksRow row(&page.search, actions);
    DriveCatalog::Drive archive, travel;
    archive.id = QStringLiteral("uuid-1");
    archive.name = QStringLiteral("Archive");
    travel.id = QStringLiteral("uuid-2");
    travel.name = QStringLiteral("Travel");
    row.draw({{archive, 12}, {travel, 3}});
    ASSERT_EQ(row.chips().size(), 2);
    EXPECT_EQ(row.chips().at(0)->text(), QStringLiteral("Archive"));
    EXPECT_EQ(row.chips().at(1)->countText(), QStringLiteral("3"));
    EXPECT_EQ(row.chips().at(0)->toolTip(),
              QStringLiteral("Matches in the catalogue of \u201CArchive\u201D, plugged in or not"));

    // A picked source completes the query; a typed one wins over it.
    page.search.setText(QStringLiteral("pdf"));
    page.search.setPickedSource(source(QStringLiteral("slack")));
    // The second chip is clicked before the first, so the first record is uuid-2 with slack and
    // the second is uuid-1 with the typed source.
    row.chips().at(1)->click();
    page.search.setText(QStringLiteral("pdf from gmail"));
    row.chips().at(0)->click();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.at(0).first.id, QStringLiteral("uuid-2"));
    ASSERT_TRUE(shown.at(0).second.source);
    EXPECT_EQ(shown.at(0).second.source->id, QStringLiteral("slack"));
    // "pdf" may be understood as a kind or as an extension; either will do, as long as the words
    // reach the query.
    EXPECT_FALSE(shown.at(0).second.kinds.isEmpty() && shown.at(0).second.extensions.isEmpty());
    EXPECT_EQ(shown.at(1).first.id, QStringLiteral("uuid-1"));
    ASSERT_TRUE(shown.at(1).second.source);
    EXPECT_EQ(shown.at(1).second.source->id, page.search.typedQuery().source->id);
    // slack is still picked in the model here, so this shows that it lost to the typed source.
    EXPECT_NE(shown.at(1).second.source->id, QStringLiteral("slack"));

    // Redrawn with no matches: no chips.
    row.draw({});
    flush();
    EXPECT_TRUE(row.chips().isEmpty());
}
