// A real pane on small fixture folders: new items, renaming, the Trash,
// deleting and duplicating.
#include "PaneCommandsTestSupport.h"
#include "UndoSteps.h"

#include "common/TestSupport.h"
#include "PaneStandIns.h"
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::PaneFileCommandsTest;
using kestrove::test::runFor;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

// The commands return nothing the test could check, so each result is read from the operation
// record that follows. Every case gets a folder of its own (new0, new1 and so on), so that names
// taken in one case don't count in the next.
TEST_F(PaneFileCommandsTest, NewItemsTakeTheFirstFreeNameAndOneUndoRemovesThem) {
    dir.writeFile("templates/Notes.md", "# Notes\n\n");
    struct Case {
        const char* what;
        QList<QByteArray> present;
        std::function<void(FolderViewController&)> command;
        QByteArray expected;
        OperationRecord::Kind kind;
    };
    const QUrl notes = dir.url("templates/Notes.md");
    // The plain name is tried first and the numbers start at 2. With only "untitled folder 5"
    // present the plain name is still free, so no number is added. In a file name the number goes
    // before the extension: "untitled 2.txt".
    const QList<Case> cases = {
        {"first folder",
         {},
         [](auto& p) { PaneCommands::of(p).files().newFolder(); },
         "untitled folder",
         OperationRecord::Kind::newFolder},
        {"taken folder",
         {"untitled folder/"},
         [](auto& p) { PaneCommands::of(p).files().newFolder(); },
         "untitled folder 2",
         OperationRecord::Kind::newFolder},
        {"two taken",
         {"untitled folder/", "untitled folder 2/"},
         [](auto& p) { PaneCommands::of(p).files().newFolder(); },
         "untitled folder 3",
         OperationRecord::Kind::newFolder},
        {"only a later number",
         {"untitled folder 5/"},
         [](auto& p) { PaneCommands::of(p).files().newFolder(); },
         "untitled folder",
         OperationRecord::Kind::newFolder},
        {"text file",
         {"untitled.txt"},
         [](auto& p) { PaneCommands::of(p).files().newTextFile(); },
         "untitled 2.txt",
         OperationRecord::Kind::other},
        {"markdown file",
         {},
         [](auto& p) { PaneCommands::of(p).files().newMarkdownFile(); },
         "untitled.md",
         OperationRecord::Kind::other},
        {"template",
         {"Notes.md"},
         [notes](auto& p) { PaneCommands::of(p).files().newFromTemplate(notes); },
         "Notes 2.md",
         OperationRecord::Kind::other},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray folder = "new" + QByteArray::number(n++);
        dir.makeFolder(folder);
        for (const QByteArray& name : c.present) {
            // A slash at the end marks a folder in the list and is cut off before the folder is
            // made: "untitled folder/" becomes new1/untitled folder in the second case.
            if (name.endsWith('/'))
                dir.makeFolder(folder + '/' + name.chopped(1));
            else
                dir.writeFile(folder + '/' + name, "old");
        }
        auto pane = paneAt(folder);
        // Taken before the command runs, so that nextRecord can tell the new operation from the
        // one an earlier case left behind.
        const OperationRecordPtr before = lastRecord();
        c.command(*pane);
        const OperationRecordPtr record = nextRecord(before);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->kind(), c.kind);
        const QByteArray made = dir.path(folder + '/' + c.expected);
        EXPECT_TRUE(test::exists(made));
        EXPECT_EQ(record->results().size(), 1);
        // The text and Markdown cases have the same kind, so the expected name picks out the
        // template case. The new file must hold the template's text, not the "old" of the Notes.md
        // that was already there.
        if (c.kind == OperationRecord::Kind::other && c.expected.startsWith("Notes")) {
            EXPECT_EQ(test::readFile(made), "# Notes\n\n");
        }
        // The new item is selected for its name to be typed.
        EXPECT_TRUE(waitFor([&] {
            const QList<QUrl> selected = pane->selectedURLs();
            // Only the start of the path is compared, so that a folder's path with a slash at its
            // end matches too.
            return selected.size() == 1 && FileUrl::path(selected.first()).startsWith(made);
        }));
        test::undoStep(OperationCenter::shared());
        EXPECT_FALSE(test::exists(made));
    }
}

