// The organise page's lists: their texts, the tick boxes and what a click
// asks of the centre, the look of a folder, and the rows the lists build.
#include "Tools/Organize/OrganizePlanList.h"

#include "Design/HeaderControls.h"
#include "Design/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Builds a file that exists only as data: the paths are plain strings and nothing is written to
// disk. `folder` is where the file was found, and the second line of a row shows it as "From …".
OrganizeItem item(const QString& path, const QString& folder = {}, int64_t bytes = 10) {
    OrganizeItem made;
    made.path = path;
    made.folder = folder;
    made.bytes = made.length = bytes;
    // One fixed moment for both dates, so nothing built from an item depends on the clock.
    made.created = made.modified = Date::fromUnix(1'700'000'000.0);
    return made;
}

// The file keeps its name unless `to` says otherwise: move("a.jpg") goes from /d/a.jpg to
// /d/Docs/a.jpg. The target is in Docs whatever folder the move is later put into, so tests of
// targets pass their own `to`.
OrganizeMove move(const QString& name, bool included = true, const QString& to = {}) {
    const QString path = QStringLiteral("/d/") + name;
    return {item(path), to.isEmpty() ? QStringLiteral("/d/Docs/") + name : to, included};
}

// Id and path are the same string, so a test can compare the id an action hands back with the path
// it gave.
PlannedFolder folderOf(const QString& id, QList<OrganizeMove> moves) {
    PlannedFolder folder;
    folder.id = folder.path = id;
    folder.moves = std::move(moves);
    return folder;
}

// n moves named f0.txt … into one folder; the first `unticked` of them unticked.
PlannedFolder folderWith(const QString& id, int n, int unticked = 0) {
    // The names carry the folder's id so that paths stay distinct when a plan holds several
    // folders. folderWith("A", 2, 1) gives /d/A-f0.txt unticked and /d/A-f1.txt ticked.
    QList<OrganizeMove> moves;
    for (int i = 0; i < n; ++i)
        moves.append(move(QStringLiteral("%1-f%2.txt").arg(id).arg(i), i >= unticked));
    return folderOf(id, moves);
}

// Searches all levels below `root` but not `root` itself. Both the object name and the type must
// match, and a subclass of T counts, so QWidget finds a row of whatever class.
template <typename T> QList<T*> named(QWidget* root, const char* name) {
    return root->findChildren<T*>(QString::fromLatin1(name));
}

} // namespace

TEST(OrganizePlanList, TextsOfCountsPathsAndSizes) {
    using namespace OrganizePlanText;
    EXPECT_EQ(counted(0, QStringLiteral("file")), QStringLiteral("0 files"));
    EXPECT_EQ(counted(1, QStringLiteral("file")), QStringLiteral("1 file"));
    EXPECT_EQ(counted(2, QStringLiteral("folder")), QStringLiteral("2 folders"));
    EXPECT_EQ(sizeText(0), QStringLiteral("Zero bytes"));

    const struct {
        const char* path;
        const char* crumbs;
        const char* leaf;
        const char* parent;
    } cases[] = {
        {"Pictures", "Pictures", "Pictures", ""},
        {"Pictures/2024/March", "Pictures \u203A 2024 \u203A March", "March", "Pictures \u203A 2024 \u203A"},
        {"/A//B/", "A \u203A B", "B", "A \u203A"},
        {"", "", "", ""},
        {"///", "", "///", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(crumbs(path), QString::fromUtf8(c.crumbs));
        EXPECT_EQ(leaf(path), QString::fromUtf8(c.leaf));
        EXPECT_EQ(parentCrumbs(path), QString::fromUtf8(c.parent));
    }
}

TEST(OrganizePlanList, TheSecondLineSaysATakenNameElseWhereTheFileWasFound) {
    // The file found is a.txt in each case, at /d/a.txt or, for folder "A/B", at /d/A/B/a.txt.
    // Whether a name counts as taken therefore rests on the last part of `to` alone.
    const auto line = [](const QString& folder, bool included, const QString& to) {
        OrganizeMove m{item(QStringLiteral("/d/") +
                                (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) +
                                QStringLiteral("a.txt"),
                            folder),
                       to, included};
        return OrganizePlanText::secondLine(m);
    };
    const QString same = QStringLiteral("/d/Documents/a.txt");
    const QString taken = QStringLiteral("/d/Documents/a (2).txt");
    // A file from the top level that keeps its name has nothing to tell, so the line is empty.
    EXPECT_EQ(line({}, true, same), QString());
    EXPECT_EQ(line(QStringLiteral("A/B"), true, same), QStringLiteral("From A \u203A B"));
    EXPECT_EQ(line({}, true, taken),
              QStringLiteral("Becomes \u201Ca (2).txt\u201D: that name is taken there"));
    // Only one of the two texts fits the line, and the changed name wins over the place the file
    // came from.
    EXPECT_EQ(line(QStringLiteral("A"), true, taken),
              QStringLiteral("Becomes \u201Ca (2).txt\u201D: that name is taken there"));
    // Unticked, the free name no longer matters.
    EXPECT_EQ(line(QStringLiteral("A/B"), false, taken), QStringLiteral("From A \u203A B"));
    EXPECT_EQ(line({}, false, taken), QString());
}

TEST(OrganizePlanList, EveryReasonHasItsOwnLabel) {
    // A set drops repeated texts, so it ends up as large as the list of reasons only when no two
    // of them share a label.
    QSet<QString> seen;
    for (OrganizeSkipReason reason : allOrganizeSkipReasons) {
        const QString text = OrganizePlanText::reasonText(reason);
        EXPECT_FALSE(text.isEmpty());
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), qsizetype(allOrganizeSkipReasons.size()));
    EXPECT_EQ(OrganizePlanText::reasonText(OrganizeSkipReason::recentlyChanged),
              QStringLiteral("Changed in the last 10 minutes"));
    EXPECT_EQ(OrganizePlanText::reasonText(OrganizeSkipReason::projectFolder),
              QStringLiteral("A project folder, kept whole"));
}

