/*
 * Builds real context menus over temporary folders and checks their rows, order, enabled state,
 * shortcuts and effects. In most tests a Fixture writes files and opens a pane on them, its menu()
 * hands FileItems to ContextMenu::build, and titles(), find(), submenuTitles() or allTitles() read
 * the resulting QMenu back as plain strings. Other tests call the submenu builders, the filter,
 * SortAction::next or CopyPath::text directly with tables of cases. Much of the state is
 * process-wide: the HiddenContextItems default, the wired services, the archive engine, the
 * router's window chain, the keyboard profile and the folder styles. A test that depends on such
 * state has to set it before it builds the menu.
 */
#include "Menus/ContextMenu.h"
#include "Support/KeyboardProfile.h"

#include "App/CommandRouter.h"
#include "App/SettingsPage.h"
#include "Browser/Pane/FolderViewController.h"
#include "Menus/CopyPath.h"
#include "Menus/MenuActions.h"
#include "Operations/Clipboard.h"
#include "PaneStandIns.h"
#include "ShellWiring.h"
#include "Support/FolderStyles.h"
#include "Support/KeyboardProfile.h"
#include "Support/ViewSettings.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMenu>
#include <QTranslator>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>
#include <utility>

using namespace kestrove;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

// The text a menu shows for an item: "&&" is a literal "&".
QString shown(const QAction* action) {
    // Only doubled ampersands are folded, so "R&&D" reads "R&D". A single "&", which marks a
    // mnemonic, stays in the result and makes a comparison with the plain title fail.
    return QString(action->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// The top-level titles as shown, "-" for a separator.
QStringList titles(const QMenu* menu) {
    // Rows keep the menu's own order, so comparing the whole list checks positions and separators
    // as well as presence. A heading made with addSection() is a separator to Qt too and reads
    // "-".
    QStringList list;
    for (const QAction* action : menu->actions())
        list.append(action->isSeparator() ? QStringLiteral("-") : shown(action));
    return list;
}

// Looks at this level only and needs the whole title as shown; the first match wins. The result is
// null when nothing matches, so a test that uses it directly relies on the row being there.
QAction* find(const QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions())
        if (shown(action) == title) return action;
    return nullptr;
}

// The titles of the submenu of that title ("" when there is none).
QStringList submenuTitles(const QMenu* menu, const QString& title) {
    // A missing row and a row without a submenu both give an empty list; check the top-level
    // titles as well where the difference matters.
    const QAction* item = find(menu, title);
    return item && item->menu() ? titles(item->menu()) : QStringList{};
}

// Every item's title, submenus' included.
QStringList allTitles(const QMenu* menu) {
    // Goes depth first: a row is followed by the rows of its own submenu. The levels are flattened
    // and separators dropped, so the result tells whether a title occurs somewhere, not where it
    // stands.
    QStringList list;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        list.append(shown(action));
        if (action->menu()) list += allTitles(action->menu());
    }
    return list;
}

// An empty list removes the key instead of storing an empty array, so the setting is back to never
// having been set. What is stored outlasts the test that stored it, which is why tests call
// setHidden({}) before building a menu whose rows they compare.
void setHidden(const QStringList& hidden) {
    if (hidden.isEmpty())
        UserDefaults::standard().remove(QStringLiteral("HiddenContextItems"));
    else
        UserDefaults::standard().setValue(QStringLiteral("HiddenContextItems"),
                                          QJsonArray::fromStringList(hidden));
}

// The menu as it is before the application wires its services in (another
// test in this process may have wired them); put back when the test ends.
struct Unwired {
    // The member initialisers do the work: each std::exchange takes the wired value for
    // safekeeping and leaves an empty one behind. The object must therefore be a named local; a
    // temporary would put everything back at once.
    ContextMenuParts parts = std::exchange(PaneServices::application().contextMenu, {});
    EditInfoPages* editInfo = std::exchange(PaneServices::application().editInfo, nullptr);
    // setEngine() hands back the engine it replaces, which the destructor needs. With null set,
    // ArchiveAction::isAvailable(true) is expected to be false.
    ArchiveAction::Engine* engine = ArchiveAction::setEngine(nullptr);
    // Runs on an early return from a failed ASSERT too. The tests declare their Unwired first, so
    // it is destroyed last and the services come back only after the menu and the pane are gone.
    ~Unwired() {
        PaneServices::application().contextMenu = parts;
        PaneServices::application().editInfo = editInfo;
        ArchiveAction::setEngine(engine);
    }
};

// A pane on a fixture folder.
struct Fixture {
    // Declared before the pane, because members are destroyed in reverse order: the pane goes
    // first and never outlives the TempDir its folder lies in.
    TempDir dir;
    std::unique_ptr<FolderViewController> pane;

    // Names are relative to the folder "f" that the pane opens. Everything is written before
    // open(), so the first listing already finds it.
    explicit Fixture(const QList<QByteArray>& files = {}, const QList<QByteArray>& folders = {}) {
        for (const QByteArray& name : files)
            dir.writeFile("f/" + name, "x");
        // Matters when no files are given: the pane still needs a folder to open, and the
        // subfolders below need their parent.
        dir.makeFolder("f");
        for (const QByteArray& name : folders) {
            dir.makeFolder("f/" + name);
            // A bundle is one by its contents, not by its name alone.
            if (name.endsWith(".app")) dir.writeFile("f/" + name + "/Contents/Info.plist", "<plist/>");
        }
        open(dir.url("f", true));
    }
    // Replaces the pane and waits for its listing, since the rows of a background menu depend on
    // what is listed. A menu built over the earlier pane must not be used after this call.
    void open(const QUrl& folder) {
        pane = std::make_unique<FolderViewController>(folder);
        EXPECT_TRUE(waitFor([&] { return pane->isListed(); }));
    }
    // Made from the path on disk, not taken from the pane's listing, so it also works for a file
    // added after the pane opened. When make() gives nothing, the test is marked failed but goes
    // on with a default FileItem; an ASSERT can't be used in a function that returns a value.
    FileItem item(const QByteArray& name) const {
        const std::optional<FileItem> made = FileItem::make(FileUrl::fromPath(dir.path("f/" + name)));
        EXPECT_TRUE(made.has_value()) << name.constData();
        return made.value_or(FileItem{});
    }
    QList<FileItem> items(const QList<QByteArray>& names) const {
        QList<FileItem> list;
        for (const QByteArray& name : names)
            list.append(item(name));
        return list;
    }
    // The caller owns the menu. An empty list asks for the menu of the pane's background. The menu
    // is built over a plain pointer to the pane, so keep it in a local declared after the fixture,
    // to be destroyed first.
    std::unique_ptr<QMenu> menu(const QList<FileItem>& items) const {
        return std::unique_ptr<QMenu>(ContextMenu::build(items, pane.get()));
    }
};

