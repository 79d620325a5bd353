// The Move by Rule page: its footer and buttons for empty, unclear and
// matching rules, the line checks, the grouped preview and the saved chips.
#include "Tools/Organize/MoveByRuleModel.h"
#include "Tools/Organize/MoveByRuleView.h"
#include "Tools/Organize/SavedMoves.h"
#include "WholeControls.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Shows the page's view on a real model and reads back its labels, rows and buttons. Text typed
// into the rules editor reaches the model, which previews it on a worker, and the view redraws
// from the result, so a test settles the model before it looks. The model has its default options
// here, without a Trash of the test's own, and accordingly the tests preview, save and load but
// don't press Move. Stored commands are shared by the process and are removed before and after
// each test.
class MoveByRuleViewTest : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        UserDefaults::standard().remove(SavedMoves::settingKey);
        dir.makeFolder("Box");
    }
    void TearDown() override { UserDefaults::standard().remove(SavedMoves::settingKey); }
    // Hands the view back through the parameter and the model as the result. The view is really
    // shown, because isVisible() is false for a control whose window is hidden, and the first
    // preview is over on return.
    std::shared_ptr<MoveByRuleModel> page(std::unique_ptr<MoveByRuleView>& view) {
        auto model = std::make_shared<MoveByRuleModel>(dir.url("Box", true));
        view = std::make_unique<MoveByRuleView>(model);
        view->resize(900, 700);
        view->show();
        settle(*model);
        return model;
    }
    static void settle(MoveByRuleModel& model) {
        ASSERT_TRUE(waitFor([&] { return !model.working; }));
    }
    // Replaces the whole text through the editor, so the way from editor to model is tested too.
    // Settling right after works because the edit marks the model as working before setPlainText
    // returns.
    static void type(MoveByRuleView& view, MoveByRuleModel& model, const QString& text) {
        view.rulesEditor()->setPlainText(text);
        settle(model);
    }
    // Group headings and files are both top-level items, so one flat pass gives them in the order
    // shown.
    static QStringList rows(QTreeWidget* tree, int column) {
        QStringList texts;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            texts << tree->topLevelItem(i)->text(column);
        return texts;
    }
};

} // namespace

TEST_F(MoveByRuleViewTest, EmptyRulesInviteARule) {
    std::unique_ptr<MoveByRuleView> view;
    auto model = page(view);
    EXPECT_EQ(view->statusLabel()->text(), "Type a rule or add one to see what would move.");
    EXPECT_TRUE(view->preview()->emptyText()->isVisible());
    EXPECT_EQ(view->preview()->emptyText()->text(), "The files that would move show here.");
    EXPECT_EQ(view->moveButton()->text(), "Move");
    EXPECT_FALSE(view->moveButton()->isEnabled());
    EXPECT_EQ(view->saveButton()->text(), "Save This…");
    EXPECT_FALSE(view->saveButton()->isEnabled());
    EXPECT_FALSE(view->savedRow()->isVisible()); // nothing saved
    EXPECT_FALSE(view->addRuleButton()->isEnabled());

    // The rule is clear but the folder is empty: the texts change from an invitation to a result,
    // and the rule can be saved although it matches nothing now.
    type(*view, *model, "pdfs \u2192 Invoices");
    EXPECT_EQ(view->statusLabel()->text(), "No files here fit these rules.");
    EXPECT_EQ(view->preview()->emptyText()->text(), "Nothing in \u201CBox\u201D fits.");
    EXPECT_TRUE(view->saveButton()->isEnabled());
}

TEST_F(MoveByRuleViewTest, AnUnclearLineBlocksMovingAndSaving) {
    dir.writeFile("Box/a.pdf", "12345");
    std::unique_ptr<MoveByRuleView> view;
    auto model = page(view);
    type(*view, *model, "pdfs \u2192 Invoices\n# a note\n\nno arrow here");
    // Four lines give two checks: the comment and the blank line have none. The clear line reports
    // its count, the unclear one is quoted with what it lacks.
    EXPECT_EQ(
        view->lineChecks(),
        QStringList({"pdfs \u2192 Invoices  \u00B7 1 file",
                     "\u201Cno arrow here\u201D isn't clear. Say which files, then \u2192 and a folder."}));
    EXPECT_EQ(view->statusLabel()->text(), "Fix the line in red to move.");
    // One unclear line holds back the move and the save as a whole, even though a.pdf matches the
    // first rule.
    EXPECT_FALSE(view->moveButton()->isEnabled());
    EXPECT_FALSE(view->saveButton()->isEnabled());
    EXPECT_EQ(rows(view->preview()->tree(), 0), QStringList({"Invoices", "a.pdf"})); // still previewed
}

