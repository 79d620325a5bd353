// The organise page and its confirmation sheet, driven by handed-over states:
// headline, button and explanation texts, what is enabled while work runs,
// the full-page messages, tiles, the expand-first notification, the outcome
// line and the sheet's rows, keys and actions.
#include "Tools/Organize/OrganizeView.h"

#include "Design/HeaderControls.h"
#include "Design/Modal.h"
#include "Design/PageParts.h"
#include "Tools/Organize/OrganizeConfirmSheet.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Length equals bytes and both dates are one fixed instant, so nothing built from an item depends
// on the clock or on real files.
OrganizeItem item(const QString& path, int64_t bytes) {
    OrganizeItem made;
    made.path = path;
    made.bytes = made.length = bytes;
    made.created = made.modified = Date::fromUnix(1'700'000'000.0);
    return made;
}

// A folder `id` with `n` moves of `bytes` each, the first `unticked` unticked.
PlannedFolder folder(const QString& id, int n, int unticked = 0, int64_t bytes = 1000) {
    // One string serves as both id and path. Tests look tiles up by this id and expect it back
    // from expanded() and the rename callback.
    PlannedFolder made;
    made.id = made.path = id;
    for (int i = 0; i < n; ++i) {
        // A slash in the id becomes a dash in the file name, so a nested id adds directories to
        // the destination only. "Kind/Folder 0" gives the source "/d/Kind-Folder 0-0.txt" and the
        // destination "/d/Kind/Folder 0/Kind-Folder 0-0.txt".
        const QString name =
            QStringLiteral("%1-%2.txt").arg(QString(id).replace(QLatin1Char('/'), QLatin1Char('-'))).arg(i);
        // The last member is the tick. With n = 3 and unticked = 1 the moves get false, true,
        // true; with unticked equal to n the folder is planned but has nothing to move.
        made.moves.append({item(QStringLiteral("/d/") + name, bytes),
                           QStringLiteral("/d/%1/%2").arg(id, name), i >= unticked});
    }
    return made;
}

// The folder order given here is kept. The expand-first test and the sheet's row checks rely on
// it.
OrganizePlan planOf(QList<PlannedFolder> folders) {
    OrganizePlan plan;
    plan.root = QStringLiteral("/d");
    plan.folders = std::move(folders);
    return plan;
}

// The scan flag follows the plan: passing nullopt also means that no scan has finished. A test
// that needs a scan without a plan has to set hasScan itself afterwards.
OrganizeView::State stateWith(std::optional<OrganizePlan> plan) {
    OrganizeView::State state;
    state.folderName = QStringLiteral("Downloads");
    state.displayPath = QStringLiteral("~/Downloads");
    state.hasScan = plan.has_value();
    state.plan = std::move(plan);
    return state;
}

// Finds a descendant by object name at any depth and gives null both for no match and for several.
// A true result therefore proves the widget exists exactly once; widgets that share a name, such
// as the tiles, have to be fetched with findChildren.
template <typename T> T* one(QWidget* root, const char* name) {
    const QList<T*> found = root->findChildren<T*>(QString::fromLatin1(name));
    return found.size() == 1 ? found.first() : nullptr;
}

class OrganizePageTest : public ::testing::Test {
protected:
    int rescans = 0, chooses = 0, organizes = 0, undos = 0;
    // Both start as true, the opposite of what the sheet test expects, so that test can pass only
    // if the organize callback really ran and overwrote them.
    bool sheetUpAtOrganize = true, confirmingAtOrganize = true;
    QList<OrganizeStyle> styles;
    QList<bool> subfolders;
    QStringList renames;
    std::unique_ptr<OrganizeView> view;

    void SetUp() override {
        // The callbacks capture the fixture and only record what they are told. No centre stands
        // behind them, so the page changes only when a test hands over a new state or works a
        // control.
        OrganizeView::Actions actions;
        actions.rescan = [this] { ++rescans; };
        actions.chooseFolder = [this] { ++chooses; };
        actions.organize = [this] {
            ++organizes;
            // Sampled inside the callback, because the order matters here: by the time click()
            // returns to the test, it could no longer tell whether the sheet closed before or
            // after the run was started.
            sheetUpAtOrganize = view->sheet() && view->sheet()->isVisible();
            confirmingAtOrganize = view->confirming();
        };
        actions.undoLast = [this] { ++undos; };
        actions.setStyle = [this](OrganizeStyle style) { styles.append(style); };
        actions.setIncludeSubfolders = [this](bool on) { subfolders.append(on); };
        actions.rename = [this](const QString& id, const QString& name) {
            renames.append(id + QLatin1Char('=') + name);
        };
        view = std::make_unique<OrganizeView>(actions);
        view->resize(760, 680);
    }
    void TearDown() override {
        // The view goes first, while the counters its callbacks write to still exist. The deferred
        // deletes are then delivered by hand, since no event loop runs between tests and leftover
        // widgets would otherwise live on into the next one.
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Hands over a state and redraws at once, so checks can follow directly. It doesn't put the
    // window on screen; tests that need focus, exposure or real layout call view->show() as well.
    void show(const OrganizeView::State& state) {
        view->setState(state);
        view->refresh();
    }
};

} // namespace

// Headline, button title and enabled state are worked out by static functions from the state
// alone, so this test builds no page.
TEST(OrganizePage, HeadlineFollowsThePlan) {
    using H = OrganizeView::Headline;
    EXPECT_EQ(OrganizeView::headline(stateWith(std::nullopt)),
              (H{QStringLiteral("LOOKING"), QStringLiteral("Looking through \u201CDownloads\u201D\u2026"),
                 QStringLiteral("Nothing is changed. Kestrove only reads what is there.")}));
    // Nothing ticked reads as tidy, although folders are planned.
    const H tidy{QStringLiteral("ALREADY TIDY"), QStringLiteral("Nothing here needs moving"),
                 QStringLiteral("Every loose file here is already in place, in use, or just changed.")};
    // An empty plan and a plan whose two files are both unticked must give the same headline, so
    // the text has to depend on ticked moves and not on the number of folders.
    EXPECT_EQ(OrganizeView::headline(stateWith(planOf({}))), tidy);
    EXPECT_EQ(OrganizeView::headline(stateWith(planOf({folder(QStringLiteral("A"), 2, 2)}))), tidy);

    // Each file has 1000 bytes unless the row says otherwise, and sizes are counted in decimal
    // units, so one file reads as 1 KB. In the last row A has 3 - 1 = 2 ticked files and B has 2 -
    // 2 = 0, which leaves 2 files, 1 folder and 2 KB.
    const struct {
        QList<PlannedFolder> folders;
        const char* title;
        const char* detailStart;
        const char* button;
    } cases[] = {
        {{folder(QStringLiteral("A"), 1)}, "1 file into 1 folder", "1 KB in all.", "Organize 1 File\u2026"},
        {{folder(QStringLiteral("A"), 2)}, "2 files into 1 folder", "2 KB in all.", "Organize 2 Files\u2026"},
        {{folder(QStringLiteral("A"), 2, 0, 0), folder(QStringLiteral("B"), 1, 0, 0)},
         "3 files into 2 folders",
         "Zero bytes in all.",
         "Organize 3 Files\u2026"},
        // Unticked files and a folder left with none are not counted.
        {{folder(QStringLiteral("A"), 3, 1), folder(QStringLiteral("B"), 2, 2)},
         "2 files into 1 folder",
         "2 KB in all.",
         "Organize 2 Files\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const OrganizeView::State state = stateWith(planOf(c.folders));
        const H head = OrganizeView::headline(state);
        EXPECT_EQ(head.eyebrow, QStringLiteral("THE PLAN"));
        EXPECT_EQ(head.title, QString::fromUtf8(c.title));
        // Only the start and the end of the detail are pinned, so the wording between them may
        // change without breaking the test.
        EXPECT_TRUE(head.detail.startsWith(QString::fromUtf8(c.detailStart))) << head.detail.toStdString();
        EXPECT_TRUE(head.detail.endsWith(QStringLiteral("nothing moves until you choose Organize.")));
        EXPECT_EQ(OrganizeView::organizeTitle(state.plan), QString::fromUtf8(c.button));
        EXPECT_TRUE(OrganizeView::organizeEnabled(state));
    }
    // Without a plan or without a ticked file the button falls back to the bare verb, with neither
    // a count nor an ellipsis.
    EXPECT_EQ(OrganizeView::organizeTitle(std::nullopt), QStringLiteral("Organize"));
    EXPECT_EQ(OrganizeView::organizeTitle(planOf({folder(QStringLiteral("A"), 2, 2)})),
              QStringLiteral("Organize"));
}

TEST(OrganizePage, OrganizeIsOfferedOnlyForTickedFilesWithNothingRunning) {
    const OrganizePlan ticked = planOf({folder(QStringLiteral("A"), 1)});
    // Each row changes one thing in a state that is otherwise ready, so a failure points to a
    // single condition. An unreadable flag alone doesn't disable the button while a ticked plan is
    // there; a refusal does.
    const struct {
        const char* what;
        std::function<void(OrganizeView::State&)> change;
        bool enabled;
    } cases[] = {
        {"ready", [](auto&) {}, true},
        {"no plan", [](auto& s) { s.plan.reset(); }, false},
        {"nothing ticked", [](auto& s) { s.plan = planOf({folder(QStringLiteral("A"), 1, 1)}); }, false},
        {"organizing", [](auto& s) { s.organizing = true; }, false},
        {"loading", [](auto& s) { s.loading = true; }, false},
        {"refused", [](auto& s) { s.refusal = QStringLiteral("No."); }, false},
        {"unreadable", [](auto& s) { s.unreadable = true; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built afresh for each row, so that one row's change can't carry over into the next.
        OrganizeView::State state = stateWith(ticked);
        c.change(state);
        EXPECT_EQ(OrganizeView::organizeEnabled(state), c.enabled);
    }
}

// The count of the folders left alone is given once a scan has counted
// them; before that the sentence names no number.
TEST(OrganizePage, TheSubfolderExplanationCountsTheFoldersLeftAlone) {
    const QString off = QStringLiteral("Off: only files lying loose in \u201CDownloads\u201D move. ");
    // The scan flag and the count are varied separately because zero folders has two meanings:
    // before a scan the sentence avoids a number, after one it says "0 folders". With subfolders
    // included, neither of them affects the text.
    const struct {
        const char* what;
        bool hasScan;
        int folders;
        bool includeSubfolders;
        QString text;
    } cases[] = {
        {"before the first scan", false, 0, false,
         off + QStringLiteral("The folders there stay as they are.")},
        {"no folder", true, 0, false, off + QStringLiteral("0 folders there stay as they are.")},
        {"one folder", true, 1, false, off + QStringLiteral("1 folder there stay as they are.")},
        {"four folders", true, 4, false, off + QStringLiteral("4 folders there stay as they are.")},
        {"on", true, 4, true,
         QStringLiteral(
             "Files in the folders here move too. App and project folders are never opened, and no "
             "folder of yours is removed.")},
        {"on before the first scan", false, 0, true,
         QStringLiteral(
             "Files in the folders here move too. App and project folders are never opened, and no "
             "folder of yours is removed.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OrganizeView::State state = stateWith(std::nullopt);
        // Overrides the false that stateWith derives from the missing plan. The sentence takes its
        // count from scanFolderCount and needs no plan.
        state.hasScan = c.hasScan;
        state.scanFolderCount = c.folders;
        state.includeSubfolders = c.includeSubfolders;
        EXPECT_EQ(OrganizeView::subfolderExplanation(state), c.text);
    }
}

// Goes through ready, organizing and loading on the same page, so each redraw also has to undo
// what the state before it switched on or off.
TEST_F(OrganizePageTest, WhatIsEnabledWhileAScanOrARunGoesOn) {
    OrganizeView::State state = stateWith(planOf({folder(QStringLiteral("A"), 2)}));
    show(state);
    EXPECT_TRUE(view->lookAgainButton()->isEnabled());
    EXPECT_TRUE(view->organizeButton()->isEnabled());
    EXPECT_EQ(view->organizeButton()->text(), QStringLiteral("Organize 2 Files\u2026"));
    // isHidden() reads the widget's own flag. isVisible() would be false for every child here,
    // because the page itself is never put on screen in this test.
    EXPECT_TRUE(view->loadingIndicator()->isHidden());
    EXPECT_TRUE(view->movingIndicator()->isHidden());

    state.organizing = true;
    show(state);
    EXPECT_FALSE(view->lookAgainButton()->isEnabled());
    // Choosing another folder is blocked during a run but stays possible during a scan, as the
    // loading part below checks. This is the one button that the two states treat differently.
    EXPECT_FALSE(view->chooseFolderButton()->isEnabled());
    EXPECT_FALSE(view->organizeButton()->isEnabled());
    EXPECT_FALSE(view->movingIndicator()->isHidden());
    EXPECT_FALSE(one<QCheckBox>(view.get(), "organizeIncludeSubfolders")->isEnabled());
    // The style buttons stay usable during a run, unlike the subfolder checkbox.
    for (const char* style : {"organizeStyle_byKind", "organizeStyle_byDate", "organizeStyle_kindThenDate"})
        EXPECT_TRUE(one<QPushButton>(view.get(), style)->isEnabled());

    state.organizing = false;
    state.loading = true;
    show(state);
    EXPECT_FALSE(view->lookAgainButton()->isEnabled());
    EXPECT_FALSE(view->organizeButton()->isEnabled());
    EXPECT_TRUE(view->chooseFolderButton()->isEnabled());
    EXPECT_FALSE(view->loadingIndicator()->isHidden());
    EXPECT_FALSE(one<QCheckBox>(view.get(), "organizeIncludeSubfolders")->isEnabled());
}

TEST_F(OrganizePageTest, ControlsPassChoicesToTheCentre) {
    show(stateWith(planOf({folder(QStringLiteral("A"), 1)})));
    view->lookAgainButton()->click();
    EXPECT_EQ(rescans, 0); // started after the click, not under it
    // Lets the queued rescan run. The count must be 0 before this line and 1 after it, whereas the
    // folder choice below reaches its callback within the click.
    QCoreApplication::processEvents();
    EXPECT_EQ(rescans, 1);
    view->chooseFolderButton()->click();
    EXPECT_EQ(chooses, 1);
    // Clicking the current style must not report a choice, so the list checked below holds byDate
    // alone. A report from this click would put byKind in front of it.
    one<QPushButton>(view.get(), "organizeStyle_byKind")->click(); // already chosen
    one<QPushButton>(view.get(), "organizeStyle_byDate")->click();
    EXPECT_EQ(styles, QList<OrganizeStyle>{OrganizeStyle::byDate});
    // The box starts unticked, so a single click reports true.
    one<QCheckBox>(view.get(), "organizeIncludeSubfolders")->click();
    EXPECT_EQ(subfolders, QList<bool>{true});
}

TEST_F(OrganizePageTest, ARefusedOrUnreadableFolderShowsItsMessageInsideHeaderAndFooter) {
    OrganizeView::State state = stateWith(std::nullopt);
    // The refusal and the unreadable flag are set together to show which one wins: the refusal's
    // title and text appear, and the unreadable message comes up only once the refusal is cleared.
    state.refusal = QStringLiteral("This is your home folder. Choose a folder inside it, like Downloads.");
    state.unreadable = true;
    show(state);
    // Has to stop the test on failure, because the label lookups below would give null and are
    // dereferenced straight away. The body is asked for again after each redraw, as it may be a
    // different widget by then.
    ASSERT_EQ(view->body()->objectName(), QStringLiteral("organizeMessage"));
    EXPECT_EQ(one<QLabel>(view->body(), "organizeMessageTitle")->text(),
              QStringLiteral("This folder can't be organized"));
    EXPECT_EQ(one<QLabel>(view->body(), "organizeMessageDetail")->text(), *state.refusal);
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Organize \u201CDownloads\u201D"));
    EXPECT_FALSE(view->organizeButton()->isEnabled());
    EXPECT_EQ(view->organizeButton()->text(), QStringLiteral("Organize"));
    one<QPushButton>(view->body(), "organizeMessageChoose")->click();
    EXPECT_EQ(chooses, 1);

    state.refusal.reset();
    show(state);
    ASSERT_EQ(view->body()->objectName(), QStringLiteral("organizeMessage"));
    EXPECT_EQ(one<QLabel>(view->body(), "organizeMessageTitle")->text(),
              QStringLiteral("Kestrove can't see inside \u201CDownloads\u201D"));

    // With neither problem left, the body must be the plan's scroll area again, so the message
    // page doesn't stick.
    state.unreadable = false;
    show(state);
    EXPECT_EQ(view->body(), view->findChild<QWidget*>(QStringLiteral("organizePlanScroll")));
    EXPECT_TRUE(one<QWidget>(view.get(), "organizeHeadline"));
}

TEST_F(OrganizePageTest, ThePlanSectionByState) {
    OrganizeView::State state = stateWith(std::nullopt);
    state.loading = true;
    show(state);
    EXPECT_TRUE(one<QWidget>(view.get(), "organizeLookingRow"));
    // Neither loading nor planned: the section shows no progress row and no folder list.
    state.loading = false;
    show(state);
    EXPECT_FALSE(one<QWidget>(view.get(), "organizeLookingRow"));
    EXPECT_FALSE(one<QWidget>(view.get(), "organizeFolderList"));

    // No folder: nothing to organise, said by whether anything was skipped.
    state = stateWith(planOf({}));
    show(state);
    EXPECT_EQ(one<QLabel>(view.get(), "organizeNothingToDoDetail")->text(),
              QStringLiteral("There are no loose files in this folder."));
    EXPECT_FALSE(one<QWidget>(view.get(), "organizeSkippedList"));
    // A single skipped file is enough to change the explanation and bring up the skipped list,
    // although there is still nothing to move.
    state.plan->skipped = {{item(QStringLiteral("/d/a.part"), 1), OrganizeSkipReason::stillDownloading}};
    show(state);
    EXPECT_TRUE(
        one<QLabel>(view.get(), "organizeNothingToDoDetail")->text().startsWith(QStringLiteral("The only")));
    EXPECT_TRUE(one<QWidget>(view.get(), "organizeSkippedList"));

    // Folders: tiles, the list, the note only for a truncated scan.
    state = stateWith(planOf({folder(QStringLiteral("A"), 1), folder(QStringLiteral("B"), 1)}));
    show(state);
    EXPECT_FALSE(one<QWidget>(view.get(), "organizeNothingToDo"));
    EXPECT_TRUE(one<QWidget>(view.get(), "organizeFolderList"));
    // Two tiles share this object name, so one() would return null here.
    EXPECT_EQ(view->findChildren<QPushButton*>(QStringLiteral("organizeTile")).size(), 2);
    EXPECT_FALSE(one<QWidget>(view.get(), "organizeTruncated"));
    EXPECT_FALSE(one<QWidget>(view.get(), "organizeSkippedList"));
    state.truncated = true;
    show(state);
    EXPECT_TRUE(one<QWidget>(view.get(), "organizeTruncated"));
}

TEST_F(OrganizePageTest, TilesOpenAndCloseTheirFoldersAndGreyOutWithNothingTicked) {
    show(stateWith(planOf({folder(QStringLiteral("Pictures"), 2), folder(QStringLiteral("Music"), 1, 1)})));
    // Looks the tile up by its folder id on every call instead of keeping a pointer, since a
    // redraw may replace the tiles between two checks.
    const auto tile = [&](const QString& id) -> QPushButton* {
        for (QPushButton* t : view->findChildren<QPushButton*>(QStringLiteral("organizeTile")))
            if (t->property("folderId").toString() == id) return t;
        return nullptr;
    };
    ASSERT_TRUE(tile(QStringLiteral("Music")));
    EXPECT_EQ(one<QLabel>(tile(QStringLiteral("Music")), "organizeTileCount")->text(),
              QStringLiteral("Nothing ticked"));
    // Music has one planned file and it is unticked, so its tile stays in the list with a grey
    // picture instead of disappearing.
    EXPECT_TRUE(one<QLabel>(tile(QStringLiteral("Music")), "organizeTileImage")->property("grey").toBool());
    EXPECT_EQ(one<QLabel>(tile(QStringLiteral("Pictures")), "organizeTileCount")->text(),
              QStringLiteral("2 files"));
    EXPECT_FALSE(
        one<QLabel>(tile(QStringLiteral("Pictures")), "organizeTileImage")->property("grey").toBool());

    tile(QStringLiteral("Pictures"))->click();
    // Brings the page up to date with the click at once, so the tile and the file rows can be
    // checked without running the event loop.
    view->refresh();
    EXPECT_EQ(view->expanded(), QSet<QString>{QStringLiteral("Pictures")});
    EXPECT_TRUE(tile(QStringLiteral("Pictures"))->isChecked());
    // The two rows are both from Pictures. Music's file would make three, so the count also shows
    // that the other folder stayed closed.
    EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("organizeFileRow")).size(), 2);
    tile(QStringLiteral("Pictures"))->click();
    view->refresh();
    EXPECT_TRUE(view->expanded().isEmpty());
    EXPECT_FALSE(tile(QStringLiteral("Pictures"))->isChecked());
    EXPECT_TRUE(view->findChildren<QWidget*>(QStringLiteral("organizeFileRow")).isEmpty());
}

TEST_F(OrganizePageTest, ExpandFirstOpensTheFirstTwoFoldersAndClosesTheRest) {
    show(stateWith(planOf(
        {folder(QStringLiteral("A"), 1), folder(QStringLiteral("B"), 1), folder(QStringLiteral("C"), 1)})));
    // Opens the third folder first, so the notification has something to close. Without this the
    // test couldn't tell replacing the open set from adding to it.
    for (QPushButton* t : view->findChildren<QPushButton*>(QStringLiteral("organizeTile")))
        if (t->property("folderId").toString() == QStringLiteral("C")) t->click();
    EXPECT_EQ(view->expanded(), QSet<QString>{QStringLiteral("C")});
    NotificationCenter::shared().post(OrganizeView::expandFirstNotification);
    // Gives the page a chance to react in case the notification is handled from the event loop.
    QCoreApplication::processEvents();
    // The first two folders in plan order are open and C is not, so the notification replaces what
    // the user had opened.
    EXPECT_EQ(view->expanded(), (QSet<QString>{QStringLiteral("A"), QStringLiteral("B")}));

    // With no plan there is no first folder to open. The notification must cope with that and
    // leave the set empty.
    show(stateWith(std::nullopt));
    NotificationCenter::shared().post(OrganizeView::expandFirstNotification);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->expanded().isEmpty());
}

TEST_F(OrganizePageTest, TheOutcomeLineAndItsUndo) {
    OrganizeView::State state = stateWith(planOf({folder(QStringLiteral("A"), 1)}));
    show(state);
    EXPECT_EQ(OrganizeView::statusSymbolName(state.outcome), QStringLiteral("arrow.uturn.backward.circle"));
    EXPECT_TRUE(view->statusLabel()->text().startsWith(QStringLiteral("Nothing is deleted.")));
    EXPECT_TRUE(view->undoButton()->isHidden());

    // The second member marks an error: false goes with the checkmark symbol, true with the
    // warning triangle further down. Without an outcome the line shows its standing text and the
    // undo arrow symbol.
    state.outcome = OrganizeView::State::Outcome{QStringLiteral("Organized 2 files."), false};
    state.canUndoLast = true;
    show(state);
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Organized 2 files."));
    EXPECT_EQ(OrganizeView::statusSymbolName(state.outcome), QStringLiteral("checkmark.circle.fill"));
    EXPECT_FALSE(view->undoButton()->isHidden());
    view->undoButton()->click();
    EXPECT_EQ(undos, 1);

    state.outcome = OrganizeView::State::Outcome{QStringLiteral("Nothing was moved."), true};
    show(state); // canUndoLast is the centre's; an error line never offers Undo anyway
    state.canUndoLast = false;
    show(state);
    EXPECT_EQ(OrganizeView::statusSymbolName(state.outcome), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_TRUE(view->undoButton()->isHidden());
}

TEST_F(OrganizePageTest, AFolderNameBeingTypedOutlivesARedraw) {
    // Keyboard focus is given only to a widget in a shown, active window, and this test depends on
    // real focus arriving and leaving.
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    OrganizeView::State state = stateWith(planOf({folder(QStringLiteral("Pictures"), 2)}));
    show(state);
    // A guarded pointer, because the field's lifetime is what is being tested: it must survive the
    // redraw and turn null once the lists are rebuilt.
    QPointer<FolderNameField> field = view->findChild<FolderNameField*>(QStringLiteral("organizeFolderName"));
    ASSERT_TRUE(field);
    view->activateWindow();
    field->setFocus();
    // Window activation is up to the platform and may take a few event rounds, so the focus is
    // waited for and not assumed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    field->setText(QStringLiteral("Holi"));

    // A new plan arrives while typing: the lists wait, the footer does not.
    state.plan = planOf({folder(QStringLiteral("Pictures"), 3)});
    show(state);
    // Carries out pending deletions now. Had the redraw scheduled the field for deletion, the next
    // check would find a null pointer; without this line it could pass on a field that was about
    // to go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("Holi"));
    // The footer already counts the three files of the new plan while the list still shows the old
    // one, so only the part that holds the field is held back.
    EXPECT_EQ(view->organizeButton()->text(), QStringLiteral("Organize 3 Files…"));
    EXPECT_TRUE(renames.isEmpty());

    // Letting go hands the name over, then the lists catch up.
    view->lookAgainButton()->setFocus();
    // Focus has moved to another control, which ends the typing. The wait runs events until the
    // old field is destroyed, the sign that the postponed rebuild took place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !field; }));
    // Exactly one rename, with the folder's id on the left and the typed text on the right. A
    // second report, for instance from the field being destroyed, would fail here.
    EXPECT_EQ(renames, QStringList{QStringLiteral("Pictures=Holi")});
    EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("organizeFolderSection")).size(), 1);
}

TEST_F(OrganizePageTest, TheSheetClosesBeforeTheRunAndCancelChangesNothing) {
    show(stateWith(planOf({folder(QStringLiteral("A"), 2)})));
    view->organizeButton()->click();
    ASSERT_TRUE(view->confirming());
    ASSERT_TRUE(view->sheet());
    // view->sheet() is the modal panel around the content; the confirm sheet with the buttons is a
    // child of it.
    auto* sheet = view->sheet()->findChild<OrganizeConfirmSheet*>();
    ASSERT_TRUE(sheet);
    sheet->cancelButton()->click();
    // Confirming ends within the click, but the panel is only deleted later, which is why the
    // deferred deletes are delivered before sheet() is expected to be null.
    EXPECT_FALSE(view->confirming());
    EXPECT_EQ(organizes, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(view->sheet());

    // Opening the sheet a second time also shows that cancelling left the page ready to ask again.
    view->organizeButton()->click();
    ModalPanel* panel = view->sheet();
    ASSERT_TRUE(panel);
    panel->findChild<OrganizeConfirmSheet*>()->organizeButton()->click();
    EXPECT_EQ(organizes, 1);
    // Both values were recorded inside the callback, so they prove that the sheet was down and
    // confirming had ended before the run began.
    EXPECT_FALSE(sheetUpAtOrganize);
    EXPECT_FALSE(confirmingAtOrganize);
}

TEST_F(OrganizePageTest, EscapeCancelsTheSheetAndReturnOrganizes) {
    view->show();
    show(stateWith(planOf({folder(QStringLiteral("A"), 1)})));
    // The expected number is the running total of organize calls, not a count per key, so the
    // order matters: Escape must leave it at 0 before Return raises it to 1.
    for (const auto& [key, expected] : {std::pair{Qt::Key_Escape, 0}, std::pair{Qt::Key_Return, 1}}) {
        SCOPED_TRACE(int(key));
        view->organizeButton()->click();
        QPointer<ModalPanel> panel = view->sheet();
        ASSERT_TRUE(panel);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        // The key goes to the sheet's content and not to a button, so the sheet has to handle it
        // whichever button has the focus.
        QTest::keyClick(panel->findChild<OrganizeConfirmSheet*>(), key);
        EXPECT_FALSE(view->confirming());
        EXPECT_EQ(organizes, expected);
        // Removes the closed panel before the next round, so that round gets a new one and the
        // guarded pointer can confirm that this one is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(panel);
    }
}

TEST(OrganizeConfirmSheet, TitleRowsAndTheMoreLine) {
    EXPECT_EQ(OrganizeConfirmSheet::title(planOf({folder(QStringLiteral("A"), 1)})),
              QStringLiteral("Move 1 file into 1 folder?"));
    EXPECT_EQ(
        OrganizeConfirmSheet::title(planOf({folder(QStringLiteral("A"), 2), folder(QStringLiteral("B"), 1)})),
        QStringLiteral("Move 3 files into 2 folders?"));
    EXPECT_EQ(OrganizeConfirmSheet::subtitle(QStringLiteral("Downloads")),
              QStringLiteral("In \u201CDownloads\u201D. Nothing is deleted."));

    // At most eight folders are listed and the rest are summed up. Eight rows have 7 separators
    // between them; with a further line there is one more before it, which makes 8. For 11 folders
    // that is 8 rows and 11 - 8 = 3 more folders.
    const struct {
        int folders;      // folders with ticked files
        int untickedOnes; // further folders with none ticked
        int rows;
        int separators;
        const char* more;
    } cases[] = {
        {1, 0, 1, 0, ""},
        {8, 0, 8, 7, ""},
        {9, 0, 8, 8, "and 1 more folder"},
        {11, 0, 8, 8, "and 3 more folders"},
        {8, 3, 8, 7, ""}, // folders without a ticked file are neither listed nor counted
    };
    for (const auto& c : cases) {
        // Packs both numbers into one trace value: 8 folders with 3 unticked ones show as 803.
        SCOPED_TRACE(c.folders * 100 + c.untickedOnes);
        // The unticked folders go in first, so a sheet that simply took the first eight folders of
        // the plan would list the wrong ones.
        QList<PlannedFolder> folders;
        for (int i = 0; i < c.untickedOnes; ++i)
            folders.append(folder(QStringLiteral("Unticked %1").arg(i), 2, 2));
        for (int i = 0; i < c.folders; ++i)
            folders.append(folder(QStringLiteral("Kind/Folder %1").arg(i), i == 0 ? 1 : 2));
        const OrganizePlan plan = planOf(folders);
        EXPECT_EQ(OrganizeConfirmSheet::moreLine(plan), QString::fromUtf8(c.more));
        // The two empty arguments stand where the callbacks go. No button is pressed here, so
        // neither is called.
        OrganizeConfirmSheet sheet(plan, QStringLiteral("Downloads"), {}, {});
        const QList<QWidget*> rows = sheet.findChildren<QWidget*>(QStringLiteral("organizeConfirmRow"));
        // Stops this test on a mismatch, because rows[0] is read right below and an empty list
        // would be indexed out of range.
        ASSERT_EQ(rows.size(), c.rows);
        EXPECT_EQ(sheet.findChildren<QWidget*>(QStringLiteral("organizeConfirmSeparator")).size(),
                  c.separators);
        // The slash in a nested folder's path is shown as an angle mark with spaces around it.
        // Folder 0 is the only one with a single ticked file, so the count below also confirms
        // which folder came first.
        EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("organizeConfirmPath"))->text(),
                  QStringLiteral("Kind \u203A Folder 0"));
        EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("organizeConfirmCount"))->text(),
                  QStringLiteral("1 file"));
        // The label may be missing altogether when no folder is left over. A missing label is
        // treated as empty text, which matches the empty string in those rows.
        const QLabel* more = sheet.findChild<QLabel*>(QStringLiteral("organizeConfirmMore"));
        EXPECT_EQ(more ? more->text() : QString(), QString::fromUtf8(c.more));
    }
}

