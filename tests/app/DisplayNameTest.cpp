// Names as drawn: direction, joining and control characters become visible
// marks, every name runs in an isolate of its own, and the list, the
// inspector and an alert draw a disguised name that way.
#include "AlertAnswers.h"
#include "App/CommandPalette.h"
#include "App/LiveMenus.h"
#include "App/MenuWalk.h"
#include "Browser/GalleryView/GalleryViewController.h"
#include "Browser/IconView/IconViewController.h"
#include "Browser/ListView/ListColumns.h"
#include "Browser/ListView/ListOutlineModel.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/MosaicView/MosaicViewController.h"
#include "Browser/PaneMarks/Bookmarks.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneCommands.h"
#include "Browser/PaneFileCommands/PaneFileCommands.h"
#include "Browser/PaneMarks/RecentFolders.h"
#include "Browser/ViewSupport/IconItem.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderView.h"
#include "Design/Modal.h"
#include "FileOps/Journal/UndoStore.h"
#include "FileOps/Trash/TrashCan.h"
#include "Inspector/InspectorView.h"
#include "Library/LibraryCard.h"
#include "Library/LibraryCenter.h"
#include "Library/LibrarySourceRows.h"
#include "Operations/OperationCenter.h"
#include "PaneStandIns.h"
#include "Places/ActivityTimeline.h"
#include "Places/RecentPlaces.h"
#include "Sidebar/SidebarController.h"
#include "Sidebar/SidebarOutline.h"
#include "Sidebar/SidebarServices.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Windows/FileStackUI.h"
#include "Windows/ProblemsWindow.h"
#include "Windows/Shelf.h"
#include "Windows/StackButton.h"
#include "common/TestSupport.h"

#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"
#include <QScopeGuard>
#include <QWindow>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QUuid>
#include <cstdio>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

const QString fsi = QStringLiteral("\u2068");
const QString pdi = QStringLiteral("\u2069");