TEST_F(MoveByRuleViewTest, OneMatchingFileSpeaksInTheSingular) {
    // Written without content, so the size shown is "Zero bytes".
    dir.writeFile("Box/a.pdf");
    std::unique_ptr<MoveByRuleView> view;
    auto model = page(view);
    type(*view, *model, "pdfs \u2192 Invoices");
    EXPECT_EQ(view->statusLabel()->text(), "1 file \u00B7 Zero bytes will move.");
    EXPECT_EQ(view->moveButton()->text(), "Move 1 File");
    EXPECT_TRUE(view->moveButton()->isEnabled());
    // Column 0 holds the name, 1 a note, and 2 the file count of a group or the size of a file.
    QTreeWidget* tree = view->preview()->tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(2), "1 file");
    EXPECT_EQ(tree->topLevelItem(0)->text(1), "new folder");
    EXPECT_EQ(tree->topLevelItem(1)->text(2), "Zero bytes");
    EXPECT_FALSE(view->preview()->emptyText()->isVisible());

    dir.makeFolder("Box/Invoices");
    // The folder was made behind the model's back, so the test asks for a new preview itself. The
    // tree widget stays the same, only its rows change.
    model->refresh();
    settle(*model);
    EXPECT_EQ(tree->topLevelItem(0)->text(1), ""); // the folder exists now
}

TEST_F(MoveByRuleViewTest, PreviewGroupsByFolderAndNotesRenamesAndSubfolders) {
    dir.writeFile("Box/b.pdf", "x");
    dir.writeFile("Box/c.jpg", "xy");
    dir.makeFolder("Box/Invoices");
    // Takes the name that Box/b.pdf would get, which forces the rename checked below.
    dir.writeFile("Box/Invoices/b.pdf", "old");
    dir.makeFolder("Box/sub");
    dir.writeFile("Box/sub/d.pdf", "xyz");
    std::unique_ptr<MoveByRuleView> view;
    auto model = page(view);
    // A click, not a call on the model, so the box's connection is tested as well.
    view->subfolders()->click();
    EXPECT_TRUE(model->deep());
    type(*view, *model, "pdfs \u2192 Invoices\nimages \u2192 Archive");
    QTreeWidget* tree = view->preview()->tree();
    const QStringList names = rows(tree, 0);
    // Groups in Finder order of their folders, files in plan order.
    ASSERT_EQ(names.size(), 5) << names.join(" | ").toStdString();
    EXPECT_EQ(names[0], "Archive");
    EXPECT_EQ(names[1], "c.jpg");
    EXPECT_EQ(names[2], "Invoices");
    // Only the start and the end are compared, so the test doesn't depend on how the free name is
    // formed.
    EXPECT_TRUE(names[3].startsWith("b.pdf   as \u201C")) << names[3].toStdString();
    EXPECT_TRUE(names[3].endsWith("\u201D, as that name is taken"));
    EXPECT_EQ(names[4], "d.pdf");
    const QStringList notes = rows(tree, 1);
    // A file directly in the folder has no note, while d.pdf names the subfolder it comes from.
    EXPECT_EQ(notes[3], "");
    EXPECT_EQ(notes[4], "from sub");
    // 1 byte of b.pdf, 2 of c.jpg and 3 of d.pdf; the "old" file that stays is not counted.
    EXPECT_EQ(view->statusLabel()->text(), "3 files \u00B7 6 bytes will move.");
}

TEST_F(MoveByRuleViewTest, BuilderAndSaveControlsDriveTheModel) {
    std::unique_ptr<MoveByRuleView> view;
    auto model = page(view);
    QTest::keyClicks(view->destinationField(), "Invoices");
    EXPECT_TRUE(view->addRuleButton()->isEnabled());
    // Return in the folder field acts as Add Rule. Nothing was chosen in the other two controls,
    // so the rule uses their first settings: PDFs, with no age.
    QTest::keyClick(view->destinationField(), Qt::Key_Return);
    EXPECT_EQ(model->text(), "pdfs \u2192 Invoices");
    // The text was changed by the model this time, so this checks the way back from model to
    // editor.
    EXPECT_EQ(view->rulesEditor()->toPlainText(), "pdfs \u2192 Invoices");
    EXPECT_EQ(view->destinationField()->text(), "");
    settle(*model);

    view->saveButton()->click();
    EXPECT_TRUE(model->naming);
    EXPECT_TRUE(view->nameField()->isVisible());
    // The name is still empty, so there is nothing to save under.
    EXPECT_FALSE(view->nameSaveButton()->isEnabled());
    view->nameCancelButton()->click();
    EXPECT_FALSE(model->naming);
    view->saveButton()->click();
    // Cancelling left no text behind: the keys typed here give exactly "Tidy" on the chip.
    QTest::keyClicks(view->nameField(), "Tidy");
    QTest::keyClick(view->nameField(), Qt::Key_Return);
    EXPECT_FALSE(model->naming);
    // Saving also loads the command into the page, and the button now speaks of changing it.
    EXPECT_EQ(view->saveButton()->text(), "Save Changes");
    // The chips follow the stored list, whose change arrives by notification, so the row shows up
    // a little after the save.
    ASSERT_TRUE(waitFor([&] { return view->savedRow()->isVisible(); }));
    ASSERT_EQ(view->chips().size(), 1);
    EXPECT_EQ(view->chips().first()->text(), "Tidy");

    // Forgetting the loaded command from its chip turns the button back.
    view->chipForgetButtons().first()->click();
    // The page lets go of the command at once, without waiting for the notification that hides the
    // row below.
    EXPECT_EQ(view->saveButton()->text(), "Save This…");
    ASSERT_TRUE(waitFor([&] { return !view->savedRow()->isVisible(); }));
    settle(*model);
}