TEST(OrganizePlanList, BoxStatesAndWhatAClickChanges) {
    using S = Tick::State;
    // The four cases are 3 of 3 ticked, 2 of 3, 0 of 2, and a folder without moves.
    const PlannedFolder all = folderWith(QStringLiteral("A"), 3);
    const PlannedFolder some = folderWith(QStringLiteral("B"), 3, 1);
    const PlannedFolder none = folderWith(QStringLiteral("C"), 2, 2);
    const PlannedFolder empty = folderWith(QStringLiteral("D"), 0);
    EXPECT_EQ(OrganizeTicks::folderState(all), S::on);
    EXPECT_EQ(OrganizeTicks::folderState(some), S::mixed);
    EXPECT_EQ(OrganizeTicks::folderState(none), S::off);
    // With no moves, "all are ticked" would hold trivially, so the empty folder needs its own
    // rule: its box is off.
    EXPECT_EQ(OrganizeTicks::folderState(empty), S::off);

    // A box short of all ticks everything below it; a full box unticks it all.
    const OrganizeTicks::Change fromSome = OrganizeTicks::folderToggle(some);
    EXPECT_FALSE(fromSome.untick);
    // The change names all three files, including the two that were ticked already, so whoever
    // applies it need not work out the difference.
    EXPECT_EQ(fromSome.paths.size(), 3);
    EXPECT_FALSE(OrganizeTicks::folderToggle(none).untick);
    const OrganizeTicks::Change fromAll = OrganizeTicks::folderToggle(all);
    EXPECT_TRUE(fromAll.untick);
    // The paths come in the order of the moves, and they are the places the files are in now, not
    // their targets.
    EXPECT_EQ(fromAll.paths,
              (QStringList{all.moves[0].item.path, all.moves[1].item.path, all.moves[2].item.path}));

    EXPECT_EQ(OrganizeTicks::fileState(all.moves[0]), S::on);
    EXPECT_EQ(OrganizeTicks::fileState(some.moves[0]), S::off);
    EXPECT_TRUE(OrganizeTicks::fileToggle(all.moves[0]).untick);
    EXPECT_FALSE(OrganizeTicks::fileToggle(some.moves[0]).untick);
    EXPECT_EQ(OrganizeTicks::fileToggle(some.moves[0]).paths, QStringList{some.moves[0].item.path});

    // The "All files" box over the whole plan.
    OrganizePlan plan;
    // A is fully ticked and B not at all. Neither folder is mixed by itself, but 2 of 5 over the
    // whole plan is, so the state has to come from the files of all folders together.
    plan.folders = {folderWith(QStringLiteral("A"), 2), folderWith(QStringLiteral("B"), 3, 3)};
    EXPECT_EQ(OrganizeTicks::allMoveCount(plan), 5);
    EXPECT_EQ(OrganizeTicks::allState(plan), S::mixed);
    EXPECT_FALSE(OrganizeTicks::allToggle(plan).untick);
    EXPECT_EQ(OrganizeTicks::allToggle(plan).paths.size(), 5);
    plan.folders = {folderWith(QStringLiteral("A"), 2), folderWith(QStringLiteral("B"), 3)};
    EXPECT_EQ(OrganizeTicks::allState(plan), S::on);
    EXPECT_TRUE(OrganizeTicks::allToggle(plan).untick);
    plan.folders = {folderWith(QStringLiteral("A"), 2, 2)};
    EXPECT_EQ(OrganizeTicks::allState(plan), S::off);
    EXPECT_FALSE(OrganizeTicks::allToggle(plan).untick);

    // These words are what a screen reader gets for the box, which is why the mixed state has a
    // text of its own.
    EXPECT_EQ(Tick::accessibilityValue(S::on), QStringLiteral("ticked"));
    EXPECT_EQ(Tick::accessibilityValue(S::off), QStringLiteral("not ticked"));
    EXPECT_EQ(Tick::accessibilityValue(S::mixed), QStringLiteral("partly ticked"));
}