TEST(ContextMenu, OneFolderGivesTheFolderRowsInOrder) {
    // Another test in this process may have wired in services that add rows. Clearing them first
    // lets the exact lists below hold in whatever order the tests run.
    const Unwired unwired;
    setHidden({});
    Fixture f({}, {"Photos"});
    const auto menu = f.menu(f.items({"Photos"}));
    // The comparison is exact: a new row, a moved one or one more separator fails here until it is
    // entered at its place.
    EXPECT_EQ(titles(menu.get()), (QStringList{"Open",
                                               "Open With",
                                               "Open in New Tab",
                                               "-",
                                               "Move to Trash",
                                               "-",
                                               "Get Info",
                                               "Rename",
                                               "Compress \u201CPhotos\u201D",
                                               "Duplicate",
                                               "Make Symbolic Link",
                                               "Quick Look \u201CPhotos\u201D",
                                               "-",
                                               "Share",
                                               "Copy \u201CPhotos\u201D",
                                               "Copy Path",
                                               "-",
                                               "Tags",
                                               "-",
                                               "Reorganise",
                                               "Tools",
                                               "Customize",
                                               "Lock",
                                               "Open in Terminal",
                                               "Show in Enclosing Folder",
                                               "Add to Shelf",
                                               "Add to Stack",
                                               "Scripts"}));
    // A folder gets neither "Send to Phone…" nor "Get Link…", both of which a single file does
    // get.
    EXPECT_EQ(submenuTitles(menu.get(), "Share"),
              (QStringList{"Copy to Clipboard", "-", "Share Without Hidden Details…"}));
    EXPECT_EQ(submenuTitles(menu.get(), "Tools"), (QStringList{"Encrypt Folder…", "Size Alert…"}));
    EXPECT_EQ(submenuTitles(menu.get(), "Customize"),
              (QStringList{"Set Custom Icon…", "Remove Custom Icon"}));
}

TEST(ContextMenu, OneFileGivesTheFileRowsInOrder) {
    const Unwired unwired;
    setHidden({});
    Fixture f({"a.txt"});
    const auto menu = f.menu(f.items({"a.txt"}));
    // Compared with the folder's menu, "Open in New Tab" and "Reorganise" drop out; the other rows
    // and the separators keep their order.
    EXPECT_EQ(titles(menu.get()), (QStringList{"Open",
                                               "Open With",
                                               "-",
                                               "Move to Trash",
                                               "-",
                                               "Get Info",
                                               "Rename",
                                               "Compress \u201Ca.txt\u201D",
                                               "Duplicate",
                                               "Make Symbolic Link",
                                               "Quick Look \u201Ca.txt\u201D",
                                               "-",
                                               "Share",
                                               "Copy \u201Ca.txt\u201D",
                                               "Copy Path",
                                               "-",
                                               "Tags",
                                               "-",
                                               "Tools",
                                               "Customize",
                                               "Lock",
                                               "Open in Terminal",
                                               "Show in Enclosing Folder",
                                               "Add to Shelf",
                                               "Add to Stack",
                                               "Scripts"}));
    QStringList share = submenuTitles(menu.get(), "Share");
    // removeAll() does nothing when the row is absent, so one expected list serves machines with
    // and without a mail composer.
    share.removeAll("Email…"); // when a mail composer is installed
    EXPECT_EQ(share, (QStringList{"Copy to Clipboard", "-", "Share Without Hidden Details…", "Send to Phone…",
                                  "Get Link…"}));
    EXPECT_EQ(submenuTitles(menu.get(), "Tools"),
              (QStringList{"Summarise", "Suggest a Name…", "Checksums…"}));
}

