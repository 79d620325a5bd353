// The Move by Rule page's model: the rule builder, how places are shown,
// previews by generation, moving with one undo, and saving, loading and
// forgetting commands.
#include "AlertAnswers.h"
#include "Design/Modal.h"
#include "DeskTestSupport.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Tools/Organize/MoveByRuleModel.h"
#include "Tools/Organize/SavedMoves.h"
#include "UndoSteps.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QSemaphore>
#include <QUndoStack>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Drives the rule-moving model without a view, on a temporary folder with its own Trash, and
// checks the model's fields, the disk and the stored commands. A change of text or folder starts a
// preview on a worker, so a test waits for `working` to clear before it reads `plan`. Folder
// choices and beeps go through a scripted desk and alerts through a replaced runner, so nothing
// waits for a person. Stored commands, the undo stack and the alert runner belong to the whole
// process, which is why teardown puts them back or clears them.
class MoveByRuleModelTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir trashDir;
    // Built from trashDir, so it must stay declared after it: members are initialized in order of
    // declaration.
    TrashCan trash = TrashCan::folder(trashDir.url("Trash", true));
    test::AnsweringDesk desk;
    // A reference into desk, not a count of its own; desk has to be declared first.
    int& beeps = desk.beeps;
    QStringList alerts;
    test::AlertAnswer oldRunner;

    // The model's workers move into the test's own Trash.
    MoveByRuleModel::Options moveOptions() const {
        MoveByRuleModel::Options options;
        options.trash = trash;
        return options;
    }

    void SetUp() override {
        UserDefaults::standard().remove(SavedMoves::settingKey);
        // The runner captures this fixture, so it must be replaced again before the fixture goes;
        // TearDown does that with the runner kept here.
        oldRunner = test::answerAlerts([this](PaneAlert& alert) {
            alerts << alert.messageText;
            return PaneAlert::firstButton;
        });
        dir.makeFolder("Box");
    }
    void TearDown() override {
        test::answerAlerts(oldRunner);
        // The steps left on the shared undo stack concern files in this test's temporary folder,
        // so a later test must not find them.
        OperationCenter::shared().undoManager().clear();
        UserDefaults::standard().remove(SavedMoves::settingKey);
    }
    QUrl box() const { return dir.url("Box", true); }
    // The assertion returns from this helper alone: on a timeout the test is marked failed, but
    // its next lines still run.
    static void settle(MoveByRuleModel& model) {
        ASSERT_TRUE(waitFor([&] { return !model.working; }));
    }
};

} // namespace

TEST_F(MoveByRuleModelTest, BuilderAppendsOneLineAndEmptiesTheFolderField) {
    struct Case {
        const char* text;
        const char* which;
        const char* age;
        const char* dest;
        const char* expected;
    };
    // In the first case the two trailing newlines shrink to one line break and "  Archive " loses
    // its spaces. In the third the text is nothing but newlines, and the rule comes out without a
    // blank line before it.
    const Case cases[] = {
        {"pdfs \u2192 Invoices\n\n", "screenshots", "older than 30 days", "  Archive ",
         "pdfs \u2192 Invoices\nscreenshots older than 30 days \u2192 Archive"},
        {"", "pdfs", "", "Invoices", "pdfs \u2192 Invoices"},
        {"\n\n", "files", "from today", "Today", "files from today \u2192 Today"},
    };
    for (const Case& c : cases) {
        MoveByRuleModel model(box(), moveOptions());
        model.setText(c.text);
        model.buildWhich = c.which;
        model.buildAge = c.age;
        model.buildDest = c.dest;
        // Read after setText, so that only addBuiltRule can account for the step of one.
        const int64_t before = model.generation;
        model.addBuiltRule();
        EXPECT_EQ(model.text(), c.expected);
        EXPECT_EQ(model.buildDest, "");
        EXPECT_EQ(model.buildWhich, c.which);
        EXPECT_EQ(model.buildAge, c.age);
        EXPECT_EQ(model.generation, before + 1); // the new text is previewed
        settle(model);
    }
    MoveByRuleModel model(box(), moveOptions());
    // A folder made of spaces counts as none: the rule is refused with a beep and the text stays
    // empty. The count of 1 also shows that the three rules above were added without a beep.
    model.buildDest = "  ";
    model.addBuiltRule();
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(model.text(), "");
    settle(model);

    // The first age adds no words to a rule, as in the second case above, where "pdfs" is followed
    // straight by the arrow.
    EXPECT_EQ(MoveByRuleModel::ages().first(), std::make_pair(QString(), QStringLiteral("of any age")));
    EXPECT_EQ(MoveByRuleModel::ages().size(), 7);
    EXPECT_EQ(MoveByRuleModel::whichChoices().last().first, "files");
}