TEST(OrganizePlanList, AFolderLooksLikeItsFilesUnlessItHoldsDates) {
    const struct {
        const char* name;
        const char* symbol;
        Theme::Category category;
    } kinds[] = {
        {"a.jpg", "photo", Theme::Category::image},
        {"a.pdf", "doc.text.fill", Theme::Category::document},
        {"a.mp4", "film", Theme::Category::video},
        {"a.mp3", "music.note", Theme::Category::audio},
        {"a.zip", "doc.zipper", Theme::Category::archive},
        {"a.dmg", "shippingbox.fill", Theme::Category::app},
        {"a.py", "chevron.left.forwardslash.chevron.right", Theme::Category::code},
        {"a", "doc.fill", Theme::Category::other},
    };
    // Each folder holds a single made-up file, so its name alone decides the look. The last one,
    // "a", has no extension and falls to the general category.
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        const PlannedFolder folder = folderOf(QStringLiteral("X"), {move(QString::fromLatin1(k.name))});
        const OrganizeLook expected{QString::fromLatin1(k.symbol), Theme::color(k.category)};
        EXPECT_EQ(OrganizePlanList::look(folder, OrganizeStyle::byKind), expected);
        // A date folder inside a kind folder takes the kind's look.
        EXPECT_EQ(OrganizePlanList::look(folder, OrganizeStyle::kindThenDate), expected);
        // By date the same file no longer counts: the folder gets the calendar in the accent
        // colour whatever it holds.
        EXPECT_EQ(OrganizePlanList::look(folder, OrganizeStyle::byDate),
                  (OrganizeLook{QStringLiteral("calendar"), Theme::accent()}));
    }
    // Without a move the first staying file speaks; without either, the calendar.
    PlannedFolder staying = folderOf(QStringLiteral("S"), {});
    // The folder has no moves here, so the look has to come from the file that is already in it.
    staying.staying = {item(QStringLiteral("/d/S/x.mp3"))};
    EXPECT_EQ(OrganizePlanList::look(staying, OrganizeStyle::byKind).symbol, QStringLiteral("music.note"));
    EXPECT_EQ(OrganizePlanList::look(folderOf(QStringLiteral("E"), {}), OrganizeStyle::byKind).symbol,
              QStringLiteral("calendar"));
    // An unticked first move still decides.
    EXPECT_EQ(OrganizePlanList::look(folderOf(QStringLiteral("U"), {move(QStringLiteral("u.jpg"), false)}),
                                     OrganizeStyle::byKind)
                  .symbol,
              QStringLiteral("photo"));
}