// Which rows a selection shows and which it leaves out.
TEST(ContextMenu, RowsFollowTheSelection) {
    // The services are left as they are: these cases ask only whether single titles are present or
    // absent, not for the whole list.
    setHidden({});
    // Stands in for the archive engine's judgement: a URL counts as an archive when its path ends
    // in ".zip", so "a.zip" can hold just an "x".
    test::standInArchives([](const QUrl& url) { return url.path().endsWith(QLatin1String(".zip")); });
    Fixture f({"a.txt", "b.txt", "p.png", "doc.pdf", "a.zip", "c.txt", "R&D", "a\tb\nc\xe2\x80\xae"},
              {"A", "B", "Thing.app"});
    // Added after the pane has listed the folder, which is fine because items() goes to the disk.
    // The target is relative to the link's own folder, so it points at "f/a.txt".
    f.dir.makeSymlink("f/link", "a.txt");
    struct Case {
        QList<QByteArray> names;
        QStringList shown;
        QStringList absent;
    };
    // Each case gives the selected names, titles that must occur and titles that must not. Folders
    // don't count for "Compare": a.txt, b.txt and A still offer it, having two files, while A with
    // B (no files) and a.txt, b.txt, c.txt (three files) don't. The titles with a number count the
    // whole selection, so the first case says "3 Items".
    const QList<Case> cases = {
        {{"a.txt", "b.txt", "A"},
         {"Rename 3 Items…", "Compress 3 Items", "Quick Look 3 Items", "Copy 3 Items", "Compare",
          "Open in New Tab"},
         {"Compare & Sync Folders…", "Versions…", "Reorganise", "Set Custom Icon…"}},
        {{"A", "B"},
         {"Compare & Sync Folders…"},
         {"Compare", "Copy Text", "Send to Phone…", "Get Link…", "Checksums…"}},
        {{"a.txt", "b.txt", "c.txt"}, {}, {"Compare"}},
        {{"p.png"}, {"Copy Text"}, {"Expand \u201Cp.png\u201D"}},
        {{"doc.pdf", "A"}, {"Copy Text"}, {}},
        {{"a.zip"}, {"Expand \u201Ca.zip\u201D", "Browse Contents"}, {}},
        {{"a.zip", "a.txt"}, {}, {"Browse Contents"}},
        {{"link"}, {"Show Original"}, {"Send to Phone…", "Versions…"}},
        {{"a.txt"},
         {},
         {"Show Original", "Put Back", "Download Now", "Remove Download", "Show Package Contents"}},
        {{"Thing.app"},
         {"Show Package Contents", "Open With", "Set Custom Icon…"},
         {"Open in New Tab", "Reorganise"}},
    };
    for (const Case& c : cases) {
        const auto menu = f.menu(f.items(c.names));
        // Flattened because the titles sought lie on different levels: "Checksums…" is under
        // "Tools" and "Get Link…" under "Share", while "Compare & Sync Folders…" may be looked for
        // without saying where it sits.
        const QStringList got = allTitles(menu.get());
        for (const QString& title : c.shown)
            EXPECT_TRUE(got.contains(title)) << c.names.join(',').constData() << ": " << title.toStdString();
        for (const QString& title : c.absent)
            EXPECT_FALSE(got.contains(title)) << c.names.join(',').constData() << ": " << title.toStdString();
    }
    // A literal "&" is doubled in the item's text, so it is not taken for a mnemonic.
    const auto menu = f.menu(f.items({"R&D"}));
    // titles() undoes the doubling, so this checks what the user reads; the next line checks the
    // raw text that Qt is given.
    EXPECT_TRUE(titles(menu.get()).contains("Copy \u201CR&D\u201D"));
    EXPECT_EQ(find(menu.get(), "Copy \u201CR&D\u201D")->text(), "Copy \u201CR&&D\u201D");
    // A tab would start the shortcut column, a line break a second line.
    const auto odd = f.menu(f.items({"a\tb\nc\xe2\x80\xae"}));
    // The tab becomes U+2409 and the line break U+240A. The name's last three bytes are U+202E,
    // the right-to-left override, which would turn round the text after it; it is shown as "RLO"
    // in angle brackets instead.
    EXPECT_TRUE(titles(odd.get()).contains("Copy \u201Ca\u2409b\u240Ac\u27E8RLO\u27E9\u201D"))
        << titles(odd.get()).join(u'|').toStdString();
    const auto folders = f.menu(f.items({"A", "B"}));
    // The "&" of a fixed title has to be doubled just like one in a file's name.
    EXPECT_EQ(find(folders.get(), "Compare & Sync Folders…")->text(), "Compare && Sync Folders…");
    test::standInArchives(nullptr);
}

TEST(ContextMenu, LockedAndCloudRowsFollowTheFlags) {
    setHidden({});
    Fixture f({"a.txt", "b.txt"}, {"A"});
    // The flag is set on the copy in memory, not on the file. So the test needs no privilege and
    // no cloud folder, and the rows must follow from the flags of the items passed in.
    FileItem locked = f.item("a.txt");
    locked.flags |= FileItem::immutableFlag;
    FileItem lockedToo = f.item("b.txt");
    lockedToo.flags |= FileItem::immutableFlag;
    // A second, separate item for b.txt: its flag doesn't touch lockedToo, and f.item("b.txt") in
    // the cases gives a plain one again.
    FileItem dataless = f.item("b.txt");
    dataless.flags |= FileItem::datalessFlag;
    struct Case {
        const char* what;
        QList<FileItem> items;
        QStringList shown;
        QStringList absent;
    };
    // "Unlock" needs every selected item to be locked; with one locked and one unlocked the row is
    // "Lock". A file that is simply there gets neither cloud row, so "Remove Download" is not just
    // the opposite of "Download Now".
    const QList<Case> cases = {
        {"locked and unlocked", {locked, f.item("b.txt")}, {"Lock"}, {"Unlock"}},
        {"all locked", {locked, lockedToo}, {"Unlock"}, {"Lock"}},
        {"dataless file", {dataless}, {"Download Now"}, {"Remove Download"}},
        {"downloaded file outside the cloud", {f.item("a.txt")}, {}, {"Download Now", "Remove Download"}},
    };
    for (const Case& c : cases) {
        const auto menu = f.menu(c.items);
        // Whole titles are compared, so "Unlock" in the menu does not count as "Lock".
        const QStringList got = titles(menu.get());
        for (const QString& title : c.shown)
            EXPECT_TRUE(got.contains(title)) << c.what << ": " << title.toStdString();
        for (const QString& title : c.absent)
            EXPECT_FALSE(got.contains(title)) << c.what << ": " << title.toStdString();
    }
}

// In the Trash only what acts on a trashed item is offered, and its
// background offers emptying, not making or pasting.
TEST(ContextMenu, TrashOffersOnlyWhatActsThere) {
    const Unwired unwired;
    setHidden({});
    Fixture f;
    // The home Trash of the desktop's trash layout. The file is put there directly and this test
    // writes no trash record for it, so the rows have to follow from where the file lies.
    const QByteArray trash = SupportPaths::dataHome() + "/Trash/files";
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(trash)));
    // Opening for writing creates the file, empty; the temporary QFile closes it at the end of the
    // statement.
    ASSERT_TRUE(QFile(QString::fromUtf8(trash + "/x.txt")).open(QIODevice::WriteOnly));
    // The pane on "f" gives way to one on the Trash. item() looks for names under "f", so the
    // trashed file's item is made from its full path below.
    f.open(FileUrl::fromPath(trash, true));
    const std::optional<FileItem> item = FileItem::make(FileUrl::fromPath(trash + "/x.txt"));
    ASSERT_TRUE(item);
    const auto menu = f.menu({*item});
    EXPECT_EQ(titles(menu.get()),
              (QStringList{"Put Back", "-", "Open", "Quick Look \u201Cx.txt\u201D", "-",
                           "Delete Immediately…", "-", "Get Info", "Copy \u201Cx.txt\u201D", "Copy Path"}));
    const auto background = f.menu({});
    EXPECT_EQ(titles(background.get()),
              (QStringList{"Empty Trash…", "-", "Sort By", "Show Hidden Files", "Copy Path"}));
}