TEST_F(PaneFileCommandsTest, NewFolderWithSelectionTakesTheItemsAndUndoPutsThemBack) {
    dir.writeFile("f/a.txt", "a");
    dir.writeFile("f/b.txt", "b");
    dir.writeFile("f/c.txt", "c");
    auto pane = paneAt("f");
    const OperationRecordPtr before = lastRecord();
    PaneCommands::of(*pane).files().newFolderWithSelection(); // nothing selected: nothing happens
    // When nothing is meant to happen there is no event to wait for. The event loop runs for a
    // while instead, and the last record must still be the same one.
    runFor(200);
    EXPECT_EQ(lastRecord(), before);
    EXPECT_EQ(names("f").size(), 3);

    choose(*pane, "f", {"a.txt", "b.txt"});
    PaneCommands::of(*pane).files().newFolderWithSelection();
    const OperationRecordPtr record = nextRecord(before);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind(), OperationRecord::Kind::newFolder);
    EXPECT_EQ(names("f"), (QList<QByteArray>{"New Folder With Items", "c.txt"}));
    // The two files were moved, not copied: c.txt is the only file left beside the new folder.
    EXPECT_EQ(names("f/New Folder With Items"), (QList<QByteArray>{"a.txt", "b.txt"}));
    // Making the folder and moving the items into it are one step for undo, so a single call
    // brings back the three files and takes the folder away.
    test::undoStep(OperationCenter::shared());
    EXPECT_EQ(names("f"), (QList<QByteArray>{"a.txt", "b.txt", "c.txt"}));
}

