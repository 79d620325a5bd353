#include "AlertAnswers.h"
#include "Browser/IconView/IconViewController.h"

#include "Browser/ListView/ListViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FolderArt.h"
#include "Browser/ViewSupport/IconItem.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "Design/Modal.h"
#include "PaneStandIns.h"
#include "Support/DisplayName.h"
#include "Support/SpringLoader.h"
#include "Support/Thumbnails.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <gtest/gtest.h>
#include <memory>

using namespace kestrove;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

// Panes make icon views for the icons mode and lists otherwise.
struct IconFactory {
    // Has to run before a pane is made, so that the pane finds this maker when it needs a view.
    IconFactory() {
        test::standInViewMaker([](ViewMode mode) -> std::unique_ptr<FileView> {
            if (mode == ViewMode::icons) return std::make_unique<IconViewController>();
            return std::make_unique<ListViewController>();
        });
    }
    ~IconFactory() {
        test::standInViewMaker(nullptr);
        test::standInMenus(nullptr);
        Preferences::shared().setViewMode(ViewMode::list);
        test::standInMonotonicClock(nullptr);
    }
};

// Null while the pane shows a list, so callers check it or ask only after toIcons() has succeeded.
IconViewController* iconsOf(FolderViewController& pane) {
    return dynamic_cast<IconViewController*>(pane.fileView());
}

bool listed(FolderViewController& pane) {
    return waitFor([&] { return pane.isListed(); });
}

// Keeps the order of the names; tests compare the result with selectedURLs(), where order counts.
QList<QUrl> urls(const TempDir& dir, const QList<QByteArray>& names) {
    QList<QUrl> list;
    for (const QByteArray& name : names)
        list.append(dir.url(name));
    return list;
}

// A pane shown on screen in the icons mode over `folder`.
struct ShownPane {
    explicit ShownPane(const QUrl& folder) : pane(folder) {
        // The fixed size makes scrolling predictable: 40 or 60 items do not fit in it, as the
        // tests that scroll rely on.
        pane.resize(720, 420);
        pane.show();
        // A widget can hold the keyboard focus only in the active window, which the focus check
        // after switching views needs.
        QApplication::setActiveWindow(&pane);
    }
    // Reports failure by its result, because a gtest ASSERT can only be used in a function
    // returning void. Callers must stop on false, since grid may then be null.
    bool toIcons() {
        if (!listed(pane)) return false;
        pane.setViewMode(ViewMode::icons, false);
        grid = iconsOf(pane) ? iconsOf(pane)->collection() : nullptr;
        if (!grid || !waitFor([&] { return grid->isVisible(); })) return false;
        // Lets events already queued run, so that tests read positions from a settled grid.
        QApplication::processEvents();
        return true;
    }
    FolderViewController pane;
    // Borrowed from the pane's icon view and null until toIcons() has found one.
    IconCollectionView* grid = nullptr;
};

// The point is in the grid's content coordinates, the ones menu() is given in these tests.
QPointF centre(IconCollectionView* grid, const IndexPath& path) {
    return grid->itemRect(path).center();
}

// A host that records what the view asks of its pane.
struct RecordingHost : QObject, FileViewHost {
    explicit RecordingHost(const QUrl& folder) : folderSession(folder) {}
    FolderSession& session() override { return folderSession; }
    PaneItemModel& itemModel() override { return model; }
    void selectionChanged() override { ++selectionReports; }
    void open(const QList<FileItem>& items, bool newTab) override { opened.append({items, newTab}); }
    // Answers true as if the renaming had worked, but the file on disk keeps its name.
    bool rename(const FileItem& item, const QString& name) override {
        renamed.append({item.name, name});
        return true;
    }
    // Likewise only noted: no file is copied or moved.
    bool drop(const QList<QUrl>& urls, const QUrl& into, Qt::DropAction operation) override {
        drops.append({urls, into, operation});
        return true;
    }
    QMenu* contextMenu(const QList<FileItem>&) override { return nullptr; }

    // Lists the folder into the view and waits for it.
    bool attach(IconViewController& view) {
        view.setHost(this, this);
        // The callback holds the view by reference, so the folder must not report a change once
        // the view is gone.
        folderSession.onChange = [this, &view](FolderSession::ChangeReason reason) {
            // The model takes the new rows before the view is told, because the view reads its
            // rows from itemModel(). In the other order it would lay out the old listing.
            model.apply(folderSession.contents().visible(), reason == FolderSession::ChangeReason::navigated);
            view.contentsChanged(reason);
        };
        // Started only after the callback is in place, or the end of the listing could pass
        // unnoticed.
        folderSession.reload(FolderSession::ChangeReason::navigated);
        return waitFor([&] { return !folderSession.isLoading() && view.numberOfSections() > 0; });
    }