TEST_F(MoveByRuleModelTest, PlacesShowRelativeToTheFolderElseFromHome) {
    const QByteArray home = SupportPaths::home();
    MoveByRuleModel model(box(), moveOptions());
    settle(model);
    // Inside the folder a path loses the folder's part, while the folder itself shows its name
    // rather than an empty string. Elsewhere home becomes "~", and a path outside home stays
    // whole.
    const std::pair<QUrl, QString> cases[] = {
        {dir.url("Box/Invoices/a.pdf"), "Invoices/a.pdf"},
        {dir.url("Box/", true), FileName::decode(dir.path("Box"))},
        {FileUrl::fromPath(home + "/Documents/x.pdf"), "~/Documents/x.pdf"},
        {FileUrl::fromPath(home, true), "~"},
        {FileUrl::fromPath("/srv/data"), "/srv/data"},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(model.show(url), shown) << url.toString().toStdString();

    // The folder is given with /private in front and the file without it. Both count as the same
    // place, so the file still shows relative to the folder.
    MoveByRuleModel privateVar(FileUrl::fromPath("/private/var/tmp", true));
    EXPECT_EQ(privateVar.show(FileUrl::fromPath("/var/tmp/a/b.txt")), "a/b.txt");
    settle(privateVar);
}

TEST_F(MoveByRuleModelTest, OnlyTheNewestPreviewIsKept) {
    dir.writeFile("Box/a.pdf");
    dir.writeFile("Box/b.jpg");
    // Starts with no permits, so the hook below blocks until the test releases one. Declared
    // before the model, it also outlives it.
    QSemaphore release;
    MoveByRuleModel::Options options = moveOptions();
    // The hook has to run off the test's thread, or the acquire would block the very code that
    // releases it. It looks at the command it is given, so only the preview of the first text is
    // held.
    options.beforePlan = [&](const MoveCommand& command) {
        if (command.text == u"pdfs \u2192 A") release.acquire();
    };
    MoveByRuleModel model(box(), options);
    settle(model);
    ASSERT_TRUE(model.plan);
    EXPECT_TRUE(model.plan->entries.isEmpty()); // empty text: nothing moves

    model.setText("pdfs \u2192 A");
    model.setText("pdfs \u2192 B\nimages \u2192 C");
    EXPECT_TRUE(model.working);
    // Returns while the older preview is still held: `working` follows the newest preview alone.
    settle(model);
    ASSERT_TRUE(model.plan);
    EXPECT_EQ(model.plan->rules.size(), 2);
    EXPECT_EQ(model.plan->entries.size(), 2);
    release.release();
    runFor(100); // the older preview arrives now and is dropped
    // The older text has one rule, so a plan that had replaced the newer one would show 1 here.
    EXPECT_EQ(model.plan->rules.size(), 2);
    EXPECT_FALSE(model.working);
}

TEST_F(MoveByRuleModelTest, MovedSentence) {
    // The tuples hold files moved, folders, then the sentence. "it" or "them" follows the number
    // of files, as {2, 1} shows, and with no file moved the folder count plays no part.
    const std::tuple<int64_t, int64_t, const char*> cases[] = {
        {2, 2, "Moved 2 files into 2 folders. Undo (Ctrl+Z) puts them back."},
        {1, 1, "Moved 1 file into 1 folder. Undo (Ctrl+Z) puts it back."},
        {2, 1, "Moved 2 files into 1 folder. Undo (Ctrl+Z) puts them back."},
        {0, 3, "Nothing was moved."},
    };
    for (const auto& [moved, folders, text] : cases)
        EXPECT_EQ(MoveByRuleModel::movedText(moved, folders), text);
}

TEST_F(MoveByRuleModelTest, ApplyMovesAsOneUndoAndCountsOnlyWhatMoved) {
    dir.writeFile("Box/a.pdf", "1");
    dir.writeFile("Box/b.pdf", "2");
    dir.writeFile("Box/c.jpg", "3");
    MoveByRuleModel model(box(), moveOptions());
    model.setText("pdfs \u2192 Invoices\nimages \u2192 Photos");
    settle(model);
    ASSERT_EQ(model.plan->entries.size(), 3);
    // One file goes before the move: it fails, the others move.
    ASSERT_TRUE(removeTree(dir.path("Box/b.pdf")));
    bool ended = false;
    model.onApplied = [&] { ended = true; };
    model.apply();
    EXPECT_TRUE(model.working);
    // An operation of the centre, with its progress row and Stop.
    const auto rowShown = [] {
        // The title counts the planned entries, 3 here, though one of them will fail.
        for (ProgressPanelController::Job* job : OperationCenter::shared().progress().jobs())
            if (job->title() == QStringLiteral("Moving 3 files by rule")) return true;
        return false;
    };
    EXPECT_TRUE(rowShown());
    model.apply(); // while working
    EXPECT_EQ(beeps, 1);
    ASSERT_TRUE(waitFor([&] { return ended; }));
    // Only a.pdf and c.jpg count: 2 files, and one folder for each.
    EXPECT_EQ(model.status, "Moved 2 files into 2 folders. Undo (Ctrl+Z) puts them back.");
    EXPECT_EQ(alerts.size(), 1); // the failure is reported
    EXPECT_FALSE(rowShown());
    EXPECT_TRUE(exists(dir.path("Box/Invoices/a.pdf")));
    EXPECT_TRUE(exists(dir.path("Box/Photos/c.jpg")));
    // A move ends with a fresh preview. Both files now lie in their target folders, so it has no
    // entries.
    settle(model);
    EXPECT_TRUE(model.plan->entries.isEmpty());

    // Undo puts the files back and the preview offers them again.
    // (The undo ends on a worker; the preview looks again as it ends.)
    test::undoStep(OperationCenter::shared());
    settle(model);
    EXPECT_TRUE(exists(dir.path("Box/a.pdf")));
    // Two, not three: b.pdf was deleted by the test and not by the move, so undo has nothing to
    // bring back for it.
    EXPECT_EQ(model.plan->entries.size(), 2);

    // An edit clears the sentence.
    model.setText(model.text() + "\n");
    EXPECT_EQ(model.status, "");
    settle(model);
}

TEST_F(MoveByRuleModelTest, NothingToMoveBeeps) {
    // Construction alone starts a preview, so the first apply must come before settling to meet a
    // busy model.
    MoveByRuleModel model(box(), moveOptions());
    model.apply(); // no plan yet, and working
    settle(model);
    model.apply(); // a plan without entries
    EXPECT_EQ(beeps, 2);
}

TEST_F(MoveByRuleModelTest, SavingTrimsTheNameAndReplacesBySameNameOrId) {
    MoveByRuleModel model(box(), moveOptions());
    // The name is valid from the start, so the two refusals below come from the missing rules.
    model.saveName = "  Tidy Downloads ";
    model.save(); // no rule lines
    EXPECT_EQ(beeps, 1);
    model.setText("# only a comment\n");
    model.save();
    EXPECT_EQ(beeps, 2);
    model.setText("pdfs \u2192 Invoices");
    model.naming = true;
    model.save();
    EXPECT_EQ(model.saveName, "Tidy Downloads");
    EXPECT_EQ(model.status,
              "Saved as \u201CTidy Downloads\u201D. Run it again from here or Tools \u203A Saved Moves.");
    EXPECT_FALSE(model.naming);
    ASSERT_TRUE(model.loaded);
    QList<MoveCommand> all = SavedMoves::all();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].name, "Tidy Downloads");
    // The page now holds the stored command's id, which lets a later save from it replace that
    // command even under a new name.
    EXPECT_EQ(all[0].id, model.loaded->id);
    EXPECT_EQ(all[0].folder, FileName::decode(dir.path("Box")));   // not under home here
    ASSERT_TRUE(waitFor([&] { return model.saved.size() == 1; })); // through the notification

    // Another page saves under the same name in other letter case: it replaces.
    MoveByRuleModel other(box(), moveOptions());
    other.setText("images \u2192 Pictures");
    other.saveName = "tidy downloads";
    // This page has loaded nothing, so the match can only come from the name, compared without
    // regard to case. The newer text and spelling take over the single entry.
    other.save();
    all = SavedMoves::all();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].text, "images \u2192 Pictures");
    EXPECT_EQ(all[0].id, other.loaded->id);
    settle(model);
    settle(other);
}