// A search stand-in that finds nothing: the pane shows a search.
struct NoResults final : SearchDriver {
    // With nothing done here the search gets no results and no end, so the pane stays in the state
    // the test is about.
    void start(const QString&, Scope, const QUrl&) override {}
    void startRaw(const QString&, const QStringList&) override {}
    void stop() override {}
};

TEST(ContextMenu, SearchResultsBackgroundOffersNoFolderCommands) {
    setHidden({});
    Fixture f({"a.txt"});
    f.pane->session().setSearchDriver(std::make_unique<NoResults>());
    f.pane->session().startSearch(QStringLiteral("report"), SearchDriver::Scope::folder);
    ASSERT_TRUE(f.pane->session().search());
    const auto menu = f.menu({});
    // Next to an ordinary folder's background, the rows that need one folder to act in are gone:
    // making, pasting, the terminal, "Copy Path" and "Reorganise".
    EXPECT_EQ(titles(menu.get()), (QStringList{"Sort By", "Show Hidden Files"}));
}

// The keys shown beside the items are those that run the commands: the
// main menu's, with the keyboard profile's laid over them.
TEST(ContextMenu, ShownKeysAreTheKeysThatWork) {
    setHidden({});
    Fixture f({"a.txt"});
    const QByteArray trash = SupportPaths::dataHome() + "/Trash/files";
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(trash)));
    ASSERT_TRUE(QFile(QString::fromUtf8(trash + "/x.txt")).open(QIODevice::WriteOnly));
    // A second pane is needed because "Put Back" and "Delete Immediately…" appear for a trashed
    // item and not for a.txt. It first opens its own empty folder, then moves on to the Trash.
    Fixture inTrash;
    inTrash.open(FileUrl::fromPath(trash, true));
    const std::optional<FileItem> trashed = FileItem::make(FileUrl::fromPath(trash + "/x.txt"));
    ASSERT_TRUE(trashed);

    // The profile is process-wide; it is remembered here and set again after the loop.
    const KeyboardProfile before = KeyboardProfiles::current();
    struct Case {
        KeyboardProfile profile;
        QString title;
        QKeySequence key;
    };
    // An empty QKeySequence means that the row must show no key. "Copy Path › Path" names the row
    // "Path" inside the submenu "Copy Path". "Move to Trash" shows the profile at work: Delete
    // under desktop, Ctrl+Backspace under finder.
    const QList<Case> cases = {
        {KeyboardProfile::desktop, "Move to Trash", QKeySequence(Qt::Key_Delete)},
        {KeyboardProfile::desktop, "Put Back", QKeySequence()},
        {KeyboardProfile::desktop, "Delete Immediately…", QKeySequence(Qt::SHIFT | Qt::Key_Delete)},
        {KeyboardProfile::desktop, "Copy \u201Ca.txt\u201D", QKeySequence(Qt::CTRL | Qt::Key_C)},
        {KeyboardProfile::desktop, "Copy Path \u203A Path", QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_C)},
        {KeyboardProfile::desktop, "Duplicate", QKeySequence(Qt::CTRL | Qt::Key_D)},
        {KeyboardProfile::finder, "Move to Trash", QKeySequence(Qt::CTRL | Qt::Key_Backspace)},
        {KeyboardProfile::finder, "Put Back", QKeySequence()},
        {KeyboardProfile::finder, "Delete Immediately…",
         QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_Backspace)},
    };
    for (const Case& c : cases) {
        // Set before the menu is built, and the menu is built anew for each case, so its keys come
        // from this profile and not from the one before.
        KeyboardProfiles::setCurrent(c.profile);
        const bool trashedItem = c.title == u"Put Back" || c.title == u"Delete Immediately…";
        const auto menu = trashedItem ? inTrash.menu({*trashed}) : f.menu(f.items({"a.txt"}));
        // A plain title such as "Duplicate" splits into one part, which is found at the top level.
        // "Copy Path › Path" splits into two, and the second is then looked up in the first one's
        // submenu.
        const QStringList path = c.title.split(QStringLiteral(" \u203A "));
        QAction* item = find(menu.get(), path.first());
        // A row without a submenu becomes null here, so the ASSERT below reports the title instead
        // of the test crashing.
        if (item && path.size() > 1) item = item->menu() ? find(item->menu(), path.last()) : nullptr;
        ASSERT_TRUE(item) << c.title.toStdString();
        EXPECT_EQ(item->shortcut(), c.key)
            << toString(c.profile).toStdString() << ": " << c.title.toStdString() << " shows "
            << item->shortcut().toString().toStdString();
    }
    KeyboardProfiles::setCurrent(before);
}

TEST(ContextMenu, BackgroundMenuRowsFollowTheListing) {
    setHidden({});
    {
        // A folder with just a text file: neither the row for archives nor the one for photos may
        // show.
        Fixture f({"a.txt"});
        const auto menu = f.menu({});
        EXPECT_EQ(titles(menu.get()), (QStringList{"New Folder", "New Text File", "-", "Paste", "-",
                                                   "Sort By", "Show Hidden Files", "-", "Open in Terminal",
                                                   "Receive from Phone…", "Copy Path", "Reorganise"}));
    }
    test::standInArchives([](const QUrl& url) { return url.path().endsWith(QLatin1String(".zip")); });
    {
        // b.zip brings "Extract All Archives Here…" and c.jpg brings "Photos". Each file holds
        // only an "x", so it is the name that makes it count.
        Fixture f({"a.txt", "b.zip", "c.jpg"});
        const auto menu = f.menu({});
        EXPECT_EQ(titles(menu.get()),
                  (QStringList{"New Folder", "New Text File", "-", "Paste", "Extract All Archives Here…", "-",
                               "Sort By", "Show Hidden Files", "-", "Open in Terminal", "Receive from Phone…",
                               "Copy Path", "Reorganise", "Photos"}));
        EXPECT_EQ(submenuTitles(menu.get(), "Photos"),
                  (QStringList{"Fix Photo Dates…", "Find Look-alike Photos…", "Show Photos on Map"}));
    }
    test::standInArchives(nullptr);
}

