#include "Menus/ContextMenu.h"
#include "Menus/OpenWithMenu.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/PaneServices.h"
#include "InspectorTestSupport.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Applications for folders in a data folder of their own (added to the
// desktop's data folders before anything asks for applications): one that
// declares folders, this application, an entry of the former product, and
// a known terminal that also declares folders.
class FolderAppEntries : public ::testing::Environment {
public:
    void SetUp() override {
        const QByteArray base = qgetenv("HOME") + "/folder-apps";
        const QByteArray apps = base + "/applications/";
        // The MimeType line is what declares an entry for folders. Exec names a program that does
        // nothing, so starting an entry by accident has no effect.
        const auto entry = [](const QByteArray& name, bool folders) {
            return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/true %F\n" +
                   (folders ? QByteArray("MimeType=inode/directory;\n") : QByteArray());
        };
        writeText(apps + "kestrove-test-folders.desktop", entry("Folder Tool", true));
        writeText(apps + "kestrove-test-zed.desktop", entry("Zed.app Editor", true));
        writeText(apps + "app.kestrove.Kestrove.desktop", entry("Kestrove", true));
        writeText(apps + "app.brindle.Old.desktop", entry("Old Brindle", true));
        writeText(apps + "kitty.desktop", entry("kitty", true));
        // The cache maps a MIME type to entry ids and is normally generated by a desktop tool.
        // Here it is written by hand, so an entry added above must be added to this list too.
        writeText(apps + "mimeinfo.cache",
                  "[MIME Cache]\ninode/directory=kestrove-test-folders.desktop;app.kestrove.Kestrove.desktop;"
                  "app.brindle.Old.desktop;kitty.desktop;kestrove-test-zed.desktop;\n");
        const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
        // Setting the variable replaces the standard search path. When it was empty, the usual two
        // folders are therefore spelled out, or the system's applications would disappear from the
        // lookup.
        qputenv("XDG_DATA_DIRS",
                base + ':' + (dirs.isEmpty() ? QByteArray("/usr/local/share:/usr/share") : dirs));
    }
};
// The variable exists for its initialiser, which registers the environment before main() runs the
// tests. GoogleTest takes ownership of the object and deletes it.
const auto* environment = ::testing::AddGlobalTestEnvironment(new FolderAppEntries);

OpenWith::Application app(const char* id, const char* name, bool isDefault = false) {
    return {QString::fromLatin1(id), QString::fromUtf8(name), {}, isDefault};
}

QStringList ids(const QList<OpenWith::Application>& apps) {
    QStringList list;
    for (const auto& a : apps)
        list.append(a.id);
    return list;
}

// Separators become "-", so a list shows the whole layout and its indexes are also those of
// menu->actions().
QStringList titles(const QMenu* menu) {
    QStringList list;
    for (const QAction* action : menu->actions())
        list.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return list;
}