TEST(DisplayNameTest, InvisibleAndDirectionCharactersBecomeMarks) {
    const struct {
        QString name;
        QString visible;
    } cases[] = {
        {QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("invoice\u202Efdp.exe"), QStringLiteral("invoice\u27E8RLO\u27E9fdp.exe")},
        {QStringLiteral("a\u202A\u202B\u202C\u202Db"), QStringLiteral("a⟨LRE⟩⟨RLE⟩⟨PDF⟩⟨LRO⟩b")},
        {QStringLiteral("\u2066\u2067\u2068\u2069"), QStringLiteral("⟨LRI⟩⟨RLI⟩⟨FSI⟩⟨PDI⟩")},
        {QStringLiteral("x\u200E\u200F\u061Cy"), QStringLiteral("x⟨LRM⟩⟨RLM⟩⟨ALM⟩y")},
        {QStringLiteral("zero\u200B\u200C\u200Dwidth\uFEFF"),
         QStringLiteral("zero⟨ZWSP⟩⟨ZWNJ⟩⟨ZWJ⟩width⟨BOM⟩")},
        {QStringLiteral("two\nlines\r\tand\x01\x7f"), QStringLiteral("two␊lines␍␉and␁␡")},
        {QStringLiteral("next\u0085line\u2028para\u2029"),
         QStringLiteral("next⟨U+0085⟩line⟨LSEP⟩para⟨PSEP⟩")},
        {QStringLiteral("soft\u00ADhyphen\u2060joined"), QStringLiteral("soft⟨SHY⟩hyphen⟨WJ⟩joined")},
        // A tag character, outside the first plane.
        {QStringLiteral("tag") + QString::fromUcs4(U"\U000E0041"), QStringLiteral("tag⟨U+E0041⟩")},
        // Letters of every script stay, and so do emoji.
        {QStringLiteral("שלום مرحبا 😀.txt"), QStringLiteral("שלום مرحبا 😀.txt")},
        // Bytes that are no UTF-8.
        {FileName::decode(QByteArray("caf\xe9")), QStringLiteral("caf\uFFFD")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(DisplayName::visible(c.name), c.visible);
        EXPECT_EQ(DisplayName::shown(c.name), fsi + c.visible + pdi);
    }
}

TEST(DisplayNameTest, QuotedNamesInASentenceAreShownAndItsLineBreaksStay) {
    const struct {
        QString text;
        QString drawn;
    } cases[] = {
        {QStringLiteral("Plain text\n\nsecond paragraph"), QStringLiteral("Plain text\n\nsecond paragraph")},
        {QStringLiteral("Delete \u201Cinvoice\u202Efdp.exe\u201D now?"),
         QStringLiteral("Delete \u201C") + fsi + QStringLiteral("invoice⟨RLO⟩fdp.exe") + pdi +
             QStringLiteral("\u201D now?")},
        {QStringLiteral("\u201Ca\nb\u201D and \u201Cc\u201D\nnext"),
         QStringLiteral("\u201C") + fsi + QStringLiteral("a␊b") + pdi + QStringLiteral("\u201D and \u201C") +
             fsi + QStringLiteral("c") + pdi + QStringLiteral("\u201D\nnext")},
        // A name that closes its own quote still can't turn what follows around.
        {QStringLiteral("\u201Cx\u201D\u202Eevil\u201D"), QStringLiteral("\u201C") + fsi +
                                                              QStringLiteral("x") + pdi +
                                                              QStringLiteral("\u201D⟨RLO⟩evil\u201D")},
        {QStringLiteral("Unclosed \u201Cquote\u202E"), QStringLiteral("Unclosed \u201Cquote⟨RLO⟩")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(DisplayName::quoted(c.text), c.drawn);
    }
}

// A tip that would be read as markup is given as plain text; any other tip
// is left as it is.
TEST(DisplayNameTest, ATipThatLooksLikeMarkupIsPlainText) {
    for (const QString& text :
         {QStringLiteral("<b>bold</b>"), QStringLiteral("<img src=x>"), QStringLiteral("a <i>b"),
          QStringLiteral("a < b & c"), QStringLiteral("plain")}) {
        SCOPED_TRACE(text.toStdString());
        const QString tip = DisplayName::tip(text);
        if (Qt::mightBeRichText(tip)) {
            QTextDocument document;
            document.setHtml(tip);
            EXPECT_EQ(document.toPlainText(), text);
        } else {
            EXPECT_EQ(tip, text);
        }
    }
}

// A tool tip as it is drawn: rich text as its plain text, anything else as it is.
QString drawnTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// The tips of a file card, a recent place and a disk chip draw a name that
// looks like markup, or hides it on a second line, as written.
TEST(DisplayNameTest, ToolTipsOfFilesPlacesAndDisksDrawANameAsWritten) {
    const struct {
        QString name;
        QString drawn;
    } cases[] = {
        {QStringLiteral("<b>bold</b>"), QStringLiteral("<b>bold</b>")},
        {QStringLiteral("<img src=x>"), QStringLiteral("<img src=x>")},
        {QStringLiteral("a &lt; b"), QStringLiteral("a &lt; b")},
        {QStringLiteral("two\n<i>lines"), QStringLiteral("two\u240A<i>lines")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = QStringLiteral("/data/") + c.name;
        const QString drawnPath = QStringLiteral("/data/") + c.drawn;

        const LibraryCard card(LibraryFile(path, 1000, Date::fromUnix(1'700'000'000.0), std::nullopt, false,
                                           false, std::nullopt, false),
                               {}, {});
        EXPECT_EQ(drawnTip(card.toolTip()), LibraryCenter::shown(drawnPath));

        const PlaceRow place(PlaceEvent::make(Date::now(), path, PlaceEvent::Kind::opened), true, false);
        EXPECT_EQ(drawnTip(place.toolTip()), drawnPath);

        DriveCatalog::Drive drive;
        drive.name = c.name;
        const LibraryDiskChip disk(drive, 3);
        EXPECT_EQ(
            drawnTip(disk.toolTip()),
            QStringLiteral("Matches in the catalogue of \u201C%1\u201D, plugged in or not").arg(c.drawn));
    }
}

// The list's name and where columns show a name's control and direction
// characters as marks, and its tip is never markup.
TEST(DisplayNameTest, TheListsColumnsAndTipDrawAHostileNameAsItIs) {
    TempDir dir;
    const QByteArray folder = "<b>\x1b]0;pwned\x07";
    const QByteArray name = "a\nb\xff <i>x";
    dir.writeFile(folder + '/' + name, "x");
    FileItem item = *FileItem::make(dir.url(folder + '/' + name));
    EXPECT_EQ(ListColumns::text(item, ListColumns::Column::name), QStringLiteral("a\u240Ab\uFFFD <i>x"));
    EXPECT_TRUE(ListColumns::abbreviatedFolder(dir.url(folder, true))
                    .endsWith(QStringLiteral("/<b>\u241B]0;pwned\u2407")));
    ListOutlineModel model;
    model.setGroups(ListOutlineModel::Groups{{QStringLiteral("Group"), {item}}});
    const QModelIndex group = model.index(0, ListOutlineModel::name);
    ASSERT_EQ(model.rowCount(group), 1);
    const QString tip = model.index(0, ListOutlineModel::name, group).data(Qt::ToolTipRole).toString();
    QTextDocument document;
    document.setHtml(tip);
    EXPECT_EQ(document.toPlainText(), fsi + QStringLiteral("a\u240Ab\uFFFD <i>x") + pdi);
}

TEST(DisplayNameTest, TheIconsTheInspectorAndAnAlertDrawADisguisedNameAsItIs) {
    TempDir dir;
    // Drawn as it comes, this name reads "invoice.exe.pdf" on one line and "x" on the next.
    const QByteArray name = "invoice\xE2\x80\xAE"
                            "fdp.exe\nx";
    const QString seen = fsi + QStringLiteral("invoice⟨RLO⟩fdp.exe␊x") + pdi;
    dir.writeFile("f/" + name, "MZ");
    test::standInViewMaker([](ViewMode mode) -> std::unique_ptr<FileView> {
        if (mode == ViewMode::icons) return std::make_unique<IconViewController>();
        return std::make_unique<ListViewController>();
    });
    ASSERT_TRUE(Preferences::shared().showExtensions());
    {
        FolderViewController pane(dir.url("f", true));
        pane.resize(720, 420);
        pane.show();
        ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
        pane.setViewMode(ViewMode::icons, false);
        auto* icons = dynamic_cast<IconViewController*>(pane.fileView());
        ASSERT_TRUE(icons);
        ASSERT_TRUE(waitFor([&] { return icons->cell({0, 0}) != nullptr; }));
        EXPECT_EQ(icons->cell({0, 0})->label, seen);
        EXPECT_EQ(icons->cell({0, 0})->toolTip, seen);

        InspectorView inspector;
        inspector.resize(300, 800);
        inspector.show();
        inspector.show({pane.visibleItems().at(0)}, pane.session().url());
        QLabel* shownName = nullptr;
        for (QWidget* row : inspector.rows())
            if (row->objectName() == u"inspectorName") shownName = qobject_cast<QLabel*>(row);
        ASSERT_TRUE(shownName);
        EXPECT_EQ(shownName->text(), seen);

        QString message;
        test::answerAlerts([&](PaneAlert& alert) {
            if (auto* label = alert.panel()->findChild<QLabel*>(QStringLiteral("PaneAlertMessage")))
                message = label->text();
            return PaneAlert::firstButton + 1; // Cancel
        });
        pane.select({dir.url("f/" + name)}, false);
        PaneCommands::of(pane).files().deleteImmediately();
        test::answerAlerts({});
        EXPECT_EQ(message, QStringLiteral("Are you sure you want to delete \u201C") + seen +
                               QStringLiteral("\u201D immediately?"));
        EXPECT_TRUE(exists(dir.path("f/" + name)));
    }
    Preferences::shared().setViewMode(ViewMode::list);
    test::standInViewMaker(nullptr);
}

// Names that, drawn as they come, pass for another name or break the line:
// a direction override turns "gpj.\u202Eevil" into "gpj.live", a line break
// leaves only the first line, a tab and an escape sequence draw nothing or
// reach the terminal a name is pasted into.
const struct HostileName {
    QByteArray bytes;
    QString seen;
} hostileNames[] = {
    {"gpj.\xE2\x80\xAE"
     "evil",
     QStringLiteral("gpj.\u27E8RLO\u27E9evil")},
    {"$(touch PWNED)\nx", QStringLiteral("$(touch PWNED)\u240Ax")},
    {"tab\there", QStringLiteral("tab\u2409here")},
    {"\x1b]0;pwned\x07", QStringLiteral("\u241B]0;pwned\u2407")},
};

// The pane's big title (the header's, and the title line under it) names a
// hostile folder with its marks.
TEST(DisplayNameTest, APanesTitleShowsAHostileFolderNameAsMarks) {
    TempDir dir;
    for (const HostileName& name : hostileNames) {
        SCOPED_TRACE(name.seen.toStdString());
        dir.makeFolder(name.bytes);
        dir.writeFile(name.bytes + "/inside.txt");
        FolderViewController pane(dir.url(name.bytes, true));
        pane.resize(900, 500);
        pane.show();
        ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
        ASSERT_TRUE(pane.header());
        auto* title = pane.header()->findChild<ElidedLabel*>(QStringLiteral("title"));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text(), name.seen);
        auto* line = pane.findChild<QLabel*>(QStringLiteral("PaneTitle"));
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text(), name.seen);
    }
}

// A title given through windowTitle shows as written, as the toolkit draws
// it and as the Window menu names it.
TEST(DisplayNameTest, AWindowTitleShowsItsTextAsWritten) {
    for (const QString& text : {QStringLiteral("draft [*] notes"), QStringLiteral("[*]"),
                               QStringLiteral("[*][*]x[*]"), QStringLiteral("plain"), QStringLiteral("[*")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(DisplayName::titleShown(DisplayName::windowTitle(text)), text);
        QWidget window;
        window.setWindowTitle(DisplayName::windowTitle(text));
        window.show();
        ASSERT_TRUE(window.windowHandle());
        EXPECT_EQ(window.windowHandle()->title(), text);
    }
    EXPECT_EQ(DisplayName::titleShown(QStringLiteral("Notes[*]")), QStringLiteral("Notes"));
}

// The window's title, which the window manager draws as it is given, names
// the folder with its marks, and keeps a "[*]" (the toolkit's place for a
// mark of unsaved changes, which it would take out).
TEST(DisplayNameTest, AWindowsTitleShowsAHostileFolderNameAsMarks) {
    TempDir dir;
    const auto closeWindows = qScopeGuard([] { closeWindowsAndForget(); });
    QList<HostileName> names(std::begin(hostileNames), std::end(hostileNames));
    names.append({"draft [*] notes", QStringLiteral("draft [*] notes")});
    for (const HostileName& name : names) {
        SCOPED_TRACE(name.seen.toStdString());
        dir.makeFolder(name.bytes);
        BrowserWindowController* window = BrowserWindowController::open(dir.url(name.bytes, true));
        window->window()->show();
        ASSERT_TRUE(waitFor([&] { return window->folder()->isListed(); }));
        ASSERT_TRUE(window->window()->windowHandle());
        const QString drawn = window->window()->windowHandle()->title();
        EXPECT_TRUE(drawn.contains(name.seen)) << drawn.toStdString();
        window->window()->close();
    }
}

// The Problems list, the shelf, the File Stack and the Activity page name a
// file with a hostile name with its marks, and the Activity page the folder
// it is in; the File Stack's button that takes it off reads it out so too.
TEST(DisplayNameTest, ListsOfItemsShowAHostileNameAsMarks) {
    TempDir dir;
    TrashCan trash = TrashCan::folder(dir.url("trash", true));
    OperationCenter::Hooks hooks;
    hooks.ask = [](const OperationCenter::Question&) { return 0; };
    hooks.addProblems = [](const QList<OperationRecord::Failure>&, const QString&,
                           const OperationCenter::RetryMaker&) {};
    hooks.trash = &trash;
    const QUrl undoFile = dir.url("UndoHistory.json");
    hooks.makeUndoStore = [undoFile] { return std::make_unique<UndoStore>(true, undoFile); };
    hooks.endToEnd = true;
    OperationCenter center(hooks);
    UserDefaults defaults{QStringLiteral("test.names.") + QUuid::createUuid().toString(QUuid::WithoutBraces)};
    // The Activity page lists what changed lately in the home folder.
    const QByteArray folder = SupportPaths::home() + "/HostileNames";
    removeTree(folder);
    ASSERT_TRUE(SupportPaths::makeFolders(folder));

    for (const HostileName& name : hostileNames) {
        SCOPED_TRACE(name.seen.toStdString());
        // In a folder of the same name.
        ASSERT_TRUE(SupportPaths::makeFolders(folder + '/' + name.bytes));
        const QByteArray path = folder + '/' + name.bytes + '/' + name.bytes;
        FILE* file = std::fopen(path.constData(), "w");
        ASSERT_TRUE(file);
        std::fclose(file);
        const QUrl url = FileUrl::fromPath(path);

        Problems problems;
        ProblemsWindow window(problems);
        problems.add({OperationRecord::Failure(url, QStringLiteral("Device or resource busy"))},
                     QStringLiteral("copy"));
        auto* problem = window.findChild<ElidedLabel*>(QStringLiteral("problemItemName"));
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->text(), name.seen);

        ShelfController shelf(center, defaults);
        shelf.add({url});
        std::unique_ptr<ShelfController::ShelfView> view(shelf.makeView());
        ASSERT_EQ(view->table->count(), 1);
        EXPECT_EQ(view->table->item(0)->text(), name.seen);
        shelf.clear();

        FileStackCenter stack(center, defaults);
        stack.add({url});
        StackList list(stack, [] { return nullptr; }, {});
        list.show();
        QCoreApplication::processEvents();
        QStringList rowTexts;
        for (QLabel* label : list.findChild<QWidget*>(QStringLiteral("stackRow"))->findChildren<QLabel*>())
            rowTexts.append(label->text());
        EXPECT_TRUE(rowTexts.contains(name.seen)) << rowTexts.join(u'|').toStdString();
        auto* remove = list.findChild<QToolButton*>(QStringLiteral("stackRowRemove"));
        ASSERT_TRUE(remove);
        EXPECT_EQ(remove->accessibleName(), QStringLiteral("Remove ") + name.seen);
        stack.remove(url);

        ActivityTimelineView activity;
        QSignalSpy filled(&activity, &ActivityTimelineView::filled);
        activity.reload();
        ASSERT_TRUE(filled.wait(20000));
        QStringList listed;
        for (int i = 0; i < activity.table()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = activity.table()->topLevelItem(i);
            listed.append(row->text(0) + u'|' + row->text(1));
        }
        const QString row = name.seen + QStringLiteral("|~/HostileNames/") + name.seen;
        EXPECT_TRUE(listed.contains(row)) << listed.join(u'\n').toStdString();
    }
    removeTree(folder);
}

// The tip the pointer resting on a cell of the view brings up, as the window
// system asks for it; "none" when it brings up none.
QString tipOver(IconCollectionView* view, const IndexPath& path) {
    QWidget* viewport = view->viewport();
    const QPoint at = view->viewportPoint(view->itemRect(path).center());
    // A tip still up from before is replaced by this mark first.
    QToolTip::showText(viewport->mapToGlobal(at), QStringLiteral("none"), viewport);
    QHelpEvent event(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    return QToolTip::text();
}

// A tile of the gallery's filmstrip and of the mosaic tells a hostile name
// with its marks when the pointer rests on it.
TEST(DisplayNameTest, TheTipsOfGalleryAndMosaicTilesShowAHostileNameAsMarks) {
    const test::ViewModeKept modeKept;
    test::standInViewMaker([](ViewMode mode) -> std::unique_ptr<FileView> {
        if (mode == ViewMode::gallery) return std::make_unique<GalleryViewController>();
        if (mode == ViewMode::mosaic) return std::make_unique<MosaicViewController>();
        return std::make_unique<ListViewController>();
    });
    TempDir dir;
    int n = 0;
    for (const HostileName& name : hostileNames) {
        SCOPED_TRACE(name.seen.toStdString());
        const QByteArray folder = "f" + QByteArray::number(n++);
        dir.writeFile(folder + '/' + name.bytes, "x");
        FolderViewController pane(dir.url(folder, true));
        pane.resize(900, 600);
        pane.show();
        ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
        for (const ViewMode mode : {ViewMode::gallery, ViewMode::mosaic}) {
            pane.setViewMode(mode, false);
            IconCollectionView* view =
                mode == ViewMode::gallery
                    ? static_cast<GalleryViewController*>(pane.fileView())->filmstrip()
                    : static_cast<MosaicViewController*>(pane.fileView())->collectionView();
            ASSERT_TRUE(view);
            ASSERT_TRUE(waitFor([&] { return view->numberOfSections() > 0 && view->numberOfItems(0) == 1; }));
            settle();
            EXPECT_EQ(tipOver(view, {0, 0}), name.seen) << (mode == ViewMode::gallery ? "gallery" : "mosaic");
        }
    }
    QToolTip::hideText();
    test::standInViewMaker(nullptr);
}

// A workspace with a hostile name shows its marks in its sidebar row and in
// the row's menu.
TEST(DisplayNameTest, ASidebarRowAndItsMenuShowAHostileNameAsMarks) {
    struct Workspaces final : SidebarWorkspaces {
        QString name;
        QStringList names() override { return {name}; }
        QString summary(int) override { return {}; }
        void open(int) override {}
        void update(int) override {}
        void rename(int) override {}
        void remove(int) override {}
        void saveCurrent() override {}
    } workspaces;
    SidebarServices services;
    services.workspaces = &workspaces;
    for (const HostileName& name : hostileNames) {
        SCOPED_TRACE(name.seen.toStdString());
        workspaces.name = FileName::decode(name.bytes);
        SidebarController sidebar(nullptr, services);
        ASSERT_TRUE(waitFor([&] { return !sidebar.placesForTesting().isEmpty(); }));
        QModelIndex row;
        const QList<SidebarSection>& sections = sidebar.sections();
        for (int s = 0; s < sections.size(); ++s)
            for (int r = 0; r < sections.at(s).items.size(); ++r)
                if (sections.at(s).items.at(r).url == SidebarSections::workspaceURL(0))
                    row = sidebar.outline()->indexOf(s, r);
        ASSERT_TRUE(row.isValid());
        EXPECT_EQ(row.data(Qt::DisplayRole).toString(), name.seen);
        std::unique_ptr<QMenu> menu(sidebar.menuFor(sidebar.outline()->placeAt(row)));
        QStringList titles;
        for (const QAction* action : menu->actions())
            titles.append(MenuWalk::title(action));
        for (const char* item : {"Open \u201C%1\u201D", "Delete \u201C%1\u201D"})
            EXPECT_TRUE(titles.contains(QString::fromUtf8(item).arg(name.seen)))
                << titles.join(u'|').toStdString();
    }
}

// The Go menu's recent folders and bookmarks, and the palette's folder
// entries, name a hostile folder with its marks.
TEST(DisplayNameTest, TheGoMenuAndThePaletteShowAHostileFolderNameAsMarks) {
    RecentFolders& recent = RecentFolders::shared();
    const QList<QUrl> oldRecent = recent.urls;
    const QList<QUrl> oldBookmarks = Bookmarks::all();
    TempDir dir;
    for (const HostileName& name : hostileNames) {
        SCOPED_TRACE(name.seen.toStdString());
        dir.makeFolder(name.bytes);
        const QUrl folder = dir.url(name.bytes, true);
        recent.urls = {folder};
        Bookmarks::setAll({folder});
        QMenu menu;
        LiveMenus::fillRecentFolders(&menu);
        ASSERT_FALSE(menu.actions().isEmpty());
        EXPECT_EQ(MenuWalk::title(menu.actions().first()), name.seen);
        LiveMenus::fillBookmarks(&menu);
        ASSERT_FALSE(menu.actions().isEmpty());
        EXPECT_EQ(MenuWalk::title(menu.actions().first()), name.seen);

        CommandPalette& palette = CommandPalette::shared();
        palette.show(nullptr);
        QSignalSpy answered(&palette, &CommandPalette::entriesChanged);
        ASSERT_TRUE(answered.wait(5000));
        QStringList rows;
        for (int r = 0; r < palette.table()->rowCount(); ++r)
            rows.append(palette.table()->item(r, 0)->text());
        EXPECT_TRUE(rows.contains(name.seen)) << rows.join(u'|').toStdString();
        palette.hide();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    recent.urls = oldRecent;
    Bookmarks::setAll(oldBookmarks);
}

} // namespace