    struct Drop {
        QList<QUrl> urls;
        QUrl into;
        Qt::DropAction operation;
    };
    FolderSession folderSession;
    PaneItemModel model;
    int selectionReports = 0;
    QList<std::pair<QList<FileItem>, bool>> opened;
    QList<std::pair<QString, QString>> renamed;
    QList<Drop> drops;
};

} // namespace

TEST(IconViewPane, SwitchingFromTheListKeepsTheSelectionInViewAndFocused) {
    IconFactory factory;
    TempDir dir;
    QList<QByteArray> names;
    // Two digits make the order of names the order of numbers, so file31 is row 31.
    for (int i = 0; i < 40; ++i)
        names.append("f/file" + QByteArray::number(i).rightJustified(2, '0'));
    for (const QByteArray& name : names)
        dir.writeFile(name);
    ShownPane shown(dir.url("f", true));
    ASSERT_TRUE(listed(shown.pane));
    const QList<QUrl> chosen = urls(dir, {"f/file31", "f/file35", "f/file38"});
    shown.pane.select(chosen, false);
    // The switch proves nothing unless the list really had this selection beforehand.
    ASSERT_EQ(shown.pane.selectedURLs(), chosen);

    ASSERT_TRUE(shown.toIcons());
    IconViewController* icons = iconsOf(shown.pane);
    EXPECT_EQ(icons->selectedURLs(), chosen);
    EXPECT_EQ(shown.pane.selectedURLs(), chosen);
    // Scrolled so the first of them shows, and the grid has the keys.
    EXPECT_GT(shown.grid->verticalScrollBar()->value(), 0);
    // There are only files, so there is one section and the item number is the row number. file31
    // is the first of the three chosen.
    EXPECT_TRUE(shown.grid->visibleIndexPaths().contains(IndexPath{0, 31}));
    // Waited for, since the focus may arrive only after further events.
    EXPECT_TRUE(waitFor([&] { return shown.grid->hasFocus(); }));
}

TEST(IconViewPane, ARefreshKeepsWhatIsStillThereWithoutScrolling) {
    IconFactory factory;
    TempDir dir;
    for (int i = 0; i < 60; ++i)
        dir.writeFile("f/item" + QByteArray::number(i).rightJustified(2, '0'));
    ShownPane shown(dir.url("f", true));
    ASSERT_TRUE(shown.toIcons());
    IconViewController* icons = iconsOf(shown.pane);
    QScrollBar* bar = shown.grid->verticalScrollBar();
    // Without room to scroll, every check of the scroll position below would hold trivially.
    ASSERT_GT(bar->maximum(), 0);
    // Halfway down, so a jump to the top or to the bottom would both show.
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    // item02 is near the top, well away from the current position, so a selection that scrolled
    // would be noticed in the next check.
    icons->select(urls(dir, {"f/item02", "f/item40"}), false);
    EXPECT_EQ(bar->value(), scrolled);

    // One selected item vanishes; the other stays selected, off screen.
    ASSERT_EQ(::unlink(dir.path("f/item40").constData()), 0);
    shown.pane.reloadFolder();
    // 60 files less the one removed.
    ASSERT_TRUE(waitFor([&] { return shown.pane.visibleItems().size() == 59; }));
    EXPECT_EQ(icons->selectedURLs(), urls(dir, {"f/item02"}));
    EXPECT_EQ(bar->value(), scrolled);

    // A new folder starts at the top with nothing selected.
    dir.writeFile("g/one");
    shown.pane.goTo(dir.url("g", true));
    // Both conditions are needed: the count tells that the new folder's row is in, isListed() that
    // the listing has ended.
    ASSERT_TRUE(waitFor([&] { return shown.pane.visibleItems().size() == 1 && shown.pane.isListed(); }));
    // The pane keeps its view when it changes folders, so icons and bar stay valid below, and the
    // old selection and scroll position have to be cleared rather than vanish with an old view.
    ASSERT_EQ(iconsOf(shown.pane), icons);
    EXPECT_TRUE(icons->selectedURLs().isEmpty());
    EXPECT_EQ(bar->value(), 0);
}