TEST(OrganizePlanList, ALongFileListShowsEightRowsUntilShowAll) {
    // Nine moves are one more than fit, so 8 rows and the link appear. Exactly eight need no link,
    // which guards the edge of the comparison, and an open folder without moves has neither rows
    // nor link.
    const struct {
        int moves;
        bool showingAll;
        int rows;
        bool link;
    } cases[] = {{9, false, 8, true}, {9, true, 9, false}, {8, false, 8, false}, {0, false, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moves);
        const PlannedFolder folder = folderWith(QStringLiteral("Docs"), c.moves);
        OrganizePlanList::State state;
        // File rows are built for open folders only; without this the section would hold just its
        // header.
        state.expanded = {folder.id};
        if (c.showingAll) state.showingAll = {folder.id};
        QStringList shownAll;
        OrganizePlanList::Actions actions;
        actions.showAll = [&](const QString& id) { shownAll.append(id); };
        // The test owns the section it gets, and deleting it at the end of each round deletes the
        // rows inside.
        std::unique_ptr<QWidget> section(
            OrganizePlanList::folderSection(folder, OrganizeStyle::byKind, state, actions));
        EXPECT_EQ(named<QWidget>(section.get(), "organizeFileRow").size(), c.rows);
        // The count worked out without widgets must agree with the rows really built.
        EXPECT_EQ(OrganizePlanList::shownMoveCount(folder, c.showingAll), c.rows);
        const QList<QPushButton*> links = named<QPushButton>(section.get(), "organizeShowAll");
        // Stops the test here if the link is missing, since links[0] would then read past the end
        // of the list.
        ASSERT_EQ(links.size(), c.link ? 1 : 0);
        if (c.link) {
            // The number is that of all moves, not of the one still hidden. It can be fixed at 9
            // because only the first case has a link.
            EXPECT_EQ(links[0]->text(), QStringLiteral("Show all 9"));
            links[0]->click();
            EXPECT_EQ(shownAll, QStringList{folder.id});
        }
    }
}

TEST(OrganizePlanList, AClosedFolderShowsOnlyItsHeaderRow) {
    const PlannedFolder folder = folderWith(QStringLiteral("Docs"), 3);
    QStringList toggled;
    OrganizePlanList::Actions actions;
    actions.toggleExpanded = [&](const QString& id) { toggled.append(id); };
    // The empty state names no open folder, so this one is closed.
    std::unique_ptr<QWidget> section(
        OrganizePlanList::folderSection(folder, OrganizeStyle::byKind, {}, actions));
    EXPECT_TRUE(named<QWidget>(section.get(), "organizeFileRow").isEmpty());
    const QList<QAbstractButton*> chevrons = named<QAbstractButton>(section.get(), "organizeChevron");
    ASSERT_EQ(chevrons.size(), 1);
    EXPECT_EQ(chevrons[0]->accessibleName(), QStringLiteral("Show files"));
    chevrons[0]->click();
    // The click hands back the folder's id and nothing more; opening it is left to the owner of
    // the state.
    EXPECT_EQ(toggled, QStringList{QStringLiteral("Docs")});
}

TEST(OrganizePlanList, TheHeaderRowShowsTheFolderItsCountAndWhetherItIsNew) {
    // Three moves with the first unticked, plus one file already in the folder, so that each way
    // of counting would give a different number.
    PlannedFolder existing = folderWith(QStringLiteral("Pictures/2024/March"), 3, 1);
    existing.exists = true;
    existing.staying = {item(QStringLiteral("/d/Pictures/2024/March/old.jpg"))};
    OrganizePlanList::State open;
    // The staying file has a row only while the folder is open.
    open.expanded = {existing.id};
    std::unique_ptr<QWidget> section(
        OrganizePlanList::folderSection(existing, OrganizeStyle::kindThenDate, open, {}));
    // The path is split over two widgets: the parents stand in a label above, and only the last
    // part is in the field that can be edited.
    const QList<ElidedLabel*> above = named<ElidedLabel>(section.get(), "organizeFolderCrumbs");
    ASSERT_EQ(above.size(), 1);
    EXPECT_EQ(above[0]->text(), QStringLiteral("Pictures \u203A 2024 \u203A"));
    const QList<FolderNameField*> fields = named<FolderNameField>(section.get(), "organizeFolderName");
    ASSERT_EQ(fields.size(), 1);
    EXPECT_EQ(fields[0]->text(), QStringLiteral("March"));
    // Counts the ticked moves only: 3 less 1 unticked is 2, and old.jpg, which stays where it is,
    // is left out.
    EXPECT_EQ(named<QLabel>(section.get(), "organizeFolderCount")[0]->text(), QStringLiteral("2 files"));
    const QList<Pill*> pills = named<Pill>(section.get(), "organizePill");
    ASSERT_EQ(pills.size(), 1);
    EXPECT_EQ(pills[0]->text(), QStringLiteral("Already there"));
    EXPECT_EQ(pills[0]->color(), Theme::secondaryText());
    // Its staying file is listed after the moves, without a tick box.
    const QList<QWidget*> staying = named<QWidget>(section.get(), "organizeStayingRow");
    ASSERT_EQ(staying.size(), 1);
    EXPECT_TRUE(staying[0]->findChildren<Tick*>().isEmpty());
    // The label is found by its text, as any label of the row may carry it.
    bool alreadyHere = false;
    for (QLabel* label : staying[0]->findChildren<QLabel*>())
        alreadyHere |= label->text() == QStringLiteral("Already here");
    EXPECT_TRUE(alreadyHere);

    // `exists` is left as it was made, and the pill says "New". The section is built without
    // actions, which is fine as nothing in it is clicked.
    std::unique_ptr<QWidget> fresh(OrganizePlanList::folderSection(folderWith(QStringLiteral("Docs"), 1),
                                                                   OrganizeStyle::byKind, {}, {}));
    const QList<Pill*> newPill = named<Pill>(fresh.get(), "organizePill");
    ASSERT_EQ(newPill.size(), 1);
    EXPECT_EQ(newPill[0]->text(), QStringLiteral("New"));
    EXPECT_EQ(newPill[0]->color(), Theme::accent());
    // A folder at the top level has no parents, so the label is left out altogether instead of
    // being shown empty.
    EXPECT_TRUE(named<ElidedLabel>(fresh.get(), "organizeFolderCrumbs").isEmpty());
    EXPECT_EQ(named<QLabel>(fresh.get(), "organizeFolderCount")[0]->text(), QStringLiteral("1 file"));
}