TEST_F(MoveByRuleViewTest, ChoosingAChipLoadsItsCommand) {
    MoveCommand saved(QStringLiteral("Photos"), QString::fromUtf8(dir.path("Box")),
                      QStringLiteral("images \u2192 Pictures"), true);
    // Stored before the page is made, so the chip is there from the start and no wait is needed.
    SavedMoves::save(saved);
    std::unique_ptr<MoveByRuleView> view;
    auto model = page(view);
    ASSERT_EQ(view->chips().size(), 1);
    view->chips().first()->click();
    settle(*model);
    // Loading sets the command, its rules and its subfolder choice together, and each is read back
    // where the user sees it.
    EXPECT_EQ(model->loaded, saved);
    EXPECT_EQ(view->rulesEditor()->toPlainText(), "images \u2192 Pictures");
    EXPECT_TRUE(view->subfolders()->isChecked());
    EXPECT_EQ(view->saveButton()->text(), "Save Changes");
}

TEST_F(MoveByRuleViewTest, CountTextsAndMoveTitles) {
    EXPECT_EQ(MoveByRuleView::moveTitle(0), "Move");
    EXPECT_EQ(MoveByRuleView::moveTitle(1), "Move 1 File");
    EXPECT_EQ(MoveByRuleView::moveTitle(12), "Move 12 Files");
    // Without a plan the rule text alone decides: empty invites a rule, anything else says that no
    // file fits.
    EXPECT_EQ(MoveByRuleView::countText(nullptr, ""), "Type a rule or add one to see what would move.");
    EXPECT_EQ(MoveByRuleView::countText(nullptr, "x"), "No files here fit these rules.");
}

TEST_F(MoveByRuleViewTest, GroupsFollowFinderOrderOfTheirFolders) {
    // A plan filled by hand: the paths need not exist, because grouping works from the entries
    // alone.
    MovePlan plan(MoveCommand(), Date::now(), 0);
    auto entry = [](const char* target) {
        MovePlan::Entry e;
        e.source = FileUrl::fromPath("/in/x");
        e.target = FileUrl::fromPath(target);
        return e;
    };
    // Numbers in names are compared by value, so 9 comes before 10; character by character, "1"
    // would put Archive 10 first. The two entries for Archive 10 are apart in the plan and still
    // end up in one group.
    plan.entries = {entry("/b/Archive 10/1"), entry("/b/Archive 9/2"), entry("/b/Archive 10/3")};
    const QList<MovePreviewList::Group> groups = MovePreviewList::groups(plan);
    ASSERT_EQ(groups.size(), 2);
    // Compares folders by their standardized path, so the form of the URL, such as a closing
    // slash, makes no difference.
    auto path = [](const QUrl& url) { return FileUrl::standardizedPath(FileUrl::path(url)); };
    EXPECT_EQ(path(groups[0].folder), "/b/Archive 9");
    EXPECT_EQ(path(groups[1].folder), "/b/Archive 10");
    ASSERT_EQ(groups[1].entries.size(), 2);
    EXPECT_EQ(groups[1].entries[1].target, FileUrl::fromPath("/b/Archive 10/3")); // plan order within a group
}

// On a narrow page, as in a small window, the rule builder's controls show
// whole, the folder field and Add Rule on another line.
TEST_F(MoveByRuleViewTest, RuleBuilderShowsWholeWhenNarrow) {
    std::unique_ptr<MoveByRuleView> view;
    page(view);
    for (const int width : {900, 540}) {
        SCOPED_TRACE(width);
        view->resize(width, 700);
        // Lets the layout settle at the new width before the controls are measured.
        QCoreApplication::processEvents();
        // A widget can't become narrower than its minimum, so without this a page that refused 540
        // would be measured at a larger width and prove nothing.
        ASSERT_EQ(view->width(), width);
        for (const char* name :
             {"MoveByRuleWhich", "MoveByRuleAge", "MoveByRuleDestination", "MoveByRuleAddRule"}) {
            // The controls are found by object name, so renaming one in the view fails the next
            // assertion.
            auto* control = view->findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_TRUE(control) << name;
            // An empty answer means that the control shows whole; otherwise the text appears in
            // the failure beside the control's name and the width.
            EXPECT_EQ(test::cutControl(view.get(), control), "") << name;
        }
    }
}
