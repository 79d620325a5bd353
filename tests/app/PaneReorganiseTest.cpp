// The pane's folder reorganising commands on small fixture folders: which
// folder they act on, their questions, the part size, the date tag, and the
// record that one undo reverses.
#include "AlertAnswers.h"
#include "PaneCommandsTestSupport.h"
#include "UndoSteps.h"

#include "Browser/Pane/MenuRouting.h"
#include "Design/PagePresenter.h"
#include "Menus/ContextMenu.h"
#include "PaneStandIns.h"
#include "Tools/Small/BrokenLinksWindow.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"

#include <QLineEdit>
#include <QTreeWidget>
#include <fcntl.h>
#include <sys/stat.h>

using namespace kestrove;
using kestrove::test::PaneFileCommandsTest;
using kestrove::test::runFor;
using kestrove::test::waitFor;

namespace {

// Drives the reorganising commands through a pane and checks the questions they ask, the folders
// they leave and the operation records they add. The alert handler answers every question from two
// fields, so a test sets answer, and typed for the split question, before it calls a command. Each
// question shown is kept in alerts for checking afterwards. A test takes lastRecord() before the
// command and hands it to nextRecord(), which tells the command's own record from earlier ones;
// undoStep() then reverses it.
class PaneReorganiseTest : public PaneFileCommandsTest {
protected:
    // What the split question's field gets before the answer.
    QString typed;

    void SetUp() override {
        PaneFileCommandsTest::SetUp();
        // The handler reads typed and answer when an alert is shown, not when it is installed, so
        // a test can change them between two commands.
        test::answerAlerts([this](PaneAlert& alert) {
            test::Shown shown{alert.messageText, alert.informativeText, {}};
            for (ModalButton* button : alert.buttons())
                shown.buttons.append(button->text());
            alerts.append(shown);
            // The cast gives null for an alert without a text field, so the other questions skip
            // this block and only get their answer.
            if (auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data())) {
                // The suggested size is checked before it is overwritten, so every split question
                // in these tests also proves its default.
                EXPECT_EQ(field->text(), QStringLiteral("100"));
                field->setText(typed);
            }
            return answer;
        });
    }
    // Noon local time keeps the file well inside the wanted day. A failing ASSERT here leaves only
    // this helper, and the calling test goes on.
    void setModified(const QByteArray& relative, QDate day) {
        const QDateTime when(day, QTime(12, 0));
        // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the
        // modification time.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(when.toSecsSinceEpoch()), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.path(relative).constData(), times, 0), 0);
    }
};

TEST(PaneReorganise, PartSizeIsAStrictWholeNumberAboveZero) {
    // Spaces on either side are refused, not trimmed, while a leading plus is accepted. The twenty
    // nines exceed the int64_t maximum of 9223372036854775807, so overflow must give no size
    // instead of a wrapped or capped one.
    const struct {
        const char* text;
        std::optional<int64_t> size;
    } cases[] = {
        {"100", 100},          {"+25", 25},           {"1", 1},
        {"0", std::nullopt},   {"-3", std::nullopt},  {"word", std::nullopt},
        {" 25", std::nullopt}, {"25 ", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt},   {"2.5", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaneReorganiseCommands::partSize(QString::fromLatin1(c.text)), c.size) << c.text;
}

TEST_F(PaneReorganiseTest, TheTargetIsTheOneSelectedFolderElseThePanesFolder) {
    dir.writeFile("f/sub/x", "1");
    dir.writeFile("f/other/y", "1");
    dir.writeFile("f/file.txt", "1");
    auto pane = paneAt("f");
    const QByteArray folder = dir.path("f");
    // Nothing is selected yet, so the pane's folder is the target. The cases below show that a
    // lone file or two folders at once lead back to it as well.
    EXPECT_EQ(FileUrl::path(PaneCommands::of(*pane).reorganising().target()), folder);
    choose(*pane, "f", {"sub"});
    EXPECT_EQ(FileUrl::path(PaneCommands::of(*pane).reorganising().target()), dir.path("f/sub"));
    choose(*pane, "f", {"file.txt"});
    EXPECT_EQ(FileUrl::path(PaneCommands::of(*pane).reorganising().target()), folder);
    choose(*pane, "f", {"sub", "other"});
    EXPECT_EQ(FileUrl::path(PaneCommands::of(*pane).reorganising().target()), folder);
}

TEST_F(PaneReorganiseTest, FlattenAsksThenMovesEverythingUpAndOneUndoPutsItBack) {
    dir.writeFile("f/sub/a.txt", "a");
    dir.writeFile("f/sub/inner/a.txt", "inner a");
    dir.writeFile("f/sub/inner/deeper/b.txt", "b");
    auto pane = paneAt("f");
    choose(*pane, "f", {"sub"});
    // Taken before the cancelled try, so it serves twice: as proof that cancelling recorded
    // nothing, and as the mark after which the real record is looked for.
    const OperationRecordPtr before = lastRecord();

    answer = PaneAlert::firstButton + 1; // Cancel
    PaneCommands::of(*pane).reorganising().flattenFolder();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Flatten \u201Csub\u201D?"));
    EXPECT_EQ(alerts[0].informative, QStringLiteral("Every file in its subfolders moves up into it; emptied "
                                                    "folders go to the Trash. Undo puts it all back."));
    EXPECT_EQ(alerts[0].buttons, (QStringList{"Continue", "Cancel"}));
    // There is no event to wait for when nothing should happen, so a fixed pause gives a wrongly
    // started operation time to show itself.
    runFor(200);
    EXPECT_EQ(lastRecord(), before);
    EXPECT_EQ(names("f/sub"), (QList<QByteArray>{"a.txt", "inner"}));

    answer = PaneAlert::firstButton;
    PaneCommands::of(*pane).reorganising().flattenFolder();
    const OperationRecordPtr record = nextRecord(before);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind(), OperationRecord::Kind::move);
    // Both a.txt files end up in one folder: the one already there keeps its name and the one from
    // inner arrives as "a 2.txt". It is listed first because a space sorts before a dot.
    EXPECT_EQ(names("f/sub"), (QList<QByteArray>{"a 2.txt", "a.txt", "b.txt"}));
    EXPECT_EQ(names("f"), (QList<QByteArray>{"sub"}));
    test::undoStep(OperationCenter::shared());
    EXPECT_EQ(names("f/sub"), (QList<QByteArray>{"a.txt", "inner"}));
    EXPECT_EQ(names("f/sub/inner"), (QList<QByteArray>{"a.txt", "deeper"}));
    // The text shows that "a 2.txt" went back under its old name; the names alone would look the
    // same had the two a.txt files been swapped.
    EXPECT_EQ(test::readFile(dir.path("f/sub/inner/a.txt")), "inner a");
}