TEST(IconViewPane, FoldersFirstStandInTheirOwnSection) {
    IconFactory factory;
    TempDir dir;
    for (const char* name : {"f/a", "f/b", "f/c"})
        dir.makeFolder(name);
    for (const char* name : {"f/d", "f/e", "f/g", "f/h", "f/i"})
        dir.writeFile(name);
    ShownPane shown(dir.url("f", true));
    ASSERT_TRUE(shown.toIcons());
    IconViewController* icons = iconsOf(shown.pane);
    ASSERT_EQ(shown.grid->numberOfSections(), 2);
    EXPECT_EQ(shown.grid->numberOfItems(0), 3);
    EXPECT_EQ(shown.grid->numberOfItems(1), 5);
    EXPECT_EQ(icons->currentSections().title(0), QStringLiteral("Folders"));
    EXPECT_EQ(icons->currentSections().title(1), QStringLiteral("Files"));
    EXPECT_EQ(icons->headerHeight(0), IconViewController::headerHeightWithItems);
    // Folder cards and file cells take their own heights.
    EXPECT_EQ(shown.grid->itemRect({0, 0}).size(), IconViewController::cellSize(icons->iconSize(), true));
    EXPECT_EQ(shown.grid->itemRect({1, 0}).size(), IconViewController::cellSize(icons->iconSize(), false));
    // Folders are drawn as folder cards, files as icon items.
    ASSERT_TRUE(waitFor([&] { return icons->card({0, 0}) && icons->cell({1, 0}); }));
    EXPECT_EQ(icons->card({0, 0})->name(), DisplayName::shown(QStringLiteral("a")));
    EXPECT_EQ(icons->cell({1, 0})->label, DisplayName::shown(QStringLiteral("d")));
    // card() and cell() share the index paths but not the kinds: a folder's place gives no icon
    // item.
    EXPECT_EQ(icons->cell({0, 0}), nullptr);

    int reports = 0;
    const auto token = NotificationCenter::shared().addObserver(FolderViewController::paneSelectionDidChange,
                                                                [&](const Notification&) { ++reports; });
    icons->select({dir.url("f/d")}, false);
    // d is the first file, and places are counted afresh in each section, hence item 0 of section
    // 1.
    EXPECT_EQ(shown.grid->selectionIndexPaths(), (QList<IndexPath>{IndexPath{1, 0}}));
    ASSERT_EQ(icons->selectedItems().size(), 1);
    EXPECT_EQ(icons->selectedItems().first().name, QStringLiteral("d"));
    // Folders' URLs match with or without their final "/".
    icons->select({dir.url("f/b", true), dir.url("f/c")}, false);
    EXPECT_EQ(shown.grid->selectionIndexPaths(), (QList<IndexPath>{{0, 1}, {0, 2}}));
    // URLs of another folder are ignored; no URLs clear the selection and still report.
    dir.writeFile("elsewhere/d");
    reports = 0;
    // This file is also called d, so a match by name alone would wrongly select f/d.
    icons->select({dir.url("elsewhere/d")}, false);
    EXPECT_TRUE(icons->selectedURLs().isEmpty());
    icons->select({}, false);
    // One report for each call: the first empties the selection, and the second reports although
    // it was already empty.
    EXPECT_EQ(reports, 2);
    // The observer counts into a local variable, so it may not outlive the test.
    NotificationCenter::shared().removeObserver(token);
}