TEST(OrganizePlanList, TicksAndNamesGoBackThroughTheActions) {
    OrganizePlan plan;
    // A has 1 of 2 ticked and B 0 of 3, which makes the "1 of 5 ticked" below.
    plan.folders = {folderWith(QStringLiteral("A"), 2, 1), folderWith(QStringLiteral("B"), 3, 3)};
    QList<OrganizeTicks::Change> changes;
    QList<QPair<QString, QString>> renames;
    QList<QUrl> revealed;
    OrganizePlanList::Actions actions;
    // The actions only note what was asked and leave the plan alone, so a click does not change
    // what the later clicks start from.
    actions.tick = [&](const OrganizeTicks::Change& change) { changes.append(change); };
    actions.rename = [&](const QString& id, const QString& name) { renames.append({id, name}); };
    actions.reveal = [&](const QUrl& url) { revealed.append(url); };
    OrganizePlanList::State state;
    // Only A is open, so the two file rows found below are both A's.
    state.expanded = {QStringLiteral("A")};
    // Declared after the lists that the actions write to, so it is destroyed before them. A field
    // that reports its text while closing down would still find them alive.
    std::unique_ptr<QWidget> list(OrganizePlanList::folderList(plan, state, actions));

    const QList<QWidget*> allRow = named<QWidget>(list.get(), "organizeAllFilesRow");
    ASSERT_EQ(allRow.size(), 1);
    EXPECT_EQ(named<QLabel>(allRow[0], "organizeTickedCount")[0]->text(), QStringLiteral("1 of 5 ticked"));
    // The row holds one box of interest, and findChild gives null if there is none, hence the
    // check before it is used.
    Tick* allTick = allRow[0]->findChild<Tick*>();
    ASSERT_TRUE(allTick);
    EXPECT_EQ(allTick->state(), Tick::State::mixed);
    EXPECT_EQ(allTick->accessibleName(), QStringLiteral("All files"));
    EXPECT_EQ(allTick->accessibleDescription(), QStringLiteral("partly ticked"));
    allTick->click();
    ASSERT_EQ(changes.size(), 1);
    EXPECT_FALSE(changes[0].untick);
    // All five files are named, though B is closed and has no file rows: the change comes from the
    // plan, not from the widgets on show.
    EXPECT_EQ(changes[0].paths.size(), 5);

    // A file row: its box, its name, its reveal button.
    const QList<QWidget*> rows = named<QWidget>(list.get(), "organizeFileRow");
    ASSERT_EQ(rows.size(), 2);
    // The second row is A-f1.txt, the ticked one, so a click on it must ask to untick.
    Tick* fileTick = rows[1]->findChild<Tick*>();
    EXPECT_EQ(fileTick->state(), Tick::State::on);
    EXPECT_EQ(fileTick->accessibleName(), QStringLiteral("A-f1.txt"));
    fileTick->click();
    ASSERT_EQ(changes.size(), 2);
    EXPECT_TRUE(changes[1].untick);
    EXPECT_EQ(changes[1].paths, QStringList{QStringLiteral("/d/A-f1.txt")});
    named<QAbstractButton>(rows[1], "organizeReveal")[0]->click();
    ASSERT_EQ(revealed.size(), 1);
    // The button reveals the file where it is now, as it has not been moved yet.
    EXPECT_EQ(revealed[0], plan.folders[0].moves[1].item.url());

    // The folder box of B (nothing ticked) ticks all of B.
    const QList<QWidget*> sections = named<QWidget>(list.get(), "organizeFolderSection");
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[1]->property("folderId").toString(), QStringLiteral("B"));
    // The box is looked up in the header because the file rows of an open section have boxes too.
    // B still has nothing ticked, as the click on "All files" was only noted, so its box asks to
    // tick all three.
    named<QWidget>(sections[1], "organizeFolderHeader")[0]->findChild<Tick*>()->click();
    ASSERT_EQ(changes.size(), 3);
    EXPECT_FALSE(changes[2].untick);
    EXPECT_EQ(changes[2].paths.size(), 3);

    // Renaming: Return hands over the text once, the loss of focus again.
    list->show();
    FolderNameField* field = named<FolderNameField>(sections[0], "organizeFolderName")[0];
    field->setFocus();
    // With the old name selected, the typed letters replace "A" instead of being added to it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Holiday"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_FALSE(renames.isEmpty());
    EXPECT_EQ(renames.first(), (QPair<QString, QString>{QStringLiteral("A"), QStringLiteral("Holiday")}));
    // How many times the name arrives is left open, since that depends on the focus. What matters
    // is that a repeat carries the same text.
    for (const auto& rename : renames)
        EXPECT_EQ(rename.second, QStringLiteral("Holiday"));
}