TEST(OpenWithMenu, ExecLinesBecomeArgumentLists) {
    using Lines = QList<QList<QByteArray>>;
    const QUrl a = FileUrl::fromPath("/tmp/a b.txt");
    // The byte \xe9 alone is not valid UTF-8, so the path has to pass through as bytes and not as
    // text. The rest, ";$(x)", would run a command if a shell ever saw it.
    const QUrl b = FileUrl::fromPath("/tmp/caf\xe9;$(x)");
    struct Case {
        QByteArray exec;
        QList<QUrl> urls;
        // No value means that the line is refused. That differs from a line without files, which
        // still gives one command: "edit %f" with no URLs becomes {"edit"}.
        std::optional<Lines> expected;
    };
    // A dropped code takes its whole argument with it: "%i %c %k" leaves no empty strings behind,
    // while a quoted "" stays as an empty argument. A code inside an argument is replaced in
    // place, as in "--file=%u". Single quotes do not group, so 'echo hi' splits into two
    // arguments.
    const QList<Case> cases = {
        {"edit %F", {a, b}, Lines{{"edit", "/tmp/a b.txt", "/tmp/caf\xe9;$(x)"}}},
        {"edit %U", {a}, Lines{{"edit", "file:///tmp/a%20b.txt"}}},
        // One program per file for the single codes.
        {"edit %f", {a, b}, Lines{{"edit", "/tmp/a b.txt"}, {"edit", "/tmp/caf\xe9;$(x)"}}},
        {"edit --file=%u", {a}, Lines{{"edit", "--file=file:///tmp/a%20b.txt"}}},
        // Other codes are dropped; "%%" is a percent sign.
        {"edit %i %c %k --x=%% %F", {a}, Lines{{"edit", "--x=%", "/tmp/a b.txt"}}},
        // Quoting: spaces kept, the four escapes undone, no shell meaning.
        {"\"/opt/My App/run\" \"a \\\"q\\\" \\$HOME \\\\ \\`x\\`\" %f",
         {a},
         Lines{{"/opt/My App/run", "a \"q\" $HOME \\ `x`", "/tmp/a b.txt"}}},
        {"sh -c 'echo hi' %f", {a}, Lines{{"sh", "-c", "'echo", "hi'", "/tmp/a b.txt"}}},
        // Without a file code: once, without the files.
        {"viewer --new", {a, b}, Lines{{"viewer", "--new"}}},
        {"edit %f", {}, Lines{{"edit"}}},
        {"edit \"\" %F", {a}, Lines{{"edit", "", "/tmp/a b.txt"}}},
        // Malformed lines, and a program that a field code would choose.
        {"edit \"open", {a}, std::nullopt},
        {"edit \\", {a}, std::nullopt},
        {"", {a}, std::nullopt},
        {"%f", {a}, std::nullopt},
        {"%F --x", {a}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = OpenWith::commandLines(c.exec, c.urls);
        EXPECT_EQ(got, c.expected) << c.exec.constData();
    }
}

TEST(OpenWithMenu, LaunchRunsOneProgramPerFileForSingleCodes) {
    TempDir dir;
    const QByteArray marker = dir.path("ran");
    // The script appends one line per argument, so both the number of arguments and their limits
    // can be read from the marker file.
    const QByteArray script =
        dir.writeFile("record", "#!/bin/sh\nfor a in \"$@\"; do echo \"run:$a\" >> " + marker + "; done\n");
    ASSERT_EQ(::chmod(script.constData(), 0755), 0);
    const QByteArray apps = qgetenv("XDG_DATA_HOME") + "/applications/";
    writeText(apps + "kestrove-test-single.desktop",
              "[Desktop Entry]\nType=Application\nName=Single\nExec=" + script + " --one %f\n");
    const QUrl first = FileUrl::fromPath(dir.writeFile("one.txt", "1"));
    const QUrl second = FileUrl::fromPath(dir.writeFile("two words.txt", "2"));
    QString error;
    // The entry was written a moment ago, so launch() is repeated until it succeeds. The first
    // success ends the loop, and just that launch may add lines to the marker.
    ASSERT_TRUE(waitUntil(
        [&] {
            return OpenWith::launch(QStringLiteral("kestrove-test-single.desktop"), {first, second}, &error);
        },
        10000))
        << error.toStdString();
    // launch() does not wait for the programs to finish. Four lines are complete output: two
    // programs with two arguments each.
    ASSERT_TRUE(waitUntil([&] { return readFile(marker).count('\n') == 4; }, 10000))
        << readFile(marker).constData();
    QList<QByteArray> lines = readFile(marker).trimmed().split('\n');
    // The two programs run side by side and may write in either order. Sorting settles it: '-'
    // comes before '/', so both "--one" lines precede the paths.
    std::sort(lines.begin(), lines.end());
    // Two programs, each with "--one" and one file.
    EXPECT_EQ(lines, (QList<QByteArray>{"run:--one", "run:--one", "run:" + FileUrl::path(first),
                                        "run:" + FileUrl::path(second)}));
}

TEST(OpenWithMenu, TerminalEntriesRunInTheDesktopsTerminal) {
    TempDir dir;
    const QByteArray marker = dir.path("ran");
    // A stand-in terminal that records what it was asked to run.
    const QByteArray terminal = dir.writeFile(
        "bin/x-terminal-emulator", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> " + marker + "; done\n");
    ASSERT_EQ(::chmod(terminal.constData(), 0755), 0);
    writeText(
        qgetenv("XDG_DATA_HOME") + "/applications/kestrove-test-console.desktop",
        "[Desktop Entry]\nType=Application\nName=Console Tool\nExec=/bin/true --view %F\nTerminal=true\n");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", dir.path("bin") + ':' + path);
    const QUrl file = FileUrl::fromPath(dir.writeFile("a b.txt", "x"));
    const bool started = waitUntil(
        [&] { return OpenWith::launch(QStringLiteral("kestrove-test-console.desktop"), {file}); }, 10000);
    // Restored before the assertion, because a failed ASSERT leaves the test at once and would
    // hand the changed PATH to the tests after it.
    qputenv("PATH", path);
    ASSERT_TRUE(started);
    ASSERT_TRUE(waitUntil([&] { return readFile(marker).count('\n') == 4; }, 10000));
    // The file name contains a space and still fills a single line, so the path reached the
    // terminal as one argument.
    EXPECT_EQ(readFile(marker), "-e\n/bin/true\n--view\n" + FileUrl::path(file) + "\n");
}

TEST(OpenWithMenu, FileApplicationsDefaultFirstThenByNameAtMostTheLimit) {
    struct Case {
        const char* what;
        QList<OpenWith::Application> apps;
        int max;
        QStringList expected;
    };
    // The limit counts the others and not the default, and it cuts after sorting: with a limit of
    // 2, c, b, a are sorted to a, b, c and cut to a, b, which gives d, a, b. The default is
    // recognised by its id when it is listed again. "viewer" and "Viewer" compare equal, so the
    // sort must be stable to keep 2 before 1.
    const QList<Case> cases = {
        {"default and three others",
         {app("d", "Dee", true), app("z", "zebra"), app("a", "Apple"), app("m", "Mango")},
         25,
         {"d", "a", "m", "z"}},
        {"the default listed again among the others",
         {app("d", "Dee", true), app("a", "Apple"), app("d", "Dee")},
         25,
         {"d", "a"}},
        {"no default", {app("b", "b"), app("a", "A")}, 25, {"a", "b"}},
        {"names equal but for case keep their order",
         {app("2", "viewer"), app("1", "Viewer")},
         25,
         {"2", "1"}},
        {"at most the limit besides the default",
         {app("d", "D", true), app("c", "c"), app("b", "b"), app("a", "a")},
         2,
         {"d", "a", "b"}},
        {"nothing", {}, 25, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(OpenWithMenu::arrange(c.apps, c.max)), c.expected) << c.what;
}

TEST(OpenWithMenu, FolderApplicationsLeaveThisApplicationOutAndListEachOnce) {
    struct Case {
        const char* what;
        QList<OpenWith::Application> declared;
        QList<OpenWith::Application> known;
        QStringList expected;
    };
    // This application is left out by the id passed in, the former product's entry without being
    // named in the call. For sorting, "Beta.app" counts as "Beta" and so precedes "Beta Alpha";
    // with its suffix it would follow, since '.' comes after a space.
    const QList<Case> cases = {
        {"declared and known, sorted by name",
         {app("x.desktop", "Xeno"), app("kestrove.desktop", "Kestrove")},
         {app("kitty.desktop", "kitty"), app("code.desktop", "Code")},
         {"code.desktop", "kitty.desktop", "x.desktop"}},
        {"the first of the same id wins",
         {app("kitty.desktop", "kitty (declared)")},
         {app("kitty.desktop", "kitty")},
         {"kitty.desktop"}},
        {"the former product's entries are left out",
         {app("app.brindle.Old.desktop", "Old"), app("a.desktop", "A")},
         {},
         {"a.desktop"}},
        {"\".app\" is ignored when sorting", {app("b", "Beta.app"), app("a", "Beta Alpha")}, {}, {"b", "a"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(FolderApps::select(c.declared, c.known, QStringLiteral("kestrove.desktop"))),
                  c.expected)
            << c.what;
}

// The context menu's submenu for a selection, once its applications arrived.
struct Selection {
    TempDir dir;
    // Declared before the menu, which is built with a pointer to this pane. Members are destroyed
    // in reverse order, so the menu goes first.
    std::unique_ptr<FolderViewController> pane;
    std::unique_ptr<QMenu> menu;
    // Belongs to `menu`; null if the context menu has no "Open With" entry.
    QMenu* openWith = nullptr;
    // Notes what the entries open; "Other…" asks `chooser` (none: cancelled).
    struct Apps final : OpenWithAction::Apps {
        QList<QPair<QString, QList<QUrl>>> opened;
        std::function<std::optional<OpenWithAction::Choice>(bool documents)> chooser;
        void open(const QString& id, const QList<QUrl>& urls) override { opened.append({id, urls}); }
        std::optional<OpenWithAction::Choice> choose(bool documents, QWidget*) override {
            return chooser ? chooser(documents) : std::nullopt;
        }
    } apps;
    QList<QPair<QString, QList<QUrl>>>& opened = apps.opened;

    Selection(const QList<QByteArray>& files, const QList<QByteArray>& folders) {
        for (const QByteArray& name : files)
            dir.writeFile("f/" + name, "plain text\n");
        dir.makeFolder("f");
        for (const QByteArray& name : folders)
            dir.makeFolder("f/" + name);
        pane = std::make_unique<FolderViewController>(dir.url("f", true));
        QList<FileItem> items;
        // Files come before folders whatever their names, and the tests expect the opened URLs in
        // this order. The items are made from what is on disk, so everything must have been
        // created by now.
        for (const QByteArray& name : files + folders)
            items.append(*FileItem::make(FileUrl::fromPath(dir.path("f/" + name))));
        PaneServices::application().openWith = &apps;
        menu.reset(ContextMenu::build(items, pane.get()));
        for (QAction* action : menu->actions())
            if (action->text() == u"Open With") openWith = action->menu();
        // The applications arrive after build() returns, and the property tells when the submenu
        // is complete. A constructor can't use ASSERT, so the tests check `openWith` again before
        // they use it.
        EXPECT_TRUE(openWith && waitUntil([&] { return openWith->property("kestroveFilled").toBool(); }));
    }
    // The service would otherwise keep a pointer to `apps` after this object is gone. The
    // destructor's body runs before the members are destroyed, so the pointer is cleared while it
    // is still valid.
    ~Selection() { PaneServices::application().openWith = nullptr; }
    QUrl url(const QByteArray& name) const { return FileUrl::fromPath(dir.path("f/" + name)); }
};

TEST(OpenWithMenu, FilesGetTheDefaultThenTheOthersThenOther) {
    // The entries of OpenWithTest's environment: "Beta" is the default for
    // plain text and 31 others open it.
    Selection s({"a.txt", "b.txt"}, {"Sub"});
    ASSERT_TRUE(s.openWith);
    const QStringList got = titles(s.openWith);
    // Five is the smallest full layout: the default, a separator, one other application, a
    // separator and "Other…". The indexes below rely on it.
    ASSERT_GE(got.size(), 5);
    EXPECT_EQ(got.first(), "Beta (default)");
    EXPECT_EQ(got[1], "-");
    EXPECT_EQ(got[2], "Alpha");
    EXPECT_EQ(got.mid(got.size() - 2), (QStringList{"-", "Other…"}));
    // Takes off two entries at each end, the default with its separator and the separator with
    // "Other…", which leaves size - 4 applications.
    const QStringList others = got.mid(2, got.size() - 4);
    EXPECT_EQ(others.size(), OpenWithMenu::limit);
    QStringList sorted = others;
    // Sorted again by the menu's own rule; the sort is stable, so names equal but for case don't
    // cause a false mismatch.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    EXPECT_EQ(others, sorted);
    EXPECT_FALSE(others.contains("Beta"));

    // An entry opens every selected file, and only the files.
    s.openWith->actions()[2]->trigger();
    ASSERT_EQ(s.opened.size(), 1);
    EXPECT_EQ(s.opened.first().first, "kestrove-test-alpha.desktop");
    // "Sub" was selected as well but is not among the URLs.
    EXPECT_EQ(s.opened.first().second, (QList<QUrl>{s.url("a.txt"), s.url("b.txt")}));
}

TEST(OpenWithMenu, FoldersGetFolderApplicationsWithoutThisOne) {
    Selection s({}, {"A", "B"});
    ASSERT_TRUE(s.openWith);
    // Of the environment's five entries two are missing, this application and the former
    // product's. "Zed.app Editor" loses its ".app" in the submenu, and the lower-case "kitty"
    // sorts between the other two.
    EXPECT_EQ(titles(s.openWith), (QStringList{"Folder Tool", "kitty", "Zed Editor", "-", "Other…"}));
    s.openWith->actions()[1]->trigger();
    ASSERT_EQ(s.opened.size(), 1);
    EXPECT_EQ(s.opened.first().first, "kitty.desktop");
    ASSERT_EQ(s.opened.first().second.size(), 2);
    EXPECT_EQ(FileUrl::path(s.opened.first().second[0]), FileUrl::path(s.url("A")));
    EXPECT_EQ(FileUrl::path(s.opened.first().second[1]), FileUrl::path(s.url("B")));
}

TEST(OpenWithMenu, OtherAsksForFoldersWithoutAlwaysAndForDocumentsWithIt) {
    {
        // A folder and a package: the package is opened as a document is,
        // but like a folder it gets no "Always Open With".
        Selection s({}, {"A", "Thing.app"});
        // Stays empty if the chooser is never asked, which tells "not asked" from "asked with
        // false".
        std::optional<bool> documents;
        s.apps.chooser = [&](bool forDocuments) {
            documents = forDocuments;
            return std::optional<OpenWithAction::Choice>();
        };
        s.openWith->actions().last()->trigger();
        ASSERT_TRUE(documents);
        EXPECT_FALSE(*documents);
        EXPECT_TRUE(s.opened.isEmpty()); // cancelled
    }
    {
        Selection s({"p.png", "q.png"}, {});
        const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a");
        // Written after the menu was built, and only to p.png; q.png keeps the plain text that
        // Selection gave it.
        writeText(s.dir.path("f/p.png"), png);
        std::optional<bool> documents;
        s.apps.chooser = [&](bool forDocuments) {
            documents = forDocuments;
            // The true asks to keep the choice, which is why an association for image/png is
            // looked for in mimeapps.list below.
            return std::optional<OpenWithAction::Choice>(
                {QStringLiteral("kestrove-test-alpha.desktop"), true});
        };
        s.openWith->actions().last()->trigger();
        ASSERT_TRUE(documents);
        EXPECT_TRUE(*documents);
        // The files may be opened some time after the trigger returns. The list is read only after
        // that.
        ASSERT_TRUE(waitUntil([&] { return !s.opened.isEmpty(); }));
        EXPECT_EQ(s.opened.first().second, (QList<QUrl>{s.url("p.png"), s.url("q.png")}));
        QFile list(QString::fromUtf8(qgetenv("XDG_CONFIG_HOME") + "/mimeapps.list"));
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        EXPECT_TRUE(list.readAll().contains("image/png=kestrove-test-alpha.desktop"));
    }
    EXPECT_EQ(OpenWithAction::chooserMessage(true), "Choose an application to open the document.");
    EXPECT_EQ(OpenWithAction::chooserMessage(false), "Choose an application to open the folder.");
}

// "Other…" lists every application with a search field, as the desktop's
// own choosers do: typing narrows the list, Up and Down step through what
// is shown, Return opens the current row, and nothing hidden can be opened.
TEST(OpenWithMenu, OtherNarrowsItsListAsOneTypes) {
    std::optional<OpenWithAction::Choice> choice;
    QStringList shownForZed, shownForNothing;
    bool openForNothing = true;
    // runChooser() blocks in the dialog's own event loop, so the steps are queued beforehand and
    // run once the dialog is up. What they find goes into the variables outside and is checked
    // after the dialog has closed.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        auto* filter = dialog->findChild<QLineEdit*>(QStringLiteral("openWithFilter"));
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("openWithApplications"));
        auto* open = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        ASSERT_TRUE(filter && list && open);
        const auto shown = [list] {
            QStringList names;
            for (int i = 0; i < list->count(); ++i)
                if (!list->item(i)->isHidden()) names.append(list->item(i)->text());
            return names;
        };
        // The keys go to the field as the chooser opens.
        EXPECT_EQ(dialog->focusWidget(), filter);
        // The list is filled after the dialog opens; typing before that would filter an empty
        // list.
        EXPECT_TRUE(waitFor([&] { return shown().contains(QStringLiteral("kitty")); }));
        QTest::keyClicks(filter, QStringLiteral("qqq"));
        shownForNothing = shown();
        openForNothing = open->isEnabled();
        filter->clear();
        // Upper case finds "Zed.app Editor", so the filter ignores case. The chooser shows the
        // name as the entry gives it, with the ".app" that the submenu leaves out.
        QTest::keyClicks(filter, QStringLiteral("ZED"));
        shownForZed = shown();
        // Down from the only match stays on it; Return opens it.
        QTest::keyClick(filter, Qt::Key_Down);
        QTest::keyClick(filter, Qt::Key_Return);
    });
    choice = OpenWithAction::runChooser(true, nullptr);
    EXPECT_TRUE(shownForNothing.isEmpty()) << shownForNothing.join(u'|').toStdString();
    EXPECT_FALSE(openForNothing);
    EXPECT_EQ(shownForZed, QStringList{QStringLiteral("Zed.app Editor")});
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->appId, QStringLiteral("kestrove-test-zed.desktop"));

    // Down steps through exactly the rows shown, in order; Up goes back.
    QStringList visited, expected;
    QString back;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        auto* filter = dialog->findChild<QLineEdit*>(QStringLiteral("openWithFilter"));
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("openWithApplications"));
        ASSERT_TRUE(waitFor([&] { return list->count() >= 5; }));
        QTest::keyClicks(filter, QStringLiteral("l")); // "Folder Tool", "Old Brindle", not "kitty"
        for (int i = 0; i < list->count(); ++i)
            if (!list->item(i)->isHidden()) expected.append(list->item(i)->text());
        // The current row is noted before each Down, so `visited` starts with the row selected by
        // the filter alone. The last Down is pressed on the last row and must stay there.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            visited.append(list->currentItem() ? list->currentItem()->text() : QString());
            QTest::keyClick(filter, Qt::Key_Down);
        }
        QTest::keyClick(filter, Qt::Key_Up);
        QTest::keyClick(filter, Qt::Key_Up);
        back = list->currentItem() ? list->currentItem()->text() : QString();
        // Escape cancels the dialog, so the runChooser() call below returns no choice.
        QTest::keyClick(filter, Qt::Key_Escape);
    });
    EXPECT_FALSE(OpenWithAction::runChooser(false, nullptr));
    EXPECT_GE(expected.size(), 2);
    // "kitty" contains no "l", so its absence shows that Down was tested on a narrowed list and
    // not on the full one.
    EXPECT_FALSE(expected.contains(QStringLiteral("kitty")));
    EXPECT_EQ(visited, expected);
    // Two steps up from the last row, index size - 1, lead to size - 3. With just two rows that
    // would be -1, and the expected row is then the first, because Up stops there.
    EXPECT_EQ(back, expected.value(expected.size() - 3, expected.first()));
}

} // namespace