TEST(IconViewPane, TypingSelectsTheFirstMatchingName) {
    IconFactory factory;
    double now = 100;
    test::standInMonotonicClock([&] { return now; });
    TempDir dir;
    dir.makeFolder("f/Reports");
    for (const char* name : {"f/apple", "f/My File.txt", "f/REPORT", "f/R\xc3\xa9sum\xc3\xa9.pdf"})
        dir.writeFile(name);
    ShownPane shown(dir.url("f", true));
    ASSERT_TRUE(shown.toIcons());
    IconViewController* icons = iconsOf(shown.pane);
    // The key code is unknown and no modifier is held, so only the text decides. The time is set
    // before the event, because the view reads the clock while handling the key.
    auto type = [&](const QString& text, double at) {
        now = at;
        QKeyEvent event(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        return icons->key(&event);
    };
    // Empty unless exactly one item is selected, so a search that selected several would fail the
    // comparisons.
    auto selectedName = [&] {
        const QList<FileItem> items = icons->selectedItems();
        return items.size() == 1 ? items.first().name : QString();
    };
    // With two sections, a file is found at its place after the folders.
    EXPECT_TRUE(type("r", 100));
    EXPECT_EQ(selectedName(), QStringLiteral("Reports"));
    EXPECT_TRUE(type("e", 100.2));
    EXPECT_TRUE(type("s", 100.4));
    // "r" and "re" both stop at the folder Reports, the first row; "res" no longer fits it or
    // REPORT and moves on to the accented name.
    EXPECT_EQ(selectedName(), QStringLiteral("Résumé.pdf"));
    // The search gives row 4 of the whole listing. One folder comes first, so that is item 4 − 1 =
    // 3 of section 1.
    EXPECT_EQ(shown.grid->selectionIndexPaths(), (QList<IndexPath>{IndexPath{1, 3}}));
    // After a pause the search starts afresh; a space then extends it.
    EXPECT_TRUE(type("m", 102));
    EXPECT_TRUE(type("y", 102.1));
    EXPECT_TRUE(type(" ", 102.2));
    EXPECT_TRUE(type("f", 102.3));
    EXPECT_EQ(selectedName(), QStringLiteral("My File.txt"));
    // No match: taken, nothing changes.
    EXPECT_TRUE(type("q", 104));
    EXPECT_EQ(selectedName(), QStringLiteral("My File.txt"));
}

TEST(IconViewPane, RightClicksSelectWhatTheMenuIsFor) {
    IconFactory factory;
    QList<QList<QString>> menus;
    // Notes the items the menu is asked for and returns no menu, so nothing opens and holds up the
    // test.
    test::standInMenus([&](FolderViewController*, const QList<FileItem>& items) -> QMenu* {
        QList<QString> names;
        for (const FileItem& item : items)
            names.append(item.name);
        menus.append(names);
        return nullptr;
    });
    TempDir dir;
    for (const char* name : {"f/a", "f/b", "f/c", "f/d"})
        dir.writeFile(name);
    ShownPane shown(dir.url("f", true));
    ASSERT_TRUE(shown.toIcons());
    IconViewController* icons = iconsOf(shown.pane);

    icons->select(urls(dir, {"f/a", "f/b"}), false);
    EXPECT_EQ(icons->menu(centre(shown.grid, {0, 2})), nullptr);
    // A click on a card outside the selection replaces the selection, so the menu is for c alone
    // and not for a and b.
    EXPECT_EQ(menus.last(), QList<QString>{"c"});
    EXPECT_EQ(icons->selectedURLs(), urls(dir, {"f/c"}));

    icons->select(urls(dir, {"f/a", "f/b", "f/d"}), false);
    icons->menu(centre(shown.grid, {0, 1}));
    // b is part of the selection, so all three stay selected and the menu is for all of them.
    EXPECT_EQ(menus.last(), (QList<QString>{"a", "b", "d"}));

    // Empty space: the selection is cleared and the folder's own menu asked for.
    icons->menu(QPointF(shown.grid->contentSize().width() - 2, shown.grid->contentSize().height() - 2));
    EXPECT_TRUE(menus.last().isEmpty());
    EXPECT_TRUE(icons->selectedURLs().isEmpty());
}

TEST(IconViewPane, DropsGoIntoFolderCardsElseTheFolderShown) {
    TempDir dir;
    dir.makeFolder("f/inbox");
    dir.writeFile("f/note.txt");
    dir.writeFile("src/moved.txt");
    // Declared before the view, so the host outlives the view that points to it.
    RecordingHost host(dir.url("f", true));
    IconViewController view;
    ASSERT_TRUE(host.attach(view));
    QMimeData data;
    data.setUrls({dir.url("src/moved.txt")});
    const Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

    // Over a file card: into the folder shown, no card targeted, no spring-loading.
    std::optional<IndexPath> on = IndexPath{1, 0};
    // The path is passed by reference and changed: on a file card it is cleared, which makes the
    // grid mark the whole folder as the target. With no modifier the choice is a move, although
    // copying and linking are allowed too.
    EXPECT_EQ(view.validateDrop(&data, allowed, Qt::NoModifier, on), Qt::MoveAction);
    EXPECT_FALSE(on.has_value());
    EXPECT_FALSE(SpringLoader::shared().target().has_value());
    // Given the file card's path again, not the cleared one: acceptDrop() works out the target
    // itself and must come to the same folder.
    EXPECT_TRUE(view.acceptDrop(&data, allowed, Qt::NoModifier, IndexPath{1, 0}));
    ASSERT_EQ(host.drops.size(), 1);
    EXPECT_EQ(host.drops[0].urls, QList<QUrl>{dir.url("src/moved.txt")});
    EXPECT_EQ(host.drops[0].into, host.session().url());
    EXPECT_EQ(host.drops[0].operation, Qt::MoveAction);

    // Over a folder card: into that folder, which spring-loads until the drop.
    on = IndexPath{0, 0};
    // Control turns the same drag into a copy.
    EXPECT_EQ(view.validateDrop(&data, allowed, Qt::ControlModifier, on), Qt::CopyAction);
    EXPECT_EQ(on, (std::optional<IndexPath>{IndexPath{0, 0}}));
    // Validating alone sets the spring-loading target, and accepting the drop clears it; left set,
    // the folder could spring open after the drop.
    EXPECT_EQ(SpringLoader::shared().target(), dir.url("f/inbox", true));
    EXPECT_TRUE(view.acceptDrop(&data, allowed, Qt::ControlModifier, IndexPath{0, 0}));
    EXPECT_FALSE(SpringLoader::shared().target().has_value());
    ASSERT_EQ(host.drops.size(), 2);
    EXPECT_EQ(host.drops[1].into, dir.url("f/inbox", true));
    EXPECT_EQ(host.drops[1].operation, Qt::CopyAction);

    // A drag without file URLs is refused and never reaches the pane.
    QMimeData text;
    text.setText(QStringLiteral("words"));
    on.reset();
    EXPECT_EQ(view.validateDrop(&text, allowed, Qt::NoModifier, on), Qt::IgnoreAction);
    EXPECT_FALSE(view.acceptDrop(&text, allowed, Qt::NoModifier, std::nullopt));
    // Still the two drops from before, so the refused one was not passed on.
    EXPECT_EQ(host.drops.size(), 2);

    // Dragging out: local items as their file URLs.
    std::unique_ptr<QMimeData> out(view.mimeData({{0, 0}, {1, 0}}));
    // The caller owns the data it gets, hence the unique_ptr.
    ASSERT_TRUE(out);
    EXPECT_EQ(out->urls(), (QList<QUrl>{dir.url("f/inbox", true), dir.url("f/note.txt")}));
    // Section 1 has a single item, so a path to item 7 names nothing; the answer is no data at all
    // rather than an empty object.
    EXPECT_EQ(view.mimeData({{1, 7}}), nullptr);
}

TEST(IconViewPane, WithoutAPaneNothingIsOfferedOrTaken) {
    // No host is ever set, so each call below has to manage without a session or a model.
    IconViewController view;
    QMimeData data;
    data.setUrls({QUrl(QStringLiteral("file:///tmp/x"))});
    std::optional<IndexPath> on = IndexPath{0, 0};
    EXPECT_EQ(view.validateDrop(&data, Qt::CopyAction | Qt::MoveAction, Qt::NoModifier, on),
              Qt::IgnoreAction);
    EXPECT_FALSE(view.acceptDrop(&data, Qt::CopyAction, Qt::NoModifier, std::nullopt));
    // One empty section, just as for an empty listing, and its header takes no height.
    EXPECT_EQ(view.numberOfSections(), 1);
    EXPECT_EQ(view.numberOfItems(0), 0);
    EXPECT_EQ(view.headerHeight(0), 0);
    EXPECT_EQ(view.menu(QPointF(10, 10)), nullptr);
    view.select({QUrl(QStringLiteral("file:///tmp/x"))}, true);
    EXPECT_TRUE(view.selectedItems().isEmpty());
}

TEST(IconViewPane, DoubleClicksOpenAndRenamingNeedsOneItem) {
    TempDir dir;
    for (const char* name : {"f/a", "f/b"})
        dir.writeFile(name);
    RecordingHost host(dir.url("f", true));
    IconViewController view;
    ASSERT_TRUE(host.attach(view));
    view.select(urls(dir, {"f/a", "f/b"}), false);
    // Called directly in place of a mouse event. It names no item, so what opens is the whole
    // selection.
    view.collection()->onDoubleClick();
    ASSERT_EQ(host.opened.size(), 1);
    EXPECT_EQ(host.opened[0].first.size(), 2);
    EXPECT_FALSE(host.opened[0].second);

    int asked = 0;
    // Answers each alert in the user's place: types the new name into the alert's field and
    // presses the first button. The handler that was there before is kept so it can be put back.
    const test::AlertAnswer previous = test::answerAlerts([&](PaneAlert& alert) {
        ++asked;
        if (auto* field = qobject_cast<QLineEdit*>(alert.accessoryView)) field->setText(QStringLiteral("c"));
        return PaneAlert::firstButton;
    });
    view.beginRenaming();
    // With two items selected no alert may appear at all.
    EXPECT_EQ(asked, 0);
    view.select(urls(dir, {"f/b"}), false);
    view.beginRenaming();
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(host.renamed.size(), 1);
    // The item still carries its old name beside the new one, which is what the host needs to find
    // the file.
    EXPECT_EQ(host.renamed[0], (std::pair<QString, QString>{"b", "c"}));
    // The handler counts into a local variable, so the earlier one has to be back before the test
    // returns.
    test::answerAlerts(previous);
}