TEST_F(PaneReorganiseTest, SplitTakesTheTypedSizeAndIgnoresAnythingElse) {
    for (const char* name : {"a", "b", "c"})
        dir.writeFile(QByteArray("f/") + name, "1");
    auto pane = paneAt("f");
    const OperationRecordPtr before = lastRecord();
    // A cancelled question, or a size that is no whole number above 0: nothing.
    const struct {
        const char* typed;
        int answer;
    } ignored[] = {{"2", PaneAlert::firstButton + 1},
                   {"0", PaneAlert::firstButton},
                   {"-3", PaneAlert::firstButton},
                   {" 2", PaneAlert::firstButton},
                   {"", PaneAlert::firstButton}};
    // All five tries run before the single pause below, so one unchanged record covers them all.
    // Nothing is selected, so f itself is the folder to split.
    for (const auto& c : ignored) {
        typed = QString::fromLatin1(c.typed);
        answer = c.answer;
        PaneCommands::of(*pane).reorganising().splitFolder();
    }
    // One alert for each try: a refused size neither asks again nor raises a second alert.
    ASSERT_EQ(alerts.size(), 5);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Split \u201Cf\u201D into parts"));
    EXPECT_EQ(alerts[0].informative, QStringLiteral("How many items in each part?"));
    EXPECT_EQ(alerts[0].buttons, (QStringList{"Split", "Cancel"}));
    runFor(200);
    EXPECT_EQ(lastRecord(), before);
    EXPECT_EQ(names("f"), (QList<QByteArray>{"a", "b", "c"}));

    // With the plus accepted, three items at two a part make two parts: a and b in the first, the
    // remaining c in the second.
    typed = QStringLiteral("+2");
    answer = PaneAlert::firstButton;
    PaneCommands::of(*pane).reorganising().splitFolder();
    const OperationRecordPtr record = nextRecord(before);
    ASSERT_TRUE(record);
    EXPECT_EQ(names("f"), (QList<QByteArray>{"Part 1", "Part 2"}));
    EXPECT_EQ(names("f/Part 1"), (QList<QByteArray>{"a", "b"}));
    EXPECT_EQ(names("f/Part 2"), (QList<QByteArray>{"c"}));
    test::undoStep(OperationCenter::shared());
    EXPECT_EQ(names("f"), (QList<QByteArray>{"a", "b", "c"}));
}