// The filter on a plain menu of titles: "-" is a separator.
TEST(ContextMenu, FilterRemovesHiddenTitlesAndTidiesSeparators) {
    struct Case {
        QStringList hidden;
        QStringList menu;
        QStringList expected;
    };
    // Shared by two cases, which hide a row at the end ("Get Link…") and one that stands alone
    // between two separators ("Tags").
    const QStringList selection = {"Open",
                                   "-",
                                   "Move to Trash",
                                   "-",
                                   "Compress \u201Ca.txt\u201D",
                                   "Copy \u201Ca.txt\u201D",
                                   "Copy Path",
                                   "-",
                                   "Tags",
                                   "-",
                                   "Lock",
                                   "Get Link…"};
    // A hidden entry matches the beginning of a title: "Compress" takes "Compress 3 Items", and
    // "Get Link" takes "Get Link…", but "Lock" leaves "Unlock". Separators are then tidied: hiding
    // "Move to Trash" in Open, -, Move to Trash, -, Get Info leaves two in a row, which become
    // one, and hiding "Open" or "Get Info" leaves one at an edge, which goes.
    const QList<Case> cases = {
        // Nothing hidden: untouched, doubled separators included.
        {{}, {"-", "A", "-", "-", "B", "-"}, {"-", "A", "-", "-", "B", "-"}},
        {{"Compress"}, {"Compress 3 Items", "Copy 3 Items"}, {"Copy 3 Items"}},
        {{"Get Link"},
         selection,
         {"Open", "-", "Move to Trash", "-", "Compress \u201Ca.txt\u201D", "Copy \u201Ca.txt\u201D",
          "Copy Path", "-", "Tags", "-", "Lock"}},
        {{"Lock"}, {"Unlock", "Lock"}, {"Unlock"}},
        {{"Copy Path"}, {"Copy \u201Ca.txt\u201D", "Copy Path"}, {"Copy \u201Ca.txt\u201D"}},
        {{"Tags"},
         selection,
         {"Open", "-", "Move to Trash", "-", "Compress \u201Ca.txt\u201D", "Copy \u201Ca.txt\u201D",
          "Copy Path", "-", "Lock", "Get Link…"}},
        {{"Move to Trash"}, {"Open", "-", "Move to Trash", "-", "Get Info"}, {"Open", "-", "Get Info"}},
        {{"Open"}, {"Open", "-", "Get Info"}, {"Get Info"}},
        {{"Get Info"}, {"Open", "-", "Get Info"}, {"Open"}},
        // Case counts.
        {{"lock"}, {"Lock"}, {"Lock"}},
    };
    for (const Case& c : cases) {
        // A fresh menu for each case, since filtered() removes rows from the menu it is given.
        QMenu menu;
        for (const QString& title : c.menu) {
            if (title == u"-")
                menu.addSeparator();
            else
                menu.addAction(title);
        }
        ContextMenu::filtered(&menu, c.hidden);
        EXPECT_EQ(titles(&menu), c.expected) << c.hidden.join(',').toStdString();
    }
}

TEST(ContextMenu, HiddenItemsComeFromTheSetting) {
    Fixture f({"a.txt"});
    // "Compress" is stored without a file's name and still has to hide "Compress “a.txt”".
    setHidden({"Open in Terminal", "Compress"});
    const auto selection = f.menu(f.items({"a.txt"}));
    const auto background = f.menu({});
    // The menus are already built and keep their rows, so the setting can be cleared before the
    // checks; it is then clear for later tests whatever the checks find.
    setHidden({});
    EXPECT_FALSE(titles(selection.get()).contains("Open in Terminal"));
    EXPECT_FALSE(titles(selection.get()).contains("Compress \u201Ca.txt\u201D"));
    EXPECT_FALSE(titles(background.get()).contains("Open in Terminal"));
    // Shows that the background menu still has its other rows; an empty menu would pass the check
    // above too.
    EXPECT_TRUE(titles(background.get()).contains("Copy Path"));
}

// Hidden names reach into submenus too: "Convert" and "Shrink" are the
// Quick Actions' entries; a submenu left with nothing goes with them.
TEST(ContextMenu, FilterReachesIntoSubmenus) {
    struct Case {
        QStringList hidden;
        QStringList expectedTop;
        QStringList expectedQuick;
    };
    // Each case gives what is hidden, the rows left at the top and the rows left in the submenu.
    // "Convert" takes both conversions. Hiding "Shrink" also takes the separator before it, which
    // would end the submenu. With "Convert", "Shrink" and "Make PDF" all hidden only separators
    // remain, and the "Quick Actions" row itself goes.
    const QList<Case> cases = {
        // (The heading "Picture" reads "-" here, and stays at the top.)
        {{"Convert"}, {"Open", "Quick Actions"}, {"-", "Make PDF", "-", "Shrink \u201Cp.png\u201D"}},
        {{"Shrink"}, {"Open", "Quick Actions"}, {"-", "Convert to JPEG", "Convert to PNG", "Make PDF"}},
        {{"Convert", "Shrink", "Make PDF"}, {"Open"}, {}},
        {{"Quick Actions"}, {"Open"}, {}},
    };
    for (const Case& c : cases) {
        QMenu menu;
        menu.addAction(QStringLiteral("Open"));
        QMenu* quick = menu.addMenu(QStringLiteral("Quick Actions"));
        quick->addSection(QStringLiteral("Picture"));
        quick->addAction(QStringLiteral("Convert to JPEG"));
        quick->addAction(QStringLiteral("Convert to PNG"));
        quick->addAction(QStringLiteral("Make PDF"));
        quick->addSeparator();
        quick->addAction(QStringLiteral("Shrink \u201Cp.png\u201D"));
        ContextMenu::filtered(&menu, c.hidden);
        EXPECT_EQ(titles(&menu), c.expectedTop) << c.hidden.join(',').toStdString();
        // An empty expectation stands for a submenu that is gone, which expectedTop has already
        // checked.
        if (!c.expectedQuick.isEmpty()) {
            EXPECT_EQ(submenuTitles(&menu, "Quick Actions"), c.expectedQuick)
                << c.hidden.join(',').toStdString();
        }
    }
}

