/*
 * Checks the tag menu from both ends: the rows worked out from the files' tags, and the action
 * that writes tags as steps of the undo history. The row test needs no files and compares the rows
 * in a short text form. The other tests tag real temporary files, call the action or trigger a
 * menu item, wait for the operation centre, and read the tags back. That wait has to stand between
 * a change and the reading, because the change is carried out through the shared centre.
 */
#include "App/MenuWalk.h"
#include "Browser/PaneMarks/TagMenu.h"
#include "FileCore/TagLibrary.h"
#include "OperationChangesTestSupport.h"
#include "Operations/OperationCenter.h"
#include "UndoSteps.h"
#include "WindowThreadLookups.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QMenu>
#include <QScopeGuard>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>

using namespace kestrove;
using namespace kestrove::test;

namespace {

using Row = TagMenu::Row;
using Color = FileTag::Color;

// Names are decoded as UTF-8, so the direction mark U+202E used further down arrives as one
// character.
FileTag tag(const char* name, Color color = Color::none) {
    return FileTag(QString::fromUtf8(name), color);
}

// The rows as text: "+Red" checked, "-Red" not, "|" a separator, "Add" the last item.
QStringList shown(const QList<Row>& rows) {
    // The colour is not part of the text: a blue Work and a green Work both read "+Work" and
    // differ just by being two rows.
    QStringList text;
    for (const Row& r : rows) {
        if (r.kind == Row::Kind::separator)
            text.append(QStringLiteral("|"));
        else if (r.kind == Row::Kind::addTag)
            text.append(QStringLiteral("Add"));
        else
            text.append((r.on ? u'+' : u'-') + r.tag.name);
    }
    return text;
}

TEST(TagMenu, RowsCheckTagsEveryFileCarriesAndListTheOthers) {
    // The standard tags lead the menu in this order whether or not a file has them. Red is at
    // index 0, the index the toggle tests pass.
    const QStringList standardOff = {"-Red", "-Orange", "-Yellow", "-Green", "-Blue", "-Purple", "-Gray"};
    struct Case {
        const char* what;
        QList<QList<FileTag>> files;
        QStringList rows;
    };
    QStringList redOn = standardOff;
    redOn[0] = QStringLiteral("+Red");
    // The two groups follow different rules. A standard tag is checked when all files have it, so
    // one red file of two still gives "-Red". A tag of another name is listed as on when a single
    // file has it: Alpha is on the second file alone and still reads "+Alpha".
    const Case cases[] = {
        {"no files", {}, standardOff + QStringList{"|", "Add"}},
        {"untagged file", {{}}, standardOff + QStringList{"|", "Add"}},
        {"one of two red", {{tag("Red", Color::red)}, {}}, standardOff + QStringList{"|", "Add"}},
        {"both red", {{tag("Red", Color::red)}, {tag("Red", Color::red)}}, redOn + QStringList{"|", "Add"}},
        // A lower-case red counts as Red for the check, and is listed as its own tag.
        {"lower-case red", {{tag("red")}}, redOn + QStringList{"|", "+red", "|", "Add"}},
        {"other tags sorted with case",
         {{tag("work", Color::blue), tag("Work")}, {tag("Alpha")}},
         standardOff + QStringList{"|", "+Alpha", "+Work", "+work", "|", "Add"}},
        {"one name, two colours",
         {{tag("Work", Color::blue)}, {tag("Work", Color::green)}},
         standardOff + QStringList{"|", "+Work", "+Work", "|", "Add"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(TagMenu::rows(c.files)), c.rows) << c.what;
}

// Gives each test three small files, untagged at the start, in a folder of its own.
class TagActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a", "b", "c"})
            urls.append(FileUrl::fromPath(temp.writeFile(name, "x")));
        // Not every file system stores user attributes. Writing and clearing one tag finds out
        // before the test body runs, and leaves the first file untagged; a skip here means the
        // body does not run.
        try {
            Tags::write({tag("probe")}, urls[0]);
            Tags::write({}, urls[0]);
        } catch (const TagError&) {
            GTEST_SKIP() << "this file system keeps no user extended attributes";
        }
    }
    // Keeps the stored order and the case of each name, so a comparison also notices "project"
    // turned into "Project".
    QStringList namesOf(const QUrl& url) {
        QStringList names;
        for (const FileTag& t : Tags::read(url))
            names.append(t.name);
        return names;
    }
    TempDir temp;
    QList<QUrl> urls;
    // The centre is shared and may already hold steps, so a test compares its count with one taken
    // earlier, not with zero.
    OperationCenter& center = OperationCenter::shared();
};

// Starts from a mixed selection: one file has Red, the other does not. The first toggle therefore
// adds Red where it is lacking, and the second, with both files red, removes it from both.
TEST_F(TagActionTest, TogglingIsOneUndoableStep) {
    Tags::write({tag("Red", Color::red)}, urls[0]);
    TagAction::shared().toggleStandard(0, {urls[0], urls[1]});
    ASSERT_TRUE(waitForChanges(center));
    EXPECT_EQ(namesOf(urls[0]), QStringList{"Red"});
    EXPECT_EQ(namesOf(urls[1]), QStringList{"Red"});
    EXPECT_EQ(center.undoTitle(), QStringLiteral("Tags"));
    TagAction::shared().toggleStandard(0, {urls[0], urls[1]});
    ASSERT_TRUE(waitForChanges(center));
    EXPECT_TRUE(namesOf(urls[0]).isEmpty() && namesOf(urls[1]).isEmpty());

    test::undoStep(center);
    ASSERT_TRUE(waitForChanges(center));
    EXPECT_EQ(namesOf(urls[0]), QStringList{"Red"});
    EXPECT_EQ(namesOf(urls[1]), QStringList{"Red"});
    // Undoing the first toggle leaves the first file red, because it was red before. An undo gives
    // each file back its own earlier tags and does not just strip the tag.
    test::undoStep(center);
    ASSERT_TRUE(waitForChanges(center));
    EXPECT_EQ(namesOf(urls[0]), QStringList{"Red"});
    EXPECT_TRUE(namesOf(urls[1]).isEmpty());
    test::redoStep(center);
    ASSERT_TRUE(waitForChanges(center));
    EXPECT_EQ(namesOf(urls[1]), QStringList{"Red"});

    // Out of range or no files: nothing happens, no step.
    const int steps = center.undoManager().count();
    // There are seven standard tags, at 0 to 6, so 7 is the first index past the end.
    TagAction::shared().toggleStandard(7, urls);
    // Waiting after a call that should do nothing lets a change that was started by mistake finish
    // before the steps are counted.
    ASSERT_TRUE(waitForChanges(center));
    TagAction::shared().toggleStandard(-1, urls);
    ASSERT_TRUE(waitForChanges(center));
    TagAction::shared().toggleStandard(0, {});
    ASSERT_TRUE(waitForChanges(center));
    EXPECT_EQ(center.undoManager().count(), steps);
}

TEST_F(TagActionTest, AddingANamedTagLeavesFilesThatHaveItInAnyCase) {
    // The name differs from the added one in case and the tag in colour; the file still counts as
    // having it and keeps its own spelling.
    Tags::write({tag("project", Color::green)}, urls[1]);
    TagAction::shared().add(tag("Project", Color::blue), urls);
    ASSERT_TRUE(waitForChanges(center));
    EXPECT_EQ(namesOf(urls[0]), QStringList{"Project"});
    EXPECT_EQ(namesOf(urls[1]), QStringList{"project"});
    EXPECT_EQ(namesOf(urls[2]), QStringList{"Project"});
    const QList<FileTag> library = TagLibrary::all();
    EXPECT_TRUE(library.contains(tag("Project", Color::blue)));

    test::undoStep(center);
    ASSERT_TRUE(waitForChanges(center));
    for (const QUrl& url : {urls[0], urls[2]})
        EXPECT_TRUE(namesOf(url).isEmpty());
    EXPECT_EQ(namesOf(urls[1]), QStringList{"project"});
    test::redoStep(center);
    ASSERT_TRUE(waitForChanges(center));
    EXPECT_EQ(namesOf(urls[2]), QStringList{"Project"});
}

TEST_F(TagActionTest, TheMenuShowsTheSelectionsTagsAndActs) {
    Tags::write({tag("Green", Color::green)}, urls[0]);
    // The files' tags are read off the window's thread: a mount that hangs
    // must not freeze the context menu. The rows are checked once they come.
    const WindowThreadLookups lookups(temp.path(""));
    std::unique_ptr<QMenu> menu(TagMenu::menu({urls[0]}));
    // Looks the item up anew on each call, since the rows may change while the tags are still
    // being read. A pointer is kept only after the wait.
    const auto find = [&](const QString& text) -> QAction* {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    };
    ASSERT_TRUE(
        waitFor([&] { return find(QStringLiteral("Green")) && find(QStringLiteral("Green"))->isChecked(); }));
    EXPECT_EQ(lookups.paths(), QList<QByteArray>());
    QAction* green = find(QStringLiteral("Green"));
    EXPECT_EQ(menu->actions().last()->text(), QStringLiteral("Add Tag…"));
    // Green is on for the whole selection, so choosing it takes the tag away.
    green->trigger();
    ASSERT_TRUE(waitForChanges(center));
    EXPECT_TRUE(namesOf(urls[0]).isEmpty());

    // A tag whose name holds "&" shows whole (a lone "&" would mark a mnemonic).
    Tags::write({tag("R&D", Color::purple)}, urls[0]);
    menu.reset(TagMenu::menu({urls[0]}));
    QStringList shown;
    // The result of the wait is not used: the expectation after it fails with the titles last
    // seen, which says more than a timeout.
    waitFor([&] {
        shown.clear();
        for (const QAction* a : menu->actions())
            shown.append(MenuWalk::title(a));
        return shown.contains(QStringLiteral("R&D"));
    });
    EXPECT_TRUE(shown.contains(QStringLiteral("R&D"))) << shown.join(u'|').toStdString();
}

// A tag read from a file names its item as written: a tab can't move the
// rest of the name into the shortcut column, and a direction change shows as
// a mark.
TEST_F(TagActionTest, TheMenuShowsAFilesHostileTagAsWritten) {
    Tags::write({tag("a\tCtrl+Q", Color::none), tag("\u202Eexe.pdf", Color::red)}, urls[0]);
    std::unique_ptr<QMenu> menu(TagMenu::menu({urls[0]}));
    QStringList shown;
    waitFor([&] {
        shown.clear();
        for (const QAction* a : menu->actions())
            shown.append(MenuWalk::title(a));
        // Without tags from the file the menu has the seven standard items, a separator and the
        // add item, nine in all. More than nine means the file's tags have come.
        return shown.size() > int(FileTag::standard().size()) + 2;
    });
    EXPECT_TRUE(shown.contains(QStringLiteral("a\u2409Ctrl+Q"))) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("\u27E8RLO\u27E9exe.pdf"))) << shown.join(u'|').toStdString();
}

} // namespace