// A long folder name ends in an ellipsis in the title instead of widening
// the page past a narrow window, where it was cut off under the buttons.
TEST_F(OrganizePageTest, ALongFolderNameDoesNotWidenThePage) {
    OrganizeView::State state = stateWith(std::nullopt);
    show(state);
    view->show();
    QCoreApplication::processEvents(); // the layout takes the new title
    // The least width with the short name "Downloads" is the yardstick. The long name must leave
    // it unchanged to the pixel.
    const int least = view->minimumSizeHint().width();
    state.folderName =
        QStringLiteral("Scanned letters from the bank and the insurance company, 2019 to 2026");
    show(state);
    QCoreApplication::processEvents();
    // The label still returns the full text, so the shortening must not be done by replacing the
    // string itself.
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Organize \u201C") + state.folderName + u'\u201D');
    EXPECT_EQ(view->minimumSizeHint().width(), least);
}

// In a narrow window (the pane of an 800-wide one is about 520) Look Again
// and Choose Folder go under the title, which then shows the folder's name
// whole; where there is room they stay beside it.
TEST_F(OrganizePageTest, TheButtonsGoUnderTheTitleInANarrowWindow) {
    show(stateWith(std::nullopt));
    view->show();
    auto* lookAgain = one<QPushButton>(view.get(), "organizeLookAgain");
    auto* choose = one<QPushButton>(view.get(), "organizeChooseFolder");
    ASSERT_TRUE(lookAgain && choose);
    QWidget* title = view->titleLabel();
    // Wide and narrow widths alternate so that the layout has to switch in both directions on one
    // page: 1400 to 520 moves the buttons down, 760 brings them back up, 440 moves them down
    // again. At 760 they must still be beside the title.
    for (const int width : {1400, 520, 760, 440}) {
        SCOPED_TRACE(width);
        view->resize(width, 680);
        QCoreApplication::processEvents();
        // All three rectangles are converted to the page's coordinates, since the widgets may have
        // different parents and their own positions couldn't be compared.
        const QRect titleAt(title->mapTo(view.get(), QPoint()), title->size());
        const QRect lookAt =
            lookAgain->geometry().translated(lookAgain->parentWidget()->mapTo(view.get(), QPoint()));
        const QRect chooseAt =
            choose->geometry().translated(choose->parentWidget()->mapTo(view.get(), QPoint()));
        // The whole title, "Organize “Downloads”".
        EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(view->titleLabel()->text()));
        // Keeps 24 pixels free at the right edge: at a width of 520 the button may reach x = 496
        // at most. This catches a row that is too wide and gets cut off.
        EXPECT_LE(chooseAt.right(), width - 24);
        if (width >= 760) {
            // Beside the title means to the right of it and also starting above its lower edge;
            // the first check alone would accept a button placed lower down on the right.
            EXPECT_GT(lookAt.left(), titleAt.right());
            EXPECT_LT(lookAt.top(), titleAt.bottom());
        } else {
            // Under the title means wholly below it and starting no further right than the title
            // does.
            EXPECT_GT(lookAt.top(), titleAt.bottom());
            EXPECT_LE(lookAt.left(), titleAt.left());
        }
    }
}