// The settings' Convert and Shrink switches reach the Quick Actions of a
// picture's menu; the rest of the submenu stays.
TEST(ContextMenu, ConvertAndShrinkSwitchesHideTheQuickActionsEntries) {
    setHidden({});
    // A named local, so the application's services stay wired in for the whole test; declared
    // before the fixture, it also outlives the pane.
    const test::ShellWiring wiring;
    Fixture f({"p.png"});
    // Builds a new menu at each call, so the lists before and after the clicks each reflect the
    // setting as it is at that moment.
    const auto quickActions = [&] {
        const auto menu = f.menu(f.items({"p.png"}));
        return submenuTitles(menu.get(), "Quick Actions");
    };
    const auto startingWith = [](const QStringList& list, const QString& prefix) {
        return std::count_if(list.begin(), list.end(),
                             [&](const QString& t) { return t.startsWith(prefix); });
    };
    const QStringList before = quickActions();
    // Without these two checks the zeros expected at the end would prove nothing, as the entries
    // might never have been there.
    ASSERT_GT(startingWith(before, "Convert to "), 0);
    ASSERT_EQ(startingWith(before, "Shrink "), 1);
    {
        // Made while nothing is hidden, so clicking a box turns its title off. The page is
        // destroyed at the end of this block; the choice must be in the setting by then.
        ContextMenuSettings tab;
        // click() acts like a user's click and sets off the page's own handling, so the test
        // covers the way from the switch to the menu.
        for (QCheckBox* box : tab.findChildren<QCheckBox*>())
            if (box->text() == u"Convert" || box->text() == u"Shrink") box->click();
    }
    const QStringList after = quickActions();
    // Cleared once the second list has been read, so that the two hidden titles don't reach later
    // tests.
    setHidden({});
    EXPECT_EQ(startingWith(after, "Convert to "), 0) << after.join(", ").toStdString();
    EXPECT_EQ(startingWith(after, "Shrink "), 0) << after.join(", ").toStdString();
    EXPECT_TRUE(after.contains("Resize"));
}

TEST(ContextMenu, SmallSubmenus) {
    Fixture f({"a.txt"});
    QMenu parent;
    // The builders return the row; its submenu hangs on it and is reached through menu().
    QAction* copyPath = ContextMenu::copyPathMenu(&parent);
    EXPECT_EQ(copyPath->text(), "Copy Path");
    EXPECT_EQ(titles(copyPath->menu()),
              (QStringList{"Path", "Path with ~", "File URL", "Path for Shell", "Name"}));
    // The rows share one command, "copyPath:", and differ only in the number in data(), which
    // tells the command which style to use. The numbers follow the order of the rows, so a row
    // moved or added has to keep its number in step with CopyPath::Style.
    QList<int> styles;
    for (QAction* action : copyPath->menu()->actions()) {
        EXPECT_EQ(action->objectName(), "copyPath:");
        styles.append(action->data().toInt());
    }
    EXPECT_EQ(styles, (QList<int>{0, 1, 2, 3, 4}));

    QAction* reorganise = ContextMenu::reorganiseMenu(&parent);
    EXPECT_EQ(
        titles(reorganise->menu()),
        (QStringList{"Organize This Folder…", "Find Duplicates…", "-", "Flatten Folder…", "Split into Parts…",
                     "-", "Sort into Year Folders", "Sort into Year \u203A Month Folders",
                     "Sort into Year \u203A Month \u203A Day Folders"}));
    // The date rows work the same way: one command, with the pattern 0, 1 or 2 as its data. The
    // submenu's other rows have other command names and are passed over.
    QList<int> patterns;
    for (QAction* action : reorganise->menu()->actions())
        if (action->objectName() == u"sortIntoDateFolders:") patterns.append(action->data().toInt());
    EXPECT_EQ(patterns, (QList<int>{0, 1, 2}));
    {
        // The date items are looked up in the translation like the others.
        struct Translator final : QTranslator {
            // A null string means "no translation here", and Qt then falls back to the source
            // text. So only the date rows change.
            QString translate(const char*, const char* source, const char*, int) const override {
                const QByteArray english(source);
                return english.startsWith("Sort into Year")
                           ? QStringLiteral("Trier: ") + QString::fromUtf8(english)
                           : QString();
            }
            // No translation file is loaded, so the base class would report this translator as
            // empty; it has to say itself that it holds texts.
            bool isEmpty() const override { return false; }
        } translator;
        // Installed only while the submenu is built: the texts are looked up as the rows are made,
        // and the rows keep them after the translator is removed.
        QCoreApplication::installTranslator(&translator);
        QAction* translated = ContextMenu::reorganiseMenu(&parent);
        QCoreApplication::removeTranslator(&translator);
        // Skips the first six entries, which are four commands and two separators, to reach the
        // date rows.
        EXPECT_EQ(titles(translated->menu()).mid(6),
                  (QStringList{"Trier: Sort into Year Folders", "Trier: Sort into Year \u203A Month Folders",
                               "Trier: Sort into Year \u203A Month \u203A Day Folders"}));
    }

    // The new order reaches the contents later, hence the wait. The submenu must be built after
    // it, since the tick is read from the menu as built.
    f.pane->session().setOrder({SortKey::size, false, true});
    ASSERT_TRUE(waitFor([&] { return f.pane->session().contents().order().key == SortKey::size; }));
    QAction* sort = ContextMenu::sortMenu(f.pane.get(), &parent);
    EXPECT_EQ(titles(sort->menu()),
              (QStringList{"Name", "Date Modified", "Date Created", "Date Added", "Size", "Kind"}));
    // Collects each ticked row, so a second tick left on "Name" would fail the comparison as well.
    QStringList checked;
    for (QAction* action : sort->menu()->actions())
        if (action->isChecked()) checked.append(action->text());
    EXPECT_EQ(checked, QStringList{"Size"});
}