TEST_F(MoveByRuleModelTest, LoadingAndForgettingCommands) {
    MoveCommand mine(QStringLiteral("Mine"), QStringLiteral("~/Inbox"),
                     QStringLiteral("pdfs \u2192 Invoices"), true);
    MoveCommand theirs(QStringLiteral("Theirs"), QStringLiteral("/tmp"), QStringLiteral("files \u2192 All"),
                       false);
    SavedMoves::save(mine);
    SavedMoves::save(theirs);
    MoveByRuleModel model(box(), moveOptions());
    // The list is read at construction, so no wait is needed here; later changes arrive by
    // notification.
    EXPECT_EQ(model.saved.size(), 2);
    model.status = "old";
    model.load(mine);
    EXPECT_EQ(model.loaded, mine);
    EXPECT_EQ(model.saveName, "Mine");
    EXPECT_EQ(model.folder(), FileUrl::fromPath(SupportPaths::home() + "/Inbox", true));
    EXPECT_TRUE(model.deep());
    EXPECT_EQ(model.text(), "pdfs \u2192 Invoices");
    EXPECT_EQ(model.status, "");
    EXPECT_EQ(model.command().id, mine.id);
    // The home folder is expanded when a command is loaded and shortened to "~" again when one is
    // made, so the stored form survives the round trip.
    EXPECT_EQ(model.command().folder, "~/Inbox");

    // Forgetting another command leaves the loaded one in place; forgetting the loaded one lets go
    // of it at once, while the list follows by notification.
    model.deleteCommand(theirs);
    EXPECT_TRUE(model.loaded);
    model.deleteCommand(mine);
    EXPECT_FALSE(model.loaded);
    ASSERT_TRUE(waitFor([&] { return model.saved.isEmpty(); }));
    EXPECT_TRUE(SavedMoves::all().isEmpty());
    settle(model);
}

TEST_F(MoveByRuleModelTest, ChoosingAFolderPreviewsIt) {
    dir.makeFolder("Other");
    dir.writeFile("Other/x.pdf");
    MoveByRuleModel model(box(), moveOptions());
    model.setText("pdfs \u2192 Invoices");
    settle(model);
    // No answer is queued on the desk yet, which stands for a cancelled panel.
    model.chooseFolder(); // cancelled
    EXPECT_EQ(model.folder(), box());
    desk.answers.push_back({dir.url("Other", true)});
    model.chooseFolder();
    EXPECT_EQ(model.folder(), dir.url("Other", true));
    ASSERT_EQ(desk.asked.size(), 2);
    // The second panel opens at Box, the folder before the change. The cancelled one was recorded
    // too, hence index 1.
    EXPECT_EQ(desk.asked[1].startFolder, FileUrl::path(box()));
    settle(model);
    // The rule text carried over to the new folder: Box has no PDF, Other has one.
    EXPECT_EQ(model.plan->entries.size(), 1);
}