TEST_F(PaneReorganiseTest, TheDateTagIsClampedToThePatterns) {
    // A tag of -1 is raised to the first pattern, the year alone, and 5 is lowered to the last,
    // year, month and day. The 1 in between picks year and month unchanged.
    const struct {
        int tag;
        QList<QByteArray> path; // folders the file lands in
    } cases[] = {
        {-1, {"2024"}},
        {1, {"2024", "03"}},
        {5, {"2024", "03", "07"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        // Each case gets a folder of its own, f0, f2 and f6, so files sorted by one case can't be
        // found by the next.
        const QByteArray folder = "f" + QByteArray::number(c.tag + 1);
        dir.writeFile(folder + "/note.txt", "1");
        // This must follow writeFile, since writing sets the modification time to now, and come
        // before the command, which files the note by that date.
        setModified(folder + "/note.txt", QDate(2024, 3, 7));
        auto pane = paneAt(folder);
        const OperationRecordPtr before = lastRecord();
        // Without this, alerts[0] would still be the question of the first case and the count
        // below would grow with each round.
        alerts.clear();
        PaneCommands::of(*pane).reorganising().sortIntoDateFolders(c.tag);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(
            alerts[0].message,
            QStringLiteral("Sort the files in \u201C%1\u201D into dated folders?").arg(QString(folder)));
        EXPECT_EQ(alerts[0].informative,
                  QStringLiteral("Photos use the date they were taken; other files the "
                                 "date they were last changed. Undo puts them back."));
        ASSERT_TRUE(nextRecord(before));
        // For tag 1 this gives f2/2024/03. Finding only note.txt there also shows that no day
        // folder was made below it.
        QByteArray where = folder;
        for (const QByteArray& level : c.path)
            where += '/' + level;
        EXPECT_EQ(names(where), QList<QByteArray>{"note.txt"});
    }
}

TEST_F(PaneReorganiseTest, ServerPanesRefuseAllButOrganiseWhichWaitsForItsPage) {
    dir.writeFile("f/sub/x", "1");
    auto pane = paneAt("f");
    FolderViewController remote(RemoteLocation(QUuid::createUuid(), QStringLiteral("/")).url(true));
    for (const char* command :
         {"findDuplicates:", "flattenFolder:", "splitFolder:", "sortIntoDateFolders:", "findBrokenLinks:"}) {
        SCOPED_TRACE(command);
        // The server pane knows the command but validation turns it down, so a refusal can't be
        // mistaken for a misspelt command name.
        EXPECT_TRUE(remote.respondsTo(QString::fromLatin1(command)));
        EXPECT_FALSE(validate(remote, QString::fromLatin1(command)));
        EXPECT_TRUE(validate(*pane, QString::fromLatin1(command)));
    }
    test::standInOrganizer(nullptr); // an earlier test may have installed the page
    EXPECT_FALSE(validate(*pane, QStringLiteral("organizeFolder:")));
    QList<QUrl> organised;
    test::standInOrganizer([&](FolderViewController*, const QUrl& folder) { organised.append(folder); });
    EXPECT_TRUE(validate(*pane, QStringLiteral("organizeFolder:")));
    EXPECT_TRUE(validate(remote, QStringLiteral("organizeFolder:")));
    choose(*pane, "f", {"sub"});
    pane->perform(QStringLiteral("organizeFolder:"));
    test::standInOrganizer(nullptr);
    ASSERT_EQ(organised.size(), 1);
    EXPECT_EQ(FileUrl::path(organised[0]), dir.path("f/sub"));
}

// The folder's own menu (a right click beside the rows, where a list keeps
// its selection) reorganises the folder shown; a selected folder's menu,
// and the same command from the main menu, that folder.
TEST_F(PaneReorganiseTest, TheFoldersOwnMenuActsOnTheFolderShownWhateverIsSelected) {
    dir.writeFile("f/sub/x", "1");
    auto pane = paneAt("f");
    QList<QUrl> organised;
    test::standInOrganizer([&](FolderViewController*, const QUrl& folder) { organised.append(folder); });
    choose(*pane, "f", {"sub"});
    // Builds the menu for the given rows, routes it to the pane and triggers its organise action,
    // found by its object name. An empty list stands for the folder's own menu. A failing ASSERT
    // leaves only the lambda; the count of three below then catches the missing call.
    const auto chooseOrganize = [&](const QList<FileItem>& items) {
        std::unique_ptr<QMenu> menu(ContextMenu::build(items, pane.get()));
        MenuRouting::routeFrom(menu.get(), pane.get());
        QAction* organize = nullptr;
        MenuRouting::eachRouted(menu.get(), [&](QAction* action) {
            if (action->objectName() == u"organizeFolder:") organize = action;
        });
        ASSERT_TRUE(organize && organize->isEnabled());
        organize->trigger();
    };
    // The folder sub is still selected here, so getting f proves that the menu's own rows decide
    // and not the pane's selection.
    chooseOrganize({});
    chooseOrganize(pane->selectedItems());
    pane->perform(QStringLiteral("organizeFolder:"));
    test::standInOrganizer(nullptr);
    ASSERT_EQ(organised.size(), 3);
    EXPECT_EQ(FileUrl::path(organised[0]), dir.path("f"));
    EXPECT_EQ(FileUrl::path(organised[1]), dir.path("f/sub"));
    EXPECT_EQ(FileUrl::path(organised[2]), dir.path("f/sub"));
}

TEST_F(PaneReorganiseTest, BrokenLinksSearchThePanesFolderAndSayWhenThereAreNone) {
    dir.writeFile("clean/sub/file", "1");
    auto clean = paneAt("clean");
    // The selected sub must not narrow the search: the message below names the pane's folder,
    // clean.
    choose(*clean, "clean", {"sub"});
    PaneCommands::of(*clean).reorganising().findBrokenLinks();
    ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts[0].message, QStringLiteral("No broken aliases"));
    EXPECT_EQ(alerts[0].informative,
              QStringLiteral("Every alias and link in \u201Cclean\u201D and its folders "
                             "points to something that exists."));

    // With a folder selected, the pane's own folder is still searched.
    dir.makeSymlink("f/gone", "nowhere");
    dir.makeSymlink("f/sub/also gone", dir.path("missing"));
    dir.writeFile("f/sub/real", "1");
    // The results page is looked for inside a browser window, so this part opens a real one
    // instead of using paneAt().
    BrowserWindowController* window = BrowserWindowController::open(dir.url("f", true));
    FolderViewController* pane = window->folder();
    if (!PagePresenter::of(pane)) new PagePresenter(pane);
    ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
    choose(*pane, "f", {"sub"});
    PaneCommands::of(*pane).reorganising().findBrokenLinks();
    BrokenLinksWindow* page = nullptr;
    ASSERT_TRUE(
        waitFor([&] { return (page = window->window()->findChild<BrokenLinksWindow*>()) != nullptr; }));
    QStringList rows;
    for (int i = 0; i < page->list()->topLevelItemCount(); ++i)
        rows.append(page->list()->topLevelItem(i)->text(0) + " -> " + page->list()->topLevelItem(i)->text(1));
    rows.sort();
    // Paths below the home folder start with "~".
    const QByteArray home = SupportPaths::home();
    QString f = QString(dir.path("f"));
    // The added slash keeps a sibling such as /home/ann from being shortened when home is
    // /home/an. With that home, /home/an/t/f becomes ~/t/f.
    if (dir.path("f").startsWith(home + '/')) f = "~" + f.mid(home.size());
    EXPECT_EQ(rows,
              (QStringList{f + "/gone -> nowhere", f + "/sub/also gone -> " + QString(dir.path("missing"))}));
    // Still the one alert from the clean folder: a search that finds links shows its page and
    // raises no alert.
    EXPECT_EQ(alerts.size(), 1);
    auto* frame = qobject_cast<ToolFrame*>(page->parentWidget());
    // The page need not sit directly in its frame, so the parents are climbed until one is a
    // ToolFrame or none is left.
    for (QWidget* w = page->parentWidget(); w && !frame; w = w->parentWidget())
        frame = qobject_cast<ToolFrame*>(w);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->title(), QStringLiteral("Broken Aliases in \u201Cf\u201D \u2014 2"));

    // Trashing chosen links is one undoable step.
    const OperationRecordPtr before = lastRecord();
    // Sets every row either way, which also clears whatever selection the page began with. Only
    // the link to "nowhere" stays chosen.
    for (int i = 0; i < page->list()->topLevelItemCount(); ++i)
        page->list()->topLevelItem(i)->setSelected(page->list()->topLevelItem(i)->text(1) == u"nowhere");
    page->trashSelected();
    const OperationRecordPtr record = nextRecord(before);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind(), OperationRecord::Kind::trash);
    EXPECT_EQ(names("f"), (QList<QByteArray>{"sub"}));
    EXPECT_TRUE(waitFor([&] { return page->list()->topLevelItemCount() == 1; }));
    test::undoStep(OperationCenter::shared());
    EXPECT_EQ(names("f"), (QList<QByteArray>{"gone", "sub"}));

    // Activating a row takes the page away and shows the link in its folder.
    page->reveal(0);
    // Row 0 is the link that was not trashed. It lies in f/sub, so the pane has to leave f and
    // list that folder before it can select the link, hence the wait.
    EXPECT_TRUE(waitFor([&] {
        const QList<QUrl> selected = pane->selectedURLs();
        return selected.size() == 1 && FileUrl::path(selected[0]) == dir.path("f/sub/also gone");
    }));
    EXPECT_EQ(FileUrl::path(pane->folder()), dir.path("f/sub"));
    window->window()->close();
    // Lets the events of the closing window run before the fixture is torn down.
    runFor(50);
}

} // namespace