TEST(ContextMenu, SortChoiceTurnsOrChangesTheOrder) {
    struct Case {
        FileSortOrder current;
        SortKey chosen;
        FileSortOrder expected;
    };
    // Choosing the current key turns the direction: name ascending becomes name descending and
    // back. A new key starts in its own direction, here ascending for kind and descending for size
    // and the three dates, whatever the direction was before. foldersFirst is carried over, as the
    // fourth case shows with false.
    const QList<Case> cases = {
        {{SortKey::name, true, true}, SortKey::name, {SortKey::name, false, true}},
        {{SortKey::name, false, true}, SortKey::name, {SortKey::name, true, true}},
        {{SortKey::name, true, true}, SortKey::size, {SortKey::size, false, true}},
        {{SortKey::name, true, false}, SortKey::modified, {SortKey::modified, false, false}},
        {{SortKey::size, false, true}, SortKey::kind, {SortKey::kind, true, true}},
        {{SortKey::size, false, true}, SortKey::added, {SortKey::added, false, true}},
        {{SortKey::kind, true, true}, SortKey::created, {SortKey::created, false, true}},
    };
    for (const Case& c : cases) {
        const FileSortOrder got = SortAction::next(c.current, c.chosen);
        EXPECT_EQ(got.key, c.expected.key) << toString(c.chosen).toStdString();
        EXPECT_EQ(got.ascending, c.expected.ascending) << toString(c.chosen).toStdString();
        EXPECT_EQ(got.foldersFirst, c.expected.foldersFirst) << toString(c.chosen).toStdString();
    }

    // Choosing "Size" in a real pane sorts it and remembers the order for the folder.
    Fixture f({"a.txt"});
    QMenu parent;
    QAction* sort = ContextMenu::sortMenu(f.pane.get(), &parent);
    find(sort->menu(), "Size")->trigger();
    // Triggering the row starts a new sort, which reaches the contents later; checking the order
    // at once could still see the old one.
    ASSERT_TRUE(waitFor([&] { return f.pane->session().contents().order().key == SortKey::size; }));
    EXPECT_FALSE(f.pane->session().contents().order().ascending);
    // Read from the saved settings, not from the session, to show that the choice was stored for
    // this folder.
    const std::optional<FileSortOrder> remembered = ViewSettings::order(f.pane->folder());
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->key, SortKey::size);
    EXPECT_FALSE(remembered->ascending);
}

// A responder standing in for the pane: takes some commands and records them.
struct Recorder : CommandResponder {
    // The commands this responder accepts. The router asks respondsTo(), so a row whose command is
    // not in the list is expected to be disabled.
    QStringList takes;
    QList<QPair<QString, QVariant>> performed;
    bool respondsTo(const QString& command) const override { return takes.contains(command); }
    void perform(const QString& command) override {
        // perform() gets only the command's name; its argument is fetched from the router here,
        // during the call, and kept with the name for the checks.
        performed.append({command, CommandRouter::shared().argument()});
    }
};

TEST(ContextMenu, ItemsGoThroughTheRouterAndUnknownOnesStayDisabled) {
    setHidden({});
    Fixture f({"a.txt", "b.txt"}, {"A"});
    Recorder recorder;
    recorder.takes = {"moveToTrash:", "copyPath:", "getLink:", "newFolder:"};
    // The function refers to the local recorder, so it must be replaced before the recorder goes
    // out of scope, which the reset below does.
    CommandRouter::shared().setWindowChain([&] { return QList<CommandResponder*>{&recorder}; });
    {
        const auto menu = f.menu(f.items({"a.txt", "A", "b.txt"}));
        QAction* trash = find(menu.get(), "Move to Trash");
        ASSERT_TRUE(trash);
        EXPECT_TRUE(trash->isEnabled());
        // Its command is not among those the recorder takes, so no responder in the chain accepts
        // it.
        EXPECT_FALSE(find(menu.get(), "Duplicate")->isEnabled());
        trash->trigger();
        QAction* link = find(find(menu.get(), "Share")->menu(), "Get Link…");
        ASSERT_TRUE(link);
        link->trigger();
        QMenu* copyPath = find(menu.get(), "Copy Path")->menu();
        find(copyPath, "Path for Shell")->trigger();
    }
    {
        const auto menu = f.menu({});
        find(menu.get(), "New Folder")->trigger();
    }
    CommandRouter::shared().setWindowChain({});
    // An ASSERT, because the lines below index into the list. The four are trash, link, path and
    // new folder, in the order triggered.
    ASSERT_EQ(recorder.performed.size(), 4);
    EXPECT_EQ(recorder.performed[0].first, "moveToTrash:");
    EXPECT_EQ(recorder.performed[1].first, "getLink:");
    // Only the files' URLs, in selection order.
    EXPECT_EQ(recorder.performed[1].second.value<QList<QUrl>>(),
              (QList<QUrl>{f.item("a.txt").url(), f.item("b.txt").url()}));
    EXPECT_EQ(recorder.performed[2].first, "copyPath:");
    // The row's number travels as the command's argument: "Path for Shell" has to arrive as the
    // value of shellEscaped.
    EXPECT_EQ(recorder.performed[2].second.toInt(), int(CopyPath::Style::shellEscaped));
    EXPECT_EQ(recorder.performed[3].first, "newFolder:");
}