TEST(OrganizePlanList, AFieldKeepsTypedTextWhileFocusedAndTakesNewNamesOtherwise) {
    QWidget window;
    // A second field, there only to take the focus away from the first one later.
    auto* other = new QLineEdit(&window);
    QStringList commits;
    auto* field = new FolderNameField(
        QStringLiteral("Pictures"), [&](const QString& s) { commits.append(s); }, &window);
    field->move(0, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(field->text(), QStringLiteral("Pictures"));
    // Without the focus nobody is typing, so the new name shows at once.
    field->setName(QStringLiteral("Photos"));
    EXPECT_EQ(field->text(), QStringLiteral("Photos"));

    window.activateWindow();
    field->setFocus();
    // The window system grants the focus some time after it is asked for, so the test waits for
    // it. Going on too early would test the unfocused case again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    field->setText(QStringLiteral("Typed"));
    // A new plan arrives in the middle of typing. The name is stored but the text on show stays,
    // so field and name differ until the user is done.
    field->setName(QStringLiteral("Replanned"));
    EXPECT_EQ(field->text(), QStringLiteral("Typed"));
    EXPECT_EQ(field->name(), QStringLiteral("Replanned"));
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !field->hasFocus(); }));
    // One commit in all: leaving the field hands over what was typed, not the name set meanwhile,
    // and neither setName nor setText commits by itself.
    EXPECT_EQ(commits, QStringList{QStringLiteral("Typed")});
}

TEST(OrganizePlanList, SkippedFilesListTheirReasons) {
    OrganizePlan plan;
    // Two different reasons, so that a label put on the wrong row would show. The rows keep the
    // order of the plan.
    plan.skipped = {{item(QStringLiteral("/d/movie.mp4.part")), OrganizeSkipReason::stillDownloading},
                    {item(QStringLiteral("/d/link")), OrganizeSkipReason::link}};
    std::unique_ptr<QWidget> card(OrganizePlanList::skippedCard(plan));
    const QList<QWidget*> rows = named<QWidget>(card.get(), "organizeSkippedRow");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->property("path").toString(), QStringLiteral("/d/movie.mp4.part"));
    EXPECT_EQ(named<Pill>(rows[0], "organizePill")[0]->text(), QStringLiteral("Still downloading"));
    EXPECT_EQ(named<Pill>(rows[1], "organizePill")[0]->text(), QStringLiteral("A link to somewhere else"));
}