TEST_F(PaneFileCommandsTest, RenameRefusesNamesTheRulesForbidAndKeepsTheOldName) {
    dir.writeFile("f/a.txt", "a");
    dir.writeFile("f/b.txt", "b");
    auto pane = paneAt("f");
    const FileItem a = itemNamed(*pane, QStringLiteral("a.txt"));
    // There are three outcomes. A name that is wrong in itself is refused at once with an alert;
    // the unchanged name is refused without one; a taken name is accepted first and fails later,
    // so a true result doesn't yet mean that the file was renamed. The name with the null
    // character matters because a C path would end there and become just "x". The long one has 304
    // characters, more than the 255 bytes that common file systems allow.
    const struct {
        QString name;
        bool accepted; // the rename was started
        QString alert; // the alert's title, empty for none
    } cases[] = {
        {QString(), false, QStringLiteral("That name can't be used.")},
        {QStringLiteral("   "), false, QStringLiteral("That name can't be used.")},
        {QStringLiteral("."), false, QStringLiteral("That name can't be used.")},
        {QStringLiteral(".."), false, QStringLiteral("That name can't be used.")},
        {QStringLiteral("x/y.txt"), false, QStringLiteral("That name can't be used.")},
        {QStringLiteral("x") + QChar(u'\0') + QStringLiteral(".txt"), false,
         QStringLiteral("That name can't be used.")},
        {QString(300, u'n') + QStringLiteral(".txt"), false, QStringLiteral("That name can't be used.")},
        {QStringLiteral("a.txt"), false, QString()},
        // Taken: found out by the rename itself, after the view was answered.
        {QStringLiteral("b.txt"), true, QStringLiteral("\u201Ca.txt\u201D couldn't be renamed.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        alerts.clear();
        EXPECT_EQ(pane->rename(a, c.name), c.accepted);
        if (!c.alert.isEmpty()) {
            ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
            EXPECT_EQ(alerts.first().message, c.alert);
        } else {
            // Gives an unexpected alert time to show up before the list is checked for being
            // empty.
            runFor(100);
            EXPECT_TRUE(alerts.isEmpty());
        }
        EXPECT_EQ(names("f"), (QList<QByteArray>{"a.txt", "b.txt"}));
    }
    // Each pass clears the alerts at its start, so the list still holds what the last row raised.
    // This check relies on the taken name staying last in the table.
    EXPECT_EQ(alerts.first().informative,
              QStringLiteral("The name \u201Cb.txt\u201D is already taken. Please choose a different name."));
}

TEST_F(PaneFileCommandsTest, RenameChangesCaseOnlyAndOneUndoGivesTheOldNameBack) {
    dir.writeFile("f/report.txt", "r");
    auto pane = paneAt("f");
    // Each step starts from the name the step before it gave, so their order matters. The first
    // changes nothing but the case of one letter, which must not be taken for a clash with the
    // file itself.
    const struct {
        QString from, to;
    } steps[] = {{QStringLiteral("report.txt"), QStringLiteral("Report.txt")},
                 {QStringLiteral("Report.txt"), QStringLiteral("summary.txt")}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.to.toStdString());
        // Looked up anew in each pass, because the item from the pass before carries the old name.
        const FileItem item = itemNamed(*pane, step.from);
        const OperationRecordPtr before = lastRecord();
        ASSERT_TRUE(pane->rename(item, step.to));
        const OperationRecordPtr record = nextRecord(before);
        EXPECT_EQ(record->kind(), OperationRecord::Kind::rename);
        EXPECT_EQ(names("f"), QList<QByteArray>{step.to.toUtf8()});
        // Selected again once the listing shows the new name.
        EXPECT_TRUE(waitFor([&] {
            const QList<QUrl> selected = pane->selectedURLs();
            return selected.size() == 1 && FileUrl::lastComponent(selected.first()) == step.to;
        }));
    }
    // Each rename is an undo step of its own: this one takes back summary.txt only as far as
    // Report.txt, not to the report.txt of the beginning.
    test::undoStep(OperationCenter::shared());
    EXPECT_EQ(names("f"), QList<QByteArray>{"Report.txt"});
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(PaneFileCommandsTest, ChangingAnExtensionAsksFirst) {
    // The first two rows differ only in the answer, and they show that a change of case, .JPG to
    // .jpg, already counts as a new extension. Adding an extension to a name without one, renaming
    // a folder, or switching the setting off raises no question: those rows are renamed although
    // 1000, the answer that keeps the name, stands ready.
    const struct {
        const char* from;
        const char* to;
        bool folder;
        bool warn;        // the WarnBeforeExtensionChange setting
        int answer;       // 1000 keeps, 1001 changes
        QString question; // empty: none asked
        QStringList buttons;
        bool renamed;
    } cases[] = {
        {"photo.JPG",
         "photo.jpg",
         false,
         true,
         1000,
         QStringLiteral(
             "Are you sure you want to change the extension from \u201C.JPG\u201D to \u201C.jpg\u201D?"),
         {"Keep .JPG", "Use .jpg"},
         false},
        {"photo.JPG",
         "photo.jpg",
         false,
         true,
         1001,
         QStringLiteral("Are you sure you want to change the "
                        "extension from \u201C.JPG\u201D to "
                        "\u201C.jpg\u201D?"),
         {"Keep .JPG", "Use .jpg"},
         true},
        {"notes.txt",
         "notes",
         false,
         true,
         1001,
         QStringLiteral("Are you sure you want to remove the extension \u201C.txt\u201D?"),
         {"Keep .txt", "Remove"},
         true},
        {"notes", "notes.txt", false, true, 1000, QString(), {}, true},
        {"Archive.old", "Archive.new", true, true, 1000, QString(), {}, true},
        {"song.mp3", "song.ogg", false, false, 1000, QString(), {}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        const QByteArray folder = "x" + QByteArray::number(n++);
        if (c.folder)
            dir.makeFolder(folder + '/' + c.from);
        else
            dir.writeFile(folder + '/' + c.from, "x");
        UserDefaults::standard().setValue(QStringLiteral("WarnBeforeExtensionChange"), c.warn);
        auto pane = paneAt(folder);
        const FileItem item = itemNamed(*pane, QString::fromUtf8(c.from));
        alerts.clear();
        // The answer has to be set before the call, because rename asks and gives its verdict in
        // one go. The checks below therefore read the alert without waiting.
        answer = c.answer;
        EXPECT_EQ(pane->rename(item, QString::fromUtf8(c.to)), c.renamed);
        if (c.question.isEmpty()) {
            EXPECT_TRUE(alerts.isEmpty());
        } else {
            ASSERT_EQ(alerts.size(), 1);
            EXPECT_EQ(alerts.first().message, c.question);
            EXPECT_EQ(alerts.first().buttons, c.buttons);
        }
        // After "keep" the file must still have its old name, so the folder is checked in the
        // refused case as well.
        const QByteArray expected = c.renamed ? c.to : c.from;
        EXPECT_TRUE(waitFor([&] { return names(folder) == QList<QByteArray>{expected}; }));
    }
    // The key is removed, not set back to true, so that what runs later finds the setting's own
    // default again.
    UserDefaults::standard().remove(QStringLiteral("WarnBeforeExtensionChange"));
}

TEST_F(PaneFileCommandsTest, TrashThenUndoPutsTheItemBack) {
    dir.writeFile("f/a.txt", "a");
    dir.writeFile("f/b.txt", "b");
    auto pane = paneAt("f");
    const OperationRecordPtr before = lastRecord();
    PaneCommands::of(*pane).files().moveToTrash(); // nothing selected
    runFor(200);
    EXPECT_EQ(lastRecord(), before);

    int sounds = 0;
    // The first callback goes on counting beeps in the fixture's member; the second counts the
    // other sound, which must come exactly once for the trashed item.
    test::standInSounds([this] { ++beeps; }, [&] { ++sounds; });
    choose(*pane, "f", {"a.txt"});
    PaneCommands::of(*pane).files().moveToTrash();
    const OperationRecordPtr record = nextRecord(before);
    EXPECT_EQ(record->kind(), OperationRecord::Kind::trash);
    EXPECT_EQ(names("f"), QList<QByteArray>{"b.txt"});
    // The place in the Trash is taken from the record, since an item can get another name there
    // when its own is taken. It is kept in a variable because the last check needs it after the
    // undo, when nothing may be left at that path.
    const QByteArray inTrash = FileUrl::path(record->steps().first().inTrash());
    EXPECT_TRUE(inTrash.startsWith(SupportPaths::dataHome() + "/Trash/files/"));
    EXPECT_EQ(test::readFile(inTrash), "a");
    EXPECT_EQ(sounds, 1);
    test::undoStep(OperationCenter::shared());
    EXPECT_EQ(names("f"), (QList<QByteArray>{"a.txt", "b.txt"}));
    EXPECT_FALSE(test::exists(inTrash));
}

TEST_F(PaneFileCommandsTest, DeleteImmediatelyAsksAndCancelKeepsEverything) {
    for (int i = 0; i < 12; ++i)
        dir.writeFile("f/n" + QByteArray::number(i), "x");
    auto pane = paneAt("f");
    QList<QByteArray> all;
    for (int i = 0; i < 12; ++i)
        all.append("n" + QByteArray::number(i));
    // The rows build on each other: two cancelled runs leave all 12 files, deleting n0 leaves 11,
    // and all.mid(1), which is n1 to n11, leaves none. One item is asked about by name, several by
    // their number. The answers follow the order of the buttons, so here 1000 deletes and 1001
    // cancels.
    const struct {
        QList<QByteArray> chosen;
        int answer;
        QString question;
        qsizetype left;
    } cases[] = {
        {{"n0"}, 1001, QStringLiteral("Are you sure you want to delete \u201Cn0\u201D immediately?"), 12},
        {all, 1001, QStringLiteral("Are you sure you want to delete these 12 items immediately?"), 12},
        {{"n0"}, 1000, QStringLiteral("Are you sure you want to delete \u201Cn0\u201D immediately?"), 11},
        {all.mid(1), 1000, QStringLiteral("Are you sure you want to delete these 11 items immediately?"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question.toStdString());
        choose(*pane, "f", c.chosen);
        alerts.clear();
        answer = c.answer;
        PaneCommands::of(*pane).files().deleteImmediately();
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts.first().message, c.question);
        EXPECT_EQ(alerts.first().informative, QStringLiteral("You can't undo this action."));
        EXPECT_EQ(alerts.first().buttons, (QStringList{"Delete", "Cancel"}));
        EXPECT_TRUE(waitFor([&] { return names("f").size() == c.left; }));
        // After a cancel the count is right from the start and the wait above ends at once.
        // Running on and counting again catches a deletion that comes late.
        runFor(100);
        EXPECT_EQ(names("f").size(), c.left);
    }
}

TEST_F(PaneFileCommandsTest, DuplicateNamesCopiesBesideTheOriginal) {
    dir.writeFile("f/report.pdf", "pdf");
    dir.makeFolder("f/Plans");
    auto pane = paneAt("f");
    // The second row duplicates report.pdf while the first copy is still there, which is where the
    // 2 comes from. The addition goes before a file's extension, and the order of the first two
    // rows matters.
    const struct {
        QByteArray chosen;
        QByteArray made;
    } cases[] = {
        {"report.pdf", "report copy.pdf"}, {"report.pdf", "report copy 2.pdf"}, {"Plans", "Plans copy"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.made.toStdString());
        choose(*pane, "f", {c.chosen});
        PaneCommands::of(*pane).files().duplicate();
        ASSERT_TRUE(waitFor([&] { return test::exists(dir.path("f/" + c.made)); }));
        // A copy can exist before it is complete, so the test also waits until no operation is
        // running. The next row and the reading of the contents at the end build on that.
        EXPECT_TRUE(waitFor([&] { return OperationCenter::shared().running() == 0; }));
        // The copy is selected once it is listed.
        EXPECT_TRUE(waitFor([&] {
            const QList<QUrl> selected = pane->selectedURLs();
            return selected.size() == 1 &&
                   FileUrl::path(selected.first()).startsWith(dir.path("f/" + c.made));
        }));
    }
    EXPECT_EQ(test::readFile(dir.path("f/report copy 2.pdf")), "pdf");
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(PaneFileCommandsTest, TheNewItemMenuListsTemplatesInNameOrder) {
    // This folder comes from Templates and not from the fixture's dir, so the files are made with
    // fopen and unlinked by hand at the end.
    const QUrl templates = Templates::folder();
    const QByteArray folder = FileUrl::path(templates);
    // The names test the order: counted as numbers, Note 2 comes before Note 10, where a plain
    // text comparison would turn them round. The file with the leading dot must not be listed.
    for (const char* name : {"Note 10.txt", "Note 2.txt", "a.txt", ".hidden.txt"}) {
        FILE* f = ::fopen((folder + '/' + QByteArray(name)).constData(), "w");
        ASSERT_TRUE(f);
        ::fclose(f);
    }
    dir.makeFolder("f");
    auto pane = paneAt("f");
    // The test takes over the returned menu, and the smart pointer deletes it at the end.
    std::unique_ptr<QMenu> menu(PaneCommands::of(*pane).files().newItemMenu());
    // Other templates may be there too: the fixed items and these four are looked at.
    const QStringList ours = {"New \u201Ca\u201D", "New \u201CNote 2\u201D", "New \u201CNote 10\u201D",
                              "New \u201C.hidden\u201D", "New \u201C\u201D"};
    QStringList titles;
    ASSERT_TRUE(waitFor([&] {
        // Starts from an empty list on each try; otherwise the entries of a menu that is still
        // filling would be collected twice.
        titles.clear();
        for (QAction* action : menu->actions()) {
            const QString title = action->isSeparator() ? QStringLiteral("-") : action->text();
            // Titles of templates that aren't in "ours" are skipped. The two forms that the hidden
            // file's title could take are in that list on purpose: if it were shown, it would be
            // collected and make the comparison fail.
            if (!title.startsWith(u"New \u201C") || ours.contains(title)) titles.append(title);
        }
        return titles.size() > 5;
    }));
    EXPECT_EQ(titles, (QStringList{"New Folder", "New Text File", "New Markdown File", "-",
                                   "New \u201Ca\u201D", "New \u201CNote 2\u201D", "New \u201CNote 10\u201D",
                                   "-", "Open Templates Folder"}));
    for (const char* name : {"Note 10.txt", "Note 2.txt", "a.txt", ".hidden.txt"})
        ::unlink((folder + '/' + QByteArray(name)).constData());
}

} // namespace