TEST(ContextMenu, CopyPathStyles) {
    // Passed to CopyPath::text() as an argument, so the "~" cases don't depend on the home folder
    // of whoever runs the test.
    const QByteArray home = "/home/me";
    struct Case {
        QByteArray path;
        CopyPath::Style style;
        QString expected;
    };
    // The "~" replaces whole path components only: /home/me becomes "~", but /home/meg/x stays as
    // it is. In the shell form single quotes keep spaces, double quotes and "$" literal; a single
    // quote closes the string, adds an escaped quote and opens it again. Bytes that aren't UTF-8
    // need the $'…' form, where e9 is written \xe9 and a quote \'.
    const QList<Case> cases = {
        {"/home/me/a b.txt", CopyPath::Style::posix, "/home/me/a b.txt"},
        {"/home/me/a b.txt", CopyPath::Style::tilde, "~/a b.txt"},
        {"/home/me", CopyPath::Style::tilde, "~"},
        {"/home/meg/x", CopyPath::Style::tilde, "/home/meg/x"},
        {"/tmp/x", CopyPath::Style::tilde, "/tmp/x"},
        {"/home/me/a b.txt", CopyPath::Style::fileURL, "file:///home/me/a%20b.txt"},
        {"/tmp/it's here", CopyPath::Style::shellEscaped, "'/tmp/it'\\''s here'"},
        {"/tmp/say \"hi\" $HOME", CopyPath::Style::shellEscaped, "'/tmp/say \"hi\" $HOME'"},
        {"/tmp/a b/c.txt", CopyPath::Style::nameOnly, "c.txt"},
        // A name that is not UTF-8: shown with U+FFFD, kept exact in the URL and the shell form.
        {"/tmp/caf\xe9", CopyPath::Style::posix, "/tmp/caf\uFFFD"},
        {"/tmp/caf\xe9", CopyPath::Style::nameOnly, "caf\uFFFD"},
        {"/tmp/caf\xe9", CopyPath::Style::fileURL, "file:///tmp/caf%E9"},
        {"/tmp/caf\xe9 it's", CopyPath::Style::shellEscaped, "$'/tmp/caf\\xe9 it\\'s'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CopyPath::text(FileUrl::fromPath(c.path), c.style, home), c.expected)
            << c.path.constData() << " style " << int(c.style);
    // Several URLs give one line each, quoted separately, with no line break after the last.
    EXPECT_EQ(CopyPath::text({FileUrl::fromPath("/a"), FileUrl::fromPath("/b c")},
                             CopyPath::Style::shellEscaped, home),
              "'/a'\n'/b c'");
}

TEST(ContextMenu, ArchiveCommandsWaitForAnArchiver) {
    const Unwired unwired;
    setHidden({});
    Fixture f({"a.txt"});
    // Makes sure that there really is no archiver, as the disabled row below would otherwise have
    // no reason. The row is expected to stay in the menu, greyed out, rather than to be missing.
    ASSERT_FALSE(ArchiveAction::isAvailable(true));
    const auto menu = f.menu(f.items({"a.txt"}));
    QAction* compress = find(menu.get(), "Compress \u201Ca.txt\u201D");
    ASSERT_TRUE(compress);
    EXPECT_FALSE(compress->isEnabled());
}

} // namespace

namespace {

TEST(ContextMenu, ShowPackageContentsEntersThePackage) {
    setHidden({});
    Fixture f({}, {"Thing.app"});
    const auto menu = f.menu(f.items({"Thing.app"}));
    QAction* show = find(menu.get(), "Show Package Contents");
    ASSERT_TRUE(show);
    // Acts on the pane the menu was built over: the command takes that pane into the package
    // instead of opening a new one.
    show->trigger();
    const QUrl inside = FileUrl::fromPath(f.dir.path("f/Thing.app"));
    // The pane's folder URL may end in a slash while "inside" has none, so the slash is stripped
    // before comparing. Waiting for the listing too means that the pane has really arrived.
    ASSERT_TRUE(waitFor(
        [&] { return f.pane->folder().adjusted(QUrl::StripTrailingSlash) == inside && f.pane->isListed(); }));
    EXPECT_EQ(f.pane->session().back().size(), 1); // the usual back history
}

} // namespace

namespace {

TEST(ContextMenu, ShareOffersTheClipboardAndMailForFiles) {
    Fixture f({"a.txt", "b c.txt"}, {"A"});
    QMenu parent;
    // Makes the expected list fit the machine: "Email…" is expected just where xdg-email can be
    // run.
    const bool mailer = ::access("/usr/bin/xdg-email", X_OK) == 0;
    struct Case {
        QList<QByteArray> names;
        QStringList expected;
    };
    // An empty selection still gives a "Share" row with a submenu, only with nothing in it;
    // titles() reads that submenu, so it has to exist.
    const QList<Case> cases = {
        {{"a.txt", "b c.txt"},
         mailer ? QStringList{"Copy to Clipboard", "Email…"} : QStringList{"Copy to Clipboard"}},
        {{"a.txt", "A"}, {"Copy to Clipboard"}}, // a folder can't be attached
        {{}, {}},
    };
    for (const Case& c : cases) {
        QAction* share = ContextMenu::shareMenu(f.items(c.names), &parent);
        EXPECT_EQ(share->text(), "Share");
        EXPECT_EQ(titles(share->menu()), c.expected) << c.names.join(',').constData();
    }
    QAction* share = ContextMenu::shareMenu(f.items({"a.txt", "b c.txt"}), &parent);
    find(share->menu(), "Copy to Clipboard")->trigger();
    // The clipboard keeps the order of the selection, and the name with a space comes back as the
    // same URL.
    EXPECT_EQ(FileClipboard::read(), (QList<QUrl>{f.item("a.txt").url(), f.item("b c.txt").url()}));
    // The files are offered as a copy, so that pasting them won't be taken for a move.
    EXPECT_FALSE(FileClipboard::wasCut());
}

} // namespace

namespace {

// The application's wiring gives a single folder's menu the colour and
// symbol chooser, and its Reset while the folder has a style.
TEST(ContextMenu, WiredMenuOffersAFolderColourAndSymbolAndItsReset) {
    setHidden({});
    const test::ShellWiring wiring;
    // The styles are process-wide. Cleared first, so that no style from another test brings up the
    // Reset row too early.
    FolderStyles::resetForTesting();
    Fixture f({}, {"Photos"});
    const QUrl folder = f.item("Photos").url();
    auto menu = f.menu(f.items({"Photos"}));
    // Belongs to the current menu and is gone once "menu" is assigned anew below; the submenu is
    // therefore looked up again there.
    QMenu* customize = find(menu.get(), "Customize")->menu();
    QAction* choose = find(customize, "Colour and Symbol…");
    ASSERT_TRUE(choose);
    EXPECT_FALSE(find(customize, "Reset Colour and Symbol"));

    // Choosing it shows the chooser; a click on a colour styles the folder.
    choose->trigger();
    // Triggering the row returns no window, so the chooser is found by going through the top-level
    // widgets for a button of this object name.
    QAbstractButton* colour = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (!colour) colour = top->findChild<QAbstractButton*>(QStringLiteral("Colour-code"));
    ASSERT_TRUE(colour);
    colour->click();
    // An ASSERT, since the next line reads the style through the optional, which must not be
    // empty.
    ASSERT_TRUE(FolderStyles::style(folder).has_value());
    EXPECT_EQ(FolderStyles::style(folder)->color, QStringLiteral("code"));
    // (The chooser rebuilds its buttons after a choice.)
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->findChild<QWidget*>(QStringLiteral("FolderStylePicker"))) top->close();

    // Rows are decided when a menu is built, so the first menu can't gain the Reset row; a new one
    // has to be made now that the folder has a style.
    menu = f.menu(f.items({"Photos"}));
    QAction* reset = find(find(menu.get(), "Customize")->menu(), "Reset Colour and Symbol");
    ASSERT_TRUE(reset);
    reset->trigger();
    EXPECT_FALSE(FolderStyles::style(folder).has_value());
    FolderStyles::resetForTesting();
}

} // namespace
