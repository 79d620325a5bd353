#include "Browser/ListViewController.h"

#include "Browser/FolderViewController.h"
#include "Browser/ListColumns.h"
#include "Browser/ViewLayoutGrouping.h"
#include "BrowserTestSupport.h"
#include "Support/SpringLoader.h"
#include "Support/ViewSettings.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QAccessible>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/time.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;

namespace {

// A pane that records what its list view asks of it.
class RecordingPane : public FolderViewController {
public:
    // Whatever view an earlier test left stored, these panes show the list.
    explicit RecordingPane(const QUrl& folder) : FolderViewController(folder) {
        setViewMode(ViewMode::list, false);
    }
    bool rename(const FileItem& item, const QString& name) override {
        renamed.append({item.name, name});
        return true;
    }
    bool drop(const QList<QUrl>& urls, const QUrl& into, Qt::DropAction operation) override {
        drops.append({urls, into, operation});
        return true;
    }
    void open(const QList<FileItem>& items, bool) override {
        QStringList names;
        for (const FileItem& item : items)
            names.append(item.name);
        opened.append(names);
    }
    QMenu* contextMenu(const QList<FileItem>& items) override {
        QStringList names;
        for (const FileItem& item : items)
            names.append(item.name);
        menus.append(names);
        return nullptr;
    }
    struct Drop {
        QList<QUrl> urls;
        QUrl into;
        Qt::DropAction operation;
    };
    QList<std::pair<QString, QString>> renamed;
    QList<Drop> drops;
    QList<QStringList> menus;
    QList<QStringList> opened;
};

ListViewController& listOf(FolderViewController& pane) {
    auto* list = dynamic_cast<ListViewController*>(pane.fileView());
    if (!list) {
        // A pane that opened in another view mode: no list to check.
        ADD_FAILURE() << "the pane shows no list";
        std::abort();
    }
    return *list;
}

bool listed(FolderViewController& pane) {
    return waitFor([&] { return pane.isListed(); });
}

// The row of the item with this name under `parent`.
QModelIndex rowNamed(ListOutlineModel& model, const QString& name, const QModelIndex& parent = {}) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (const FileItem* item = model.itemAt(index); item && item->name == name) return index;
    }
    return {};
}

void setModified(const QByteArray& path, time_t seconds) {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.constData(), times), 0);
}

// Pastes the pane's folder items the way a drag from elsewhere does.
QMimeData* filesData(const QList<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

} // namespace

TEST(ListView, ARefreshKeepsSelectionAndScrollANavigationResetsThem) {
    test::TempDir dir;
    for (int i = 0; i < 120; ++i)
        dir.writeFile("f/file" + QByteArray::number(i).rightJustified(3, '0') + ".txt");
    dir.makeFolder("g");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    QScrollBar* scroll = list.outlineView()->verticalScrollBar();
    const QUrl chosen = dir.url("f/file090.txt");
    pane.select({chosen}, true);
    const int offset = scroll->value();
    ASSERT_GT(offset, 0);
    ASSERT_EQ(list.selectedURLs(), QList<QUrl>{chosen});

    // A new file near the top arrives as one row: the others keep theirs.
    const QPersistentModelIndex before = list.model().index(0, 0);
    dir.writeFile("f/file000a.txt");
    ASSERT_TRUE(waitFor([&] { return list.model().rowCount() == 121; }));
    EXPECT_TRUE(before.isValid());
    EXPECT_EQ(list.selectedURLs(), QList<QUrl>{chosen});
    EXPECT_EQ(scroll->value(), offset);

    // A vanished item's selection goes silently.
    pane.select({dir.url("f/file001.txt"), chosen}, false);
    ASSERT_EQ(list.selectedURLs().size(), 2);
    ASSERT_EQ(::unlink(dir.path("f/file001.txt").constData()), 0);
    ASSERT_TRUE(waitFor([&] { return list.model().rowCount() == 120; }));
    EXPECT_EQ(list.selectedURLs(), QList<QUrl>{chosen});

    pane.goTo(dir.url("g", true));
    ASSERT_TRUE(listed(pane));
    pane.goTo(dir.url("f", true));
    ASSERT_TRUE(listed(pane));
    EXPECT_TRUE(list.selectedURLs().isEmpty());
    EXPECT_EQ(scroll->value(), 0);
}

TEST(ListView, OneChangedFileInABigFolderKeepsScrollSelectionAndTheRenameEditor) {
    test::TempDir dir;
    for (int i = 0; i < 5000; ++i)
        dir.writeFile("f/file" + QByteArray::number(i).rightJustified(4, '0') + ".txt");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    ListOutlineModel& model = list.model();
    QScrollBar* scroll = list.outlineView()->verticalScrollBar();
    const QUrl chosen = dir.url("f/file2500.txt");
    pane.select({chosen}, true);
    const int offset = scroll->value();
    ASSERT_GT(offset, 0);
    list.beginRenaming();
    auto field = [&]() -> QLineEdit* {
        for (QLineEdit* edit :
             list.outlineView()->findChildren<QLineEdit*>(QStringLiteral("ListRenameField")))
            if (edit->isVisible()) return edit;
        return nullptr;
    };
    ASSERT_TRUE(field());
    QTest::keyClicks(field(), QStringLiteral("typed"));
    const QString typed = field()->text();

    int resets = 0, inserted = 0, removed = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
    // Each change lands above the shown rows. A renamed file keeps its row,
    // unless a listing still under way from the change before saw neither of
    // its names, or both: then one row goes and one comes (`rename` accepts
    // either). So a rename has arrived only once the old name has gone too.
    constexpr int rename = -1;
    const auto renamedTo = [&](const char* before, const char* after) {
        return rowNamed(model, after).isValid() && !rowNamed(model, before).isValid();
    };
    const struct Step {
        const char* what;
        std::function<void()> change;
        std::function<bool()> arrived;
        int inserted, removed;
    } steps[] = {
        {"added", [&] { dir.writeFile("f/file0001a.txt"); },
         [&] { return model.rowCount() == 5001; }, 1, 0},
        {"removed", [&] { ASSERT_EQ(::unlink(dir.path("f/file0003.txt").constData()), 0); },
         [&] { return model.rowCount() == 5000; }, 0, 1},
        {"renamed in place",
         [&] {
             ASSERT_EQ(::rename(dir.path("f/file0005.txt").constData(),
                                dir.path("f/file0005b.txt").constData()),
                       0);
         },
         [&] { return renamedTo("file0005.txt", "file0005b.txt"); }, rename, rename},
        {"renamed across the shown rows",
         [&] {
             ASSERT_EQ(::rename(dir.path("f/file0007.txt").constData(),
                                dir.path("f/file4999a.txt").constData()),
                       0);
         },
         [&] { return renamedTo("file0007.txt", "file4999a.txt"); }, rename, rename},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        inserted = removed = 0;
        step.change();
        ASSERT_TRUE(waitFor(step.arrived));
        EXPECT_EQ(resets, 0);
        if (step.inserted == rename) {
            EXPECT_EQ(inserted, removed);
            EXPECT_LE(inserted, 1);
        } else {
            EXPECT_EQ(inserted, step.inserted);
            EXPECT_EQ(removed, step.removed);
        }
        EXPECT_EQ(scroll->value(), offset);
        EXPECT_EQ(list.selectedURLs(), QList<QUrl>{chosen});
        ASSERT_TRUE(field());
        EXPECT_EQ(field()->text(), typed);
        // The editor stays over its row, which moved with the change.
        EXPECT_TRUE(list.outlineView()
                        ->visualRect(rowNamed(model, "file2500.txt"))
                        .contains(field()->geometry().center()));
    }
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return pane.renamed.size() == 1; }));
    EXPECT_EQ(pane.renamed.first().first, QStringLiteral("file2500.txt"));
}

TEST(ListView, OpenFoldersOpenAgainAfterARefreshAndFollowTheirChanges) {
    test::TempDir dir;
    dir.writeFile("f/sub/inner/deep.txt");
    dir.writeFile("f/sub/one.txt");
    dir.writeFile("f/top.txt");
    dir.writeFile("f/App.app/Contents/x");
    dir.makeFolder("g");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    FileOutlineView* outline = list.outlineView();
    ListOutlineModel& model = list.model();

    // Packages and files do not open.
    EXPECT_FALSE(model.hasChildren(rowNamed(model, "App.app")));
    EXPECT_FALSE(model.hasChildren(rowNamed(model, "top.txt")));

    outline->expand(rowNamed(model, "sub"));
    ASSERT_TRUE(waitFor([&] { return model.rowCount(rowNamed(model, "sub")) == 2; }));
    const QModelIndex inner = rowNamed(model, "inner", rowNamed(model, "sub"));
    ASSERT_TRUE(inner.isValid());
    // Folders first inside as at the top.
    EXPECT_EQ(inner.row(), 0);
    outline->expand(inner);
    ASSERT_TRUE(
        waitFor([&] { return model.rowCount(rowNamed(model, "inner", rowNamed(model, "sub"))) == 1; }));
    EXPECT_TRUE(list.isWatchingExpanded());

    // A refresh keeps every row; both folders stay open, two levels deep.
    const QPersistentModelIndex old = rowNamed(model, "sub");
    const QPersistentModelIndex oldInner = inner;
    pane.reloadFolder();
    ASSERT_TRUE(listed(pane));
    runFor(50);
    EXPECT_TRUE(old.isValid());
    EXPECT_TRUE(oldInner.isValid());
    QModelIndex sub = rowNamed(model, "sub");
    ASSERT_TRUE(outline->isExpanded(sub));
    const QModelIndex inner2 = rowNamed(model, "inner", sub);
    ASSERT_TRUE(outline->isExpanded(inner2));
    EXPECT_TRUE(rowNamed(model, "deep.txt", inner2).isValid());

    // Rows inside open folders are selected by URL.
    const QUrl deep = dir.url("f/sub/inner/deep.txt");
    pane.select({deep}, false);
    EXPECT_EQ(list.selectedURLs(), QList<QUrl>{deep});

    // A new file inside an open folder shows up as one more row; the rows
    // beside it and the selection stay.
    const QPersistentModelIndex one = rowNamed(model, "one.txt", rowNamed(model, "sub"));
    dir.writeFile("f/sub/new.txt");
    ASSERT_TRUE(waitFor([&] { return rowNamed(model, "new.txt", rowNamed(model, "sub")).isValid(); }));
    EXPECT_TRUE(one.isValid());
    EXPECT_TRUE(oldInner.isValid());
    EXPECT_EQ(list.selectedURLs(), QList<QUrl>{deep});
    EXPECT_TRUE(outline->isExpanded(rowNamed(model, "inner", rowNamed(model, "sub"))));

    // Closing the folder forgets the folders inside it; nothing is watched.
    outline->collapse(rowNamed(model, "sub"));
    EXPECT_TRUE(list.expandedPaths().isEmpty());
    EXPECT_FALSE(list.isWatchingExpanded());
    outline->expand(rowNamed(model, "sub"));
    ASSERT_TRUE(waitFor([&] { return model.rowCount(rowNamed(model, "sub")) == 3; }));
    EXPECT_FALSE(outline->isExpanded(rowNamed(model, "inner", rowNamed(model, "sub"))));
    // Selecting the URL of an item inside a closed folder selects nothing.
    pane.select({deep}, false);
    EXPECT_TRUE(list.selectedURLs().isEmpty());

    // After navigating away and back nothing is open.
    pane.goTo(dir.url("g", true));
    ASSERT_TRUE(listed(pane));
    pane.goTo(dir.url("f", true));
    ASSERT_TRUE(listed(pane));
    EXPECT_TRUE(list.expandedPaths().isEmpty());
    EXPECT_FALSE(outline->isExpanded(rowNamed(model, "sub")));
}

TEST(ListView, HeaderClicksResortThePaneAndAreRememberedForTheFolder) {
    test::TempDir dir;
    setModified(dir.writeFile("f/a.txt"), 1'000'000);
    setModified(dir.writeFile("f/b.txt"), 3'000'000);
    setModified(dir.writeFile("f/c.txt"), 2'000'000);
    RecordingPane pane(dir.url("f", true));
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    QHeaderView* header = list.outlineView()->header();
    auto names = [&] {
        QStringList names;
        for (int row = 0; row < list.model().rowCount(); ++row)
            names.append(list.model().itemAt(list.model().index(row, 0))->name);
        return names;
    };
    ASSERT_EQ(names(), (QStringList{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(header->sortIndicatorSection(), int(ListOutlineModel::name));

    Q_EMIT header->sectionClicked(ListOutlineModel::modified);
    ASSERT_TRUE(waitFor([&] { return names() == QStringList{"b.txt", "c.txt", "a.txt"}; }));
    EXPECT_EQ(header->sortIndicatorSection(), int(ListOutlineModel::modified));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    const std::optional<FileSortOrder> remembered = ViewSettings::order(pane.folder());
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->key, SortKey::modified);

    Q_EMIT header->sectionClicked(ListOutlineModel::modified);
    ASSERT_TRUE(waitFor([&] { return names() == QStringList{"a.txt", "c.txt", "b.txt"}; }));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);

    // "Where" sorts by name, descending, and the indicator moves to "Name".
    Q_EMIT header->sectionClicked(ListOutlineModel::location);
    ASSERT_TRUE(waitFor([&] { return names() == QStringList{"c.txt", "b.txt", "a.txt"}; }));
    EXPECT_EQ(header->sortIndicatorSection(), int(ListOutlineModel::name));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
}

// Rows of an open folder are no rows of the pane, yet their pictures are
// asked for as they come on screen and drawn when they arrive.
TEST(ListView, PicturesInAnOpenFolderAreDrawnInTheirRows) {
    test::TempDir dir;
    const auto png = [](const QColor& colour) { return test::pngOf(32, 32, colour); };
    const QColor outside(0, 128, 128);
    const QColor inside(128, 0, 128);
    dir.writeFile("f/top.png", png(outside));
    dir.writeFile("f/sub/inside.png", png(inside));
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    FileOutlineView* outline = list.outlineView();
    ListOutlineModel& model = list.model();
    const auto drawnIn = [&](const QModelIndex& row, const QColor& colour) {
        const QRect rect = outline->visualRect(row);
        const QImage shot = outline->viewport()->grab().toImage();
        const double ratio = shot.devicePixelRatio();
        for (int y = int(rect.top() * ratio); y < int(rect.bottom() * ratio); ++y)
            for (int x = int(rect.left() * ratio); x < int(rect.right() * ratio); ++x)
                if (shot.valid(x, y) && shot.pixelColor(x, y) == colour) return true;
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return drawnIn(rowNamed(model, "top.png"), outside); }));
    outline->expand(rowNamed(model, "sub"));
    ASSERT_TRUE(waitFor([&] { return model.rowCount(rowNamed(model, "sub")) == 1; }));
    EXPECT_TRUE(waitFor([&] { return drawnIn(rowNamed(model, "inside.png", rowNamed(model, "sub")), inside); }));
    EXPECT_FALSE(drawnIn(rowNamed(model, "sub"), inside));
}

TEST(ListView, RenamingInPlaceStartsWithoutTheExtensionAndCommitsOnReturnOnly) {
    test::TempDir dir;
    dir.writeFile("f/photo.jpeg");
    dir.writeFile("f/zz.txt");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 300);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    // The open editor (a closed one lingers until its deletion).
    auto field = [&]() -> QLineEdit* {
        for (QLineEdit* edit :
             list.outlineView()->findChildren<QLineEdit*>(QStringLiteral("ListRenameField")))
            if (edit->isVisible()) return edit;
        return nullptr;
    };

    // Two rows selected: nothing to rename.
    pane.select({dir.url("f/photo.jpeg"), dir.url("f/zz.txt")}, false);
    list.beginRenaming();
    EXPECT_FALSE(field());

    pane.select({dir.url("f/photo.jpeg")}, false);
    list.beginRenaming();
    ASSERT_TRUE(field());
    EXPECT_EQ(field()->text(), QStringLiteral("photo.jpeg"));
    EXPECT_EQ(field()->selectedText(), QStringLiteral("photo"));
    QTest::keyClicks(field(), QStringLiteral("holiday"));
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return pane.renamed.size() == 1 && !field(); }));
    EXPECT_EQ(pane.renamed.first(),
              std::make_pair(QStringLiteral("photo.jpeg"), QStringLiteral("holiday.jpeg")));

    // Escape after typing, and Return on the unchanged name, rename nothing.
    list.beginRenaming();
    ASSERT_TRUE(field());
    QTest::keyClicks(field(), QStringLiteral("x"));
    QTest::keyClick(field(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !field(); }));
    list.beginRenaming();
    ASSERT_TRUE(field());
    EXPECT_EQ(field()->text(), QStringLiteral("photo.jpeg"));
    QTest::keyClick(field(), Qt::Key_Return);
    runFor(100);
    EXPECT_EQ(pane.renamed.size(), 1);
}

TEST(ListView, DropsGoIntoTheFolderRowElseIntoThePanesFolder) {
    test::TempDir dir;
    dir.makeFolder("f/box");
    dir.writeFile("f/plain.txt");
    dir.writeFile("other/moved.txt");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    FileOutlineView* outline = list.outlineView();
    const QList<QUrl> urls{dir.url("other/moved.txt")};
    auto dropAt = [&](const QPoint& at) {
        std::unique_ptr<QMimeData> data(filesData(urls));
        // Qt delivers moves and drops to the widget that took the drag's entry.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(outline->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outline->viewport(), &move);
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outline->viewport(), &drop);
        return drop.isAccepted();
    };
    const QPoint onBox = outline->visualRect(rowNamed(list.model(), "box")).center();
    const QPoint onFile = outline->visualRect(rowNamed(list.model(), "plain.txt")).center();
    EXPECT_TRUE(dropAt(onBox));
    EXPECT_TRUE(dropAt(onFile));
    EXPECT_TRUE(dropAt(QPoint(20, outline->viewport()->height() - 5)));
    ASSERT_EQ(pane.drops.size(), 3);
    EXPECT_EQ(pane.drops[0].into.adjusted(QUrl::StripTrailingSlash), dir.url("f/box"));
    EXPECT_EQ(pane.drops[1].into.adjusted(QUrl::StripTrailingSlash), dir.url("f"));
    EXPECT_EQ(pane.drops[2].into.adjusted(QUrl::StripTrailingSlash), dir.url("f"));
    for (const auto& drop : pane.drops)
        EXPECT_EQ(drop.urls, urls);
    SpringLoader::shared().cancel();
}

TEST(ListView, RightClicksSelectAnUnselectedRowOrAskForTheFoldersMenu) {
    test::TempDir dir;
    dir.writeFile("f/a.txt");
    dir.writeFile("f/b.txt");
    dir.writeFile("f/c.txt");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    FileOutlineView* outline = list.outlineView();
    pane.select({dir.url("f/a.txt"), dir.url("f/b.txt")}, false);
    auto rightClick = [&](const QPoint& at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, outline->viewport()->mapToGlobal(at));
        QApplication::sendEvent(outline->viewport(), &event);
    };
    rightClick(QPoint(20, outline->viewport()->height() - 5));
    ASSERT_EQ(pane.menus.size(), 1);
    EXPECT_TRUE(pane.menus[0].isEmpty());
    EXPECT_EQ(list.selectedURLs().size(), 2);

    rightClick(outline->visualRect(rowNamed(list.model(), "c.txt")).center());
    ASSERT_EQ(pane.menus.size(), 2);
    EXPECT_EQ(pane.menus[1], QStringList{"c.txt"});
    EXPECT_EQ(list.selectedURLs(), QList<QUrl>{dir.url("f/c.txt")});

    // A double-click on a row opens the selection; outside the rows nothing.
    Q_EMIT outline->doubleClicked(rowNamed(list.model(), "c.txt"));
    ASSERT_EQ(pane.opened.size(), 1);
    EXPECT_EQ(pane.opened[0], QStringList{"c.txt"});
    Q_EMIT outline->doubleClicked(QModelIndex());
    EXPECT_EQ(pane.opened.size(), 1);
}

TEST(ListView, GroupsKeepTheirClosedTitlesAcrossRefreshesNotNavigations) {
    test::TempDir dir;
    dir.writeFile("f/a.png", "x");
    dir.writeFile("f/b.txt", "x");
    dir.makeFolder("f/dir");
    dir.makeFolder("g");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    ListOutlineModel& model = list.model();
    GroupBy::setCurrent(GroupBy::Mode::kind);
    ASSERT_TRUE(model.isGrouped());
    QStringList titles;
    for (const auto& group : model.groups())
        titles.append(group->title);
    EXPECT_EQ(titles, (QStringList{"Documents", "Folders", "Images"}));
    // Group rows cannot be selected.
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsSelectable);

    list.outlineView()->collapse(model.index(1, 0));
    EXPECT_EQ(list.closedGroups(), QSet<QString>{"Folders"});
    pane.reloadFolder();
    ASSERT_TRUE(listed(pane));
    runFor(50);
    EXPECT_FALSE(list.outlineView()->isExpanded(model.index(1, 0)));
    EXPECT_TRUE(list.outlineView()->isExpanded(model.index(0, 0)));
    list.collapseAllGroups();
    EXPECT_EQ(list.closedGroups().size(), 3);

    pane.goTo(dir.url("g", true));
    ASSERT_TRUE(listed(pane));
    EXPECT_TRUE(list.closedGroups().isEmpty());
    GroupBy::setCurrent(GroupBy::Mode::none);
    EXPECT_FALSE(model.isGrouped());
}

TEST(ListView, ARowSizeStepChangesTheRowsOfEveryList) {
    test::TempDir dir;
    dir.writeFile("f/a.txt");
    dir.writeFile("f/b.txt");
    RecordingPane one(dir.url("f", true));
    RecordingPane two(dir.url("f", true));
    for (RecordingPane* pane : {&one, &two}) {
        pane->resize(600, 300);
        pane->show();
        ASSERT_TRUE(listed(*pane));
    }
    auto rowHeight = [](RecordingPane& pane) {
        ListViewController& list = listOf(pane);
        return list.outlineView()->visualRect(list.model().index(0, 0)).height();
    };
    EXPECT_EQ(rowHeight(one), 34);
    one.select({dir.url("f/b.txt")}, false);
    ASSERT_TRUE(listOf(one).stepRowSize(-1));
    EXPECT_EQ(rowHeight(one), 28);
    EXPECT_EQ(rowHeight(two), 28);
    EXPECT_EQ(listOf(one).selectedURLs(), QList<QUrl>{dir.url("f/b.txt")});
    EXPECT_FALSE(listOf(two).stepRowSize(-1));
    ASSERT_TRUE(listOf(two).stepRowSize(+2));
    EXPECT_EQ(rowHeight(one), 46);
    UserDefaults::standard().remove(ListRowSizes::settingKey);
}

namespace {

// Counts what the list's model told its view of its top-level rows.
struct ListModelSignals {
    explicit ListModelSignals(ListOutlineModel& model) {
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex& parent, int first, int last) {
                             if (!parent.isValid()) inserted += last - first + 1;
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex& parent, int first, int last) {
                             if (!parent.isValid()) removed += last - first + 1;
                         });
    }
    int resets = 0, inserted = 0, removed = 0;
};

QLineEdit* renameField(ListViewController& list) {
    const QList<QLineEdit*> fields = list.outlineView()->findChildren<QLineEdit*>(QStringLiteral("ListRenameField"));
    return fields.isEmpty() ? nullptr : fields.first();
}

} // namespace

TEST(ListView, FilesThatMoveUnderADateSortMoveTheirRowsAndKeepSelectionScrollAndTheRenameEditor) {
    // Newest first: a file written to goes to the top, as does a new one.
    test::TempDir dir;
    for (int i = 0; i < 3000; ++i)
        setModified(dir.writeFile("f/file" + QByteArray::number(i).rightJustified(4, '0') + ".txt"),
                    1'000'000 + i);
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    pane.session().setOrder({SortKey::modified, false, true});
    ListViewController& list = listOf(pane);
    ListOutlineModel& model = list.model();
    ASSERT_TRUE(waitFor([&] { return rowNamed(model, "file2999.txt").row() == 0; }));
    QScrollBar* scroll = list.outlineView()->verticalScrollBar();
    const QUrl chosen = dir.url("f/file1500.txt");
    pane.select({chosen}, true);
    ASSERT_GT(scroll->value(), 0);
    list.beginRenaming();
    ASSERT_TRUE(renameField(list));
    QTest::keyClicks(renameField(list), QStringLiteral("typed"));
    const QString typed = renameField(list)->text();

    const auto atTop = [&](const char* name) { return rowNamed(model, name).row() == 0; };
    // The selected row moving itself brings the view along to it.
    const struct Step {
        const char* what;
        std::function<void()> change;
        std::function<bool()> arrived;
        bool keepsScroll;
    } steps[] = {
        {"an old file written to", [&] { setModified(dir.path("f/file0100.txt"), 2'000'000); },
         [&] { return atTop("file0100.txt"); }, false},
        {"a new file", [&] { setModified(dir.writeFile("f/new.txt"), 2'000'001); },
         [&] { return atTop("new.txt"); }, true},
        {"the file being renamed written to", [&] { setModified(dir.path("f/file1500.txt"), 2'000'002); },
         [&] { return atTop("file1500.txt"); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ListModelSignals seen(model);
        const int before = scroll->value();
        step.change();
        ASSERT_TRUE(waitFor(step.arrived));
        EXPECT_EQ(seen.resets, 0);
        EXPECT_EQ(seen.removed, 0);
        // The view lays the change out on its next turn, following the row
        // being renamed where it moved; asking it for a row's place before
        // then would lay it out at once without following.
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
        if (step.keepsScroll) EXPECT_EQ(scroll->value(), before);
        EXPECT_EQ(list.selectedURLs(), QList<QUrl>{chosen});
        ASSERT_TRUE(renameField(list));
        EXPECT_EQ(renameField(list)->text(), typed);
    }
    EXPECT_EQ(model.rowCount(), 3001);
    QTest::keyClick(renameField(list), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return pane.renamed.size() == 1; }));
    EXPECT_EQ(pane.renamed.first(), (std::pair<QString, QString>{"file1500.txt", typed}));
}

TEST(ListView, AnOpenFoldersChangesTouchOnlyItsRowsAndMoveThemWhenTheirOrderChanges) {
    test::TempDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        setModified(dir.writeFile(QByteArray("f/sub/") + name), 1'000'000 + name[0]);
    dir.writeFile("f/sub/inner/deep.txt");
    setModified(dir.path("f/sub/inner"), 900'000);
    for (int i = 0; i < 40; ++i)
        setModified(dir.writeFile("f/top" + QByteArray::number(i).rightJustified(2, '0') + ".txt"), 500'000 + i);
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    // Newest first, folders first.
    pane.session().setOrder({SortKey::modified, false, true});
    ListViewController& list = listOf(pane);
    FileOutlineView* outline = list.outlineView();
    ListOutlineModel& model = list.model();
    ASSERT_TRUE(waitFor([&] { return rowNamed(model, "top39.txt").row() == 1; }));
    outline->expand(rowNamed(model, "sub"));
    const auto sub = [&] { return rowNamed(model, "sub"); };
    ASSERT_TRUE(waitFor([&] { return model.rowCount(sub()) == 4; }));
    outline->expand(rowNamed(model, "inner", sub()));
    ASSERT_TRUE(waitFor([&] { return model.rowCount(rowNamed(model, "inner", sub())) == 1; }));
    const auto namesInSub = [&] {
        QStringList names;
        for (int row = 0; row < model.rowCount(sub()); ++row)
            names.append(model.itemAt(model.index(row, 0, sub()))->name);
        return names;
    };
    ASSERT_EQ(namesInSub(), (QStringList{"inner", "c.txt", "b.txt", "a.txt"}));
    const QUrl chosen = dir.url("f/sub/b.txt");
    pane.select({chosen}, false);
    const QPersistentModelIndex firstTop = rowNamed(model, "top39.txt");
    // A row that stays is the same row throughout: its folder's rows are not
    // replaced.
    const QPersistentModelIndex kept = rowNamed(model, "b.txt", sub());

    const struct Step {
        const char* what;
        std::function<void()> change;
        QStringList after;
    } steps[] = {
        {"a file written to moves up", [&] { setModified(dir.path("f/sub/a.txt"), 3'000'000); },
         {"inner", "a.txt", "c.txt", "b.txt"}},
        {"a new file", [&] { setModified(dir.writeFile("f/sub/d.txt"), 2'000'000); },
         {"inner", "a.txt", "d.txt", "c.txt", "b.txt"}},
        {"a file gone", [&] { ASSERT_EQ(::unlink(dir.path("f/sub/c.txt").constData()), 0); },
         {"inner", "a.txt", "d.txt", "b.txt"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ListModelSignals seen(model);
        step.change();
        ASSERT_TRUE(waitFor([&] { return namesInSub() == step.after; }));
        EXPECT_EQ(seen.resets, 0);
        EXPECT_EQ(seen.inserted + seen.removed, 0);
        ASSERT_TRUE(kept.isValid());
        EXPECT_EQ(model.itemAt(kept)->name, QStringLiteral("b.txt"));
        EXPECT_EQ(list.selectedURLs(), QList<QUrl>{chosen});
        EXPECT_TRUE(outline->isExpanded(rowNamed(model, "inner", sub())));
        EXPECT_EQ(firstTop.row(), 1);
    }
}

// A screen reader reads the list as a tree of its shown rows, in order, an
// open folder's rows under it: each row's name, its cells' texts, whether
// it is selected and whether its folder is open.
TEST(ListView, AScreenReaderReadsTheShownRowsWithTheirCellsAndStates) {
    test::TempDir dir;
    dir.writeFile("f/sub/inner.txt");
    dir.writeFile("f/alpha.txt");
    dir.writeFile("f/beta.txt");
    RecordingPane pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(listed(pane));
    ListViewController& list = listOf(pane);
    ListOutlineModel& model = list.model();
    list.outlineView()->expand(rowNamed(model, "sub"));
    ASSERT_TRUE(waitFor([&] { return model.rowCount(rowNamed(model, "sub")) == 1; }));
    pane.select({dir.url("f/beta.txt")}, false);

    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(list.outlineView());
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->role(), QAccessible::Tree);
    ASSERT_EQ(tree->childCount(), 4);
    QStringList names, selected;
    for (int i = 0; i < tree->childCount(); ++i) {
        QAccessibleInterface* row = tree->child(i);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->role(), QAccessible::TreeItem);
        EXPECT_EQ(tree->indexOfChild(row), i);
        EXPECT_EQ(row->parent(), tree);
        names.append(row->text(QAccessible::Name));
        if (row->state().selected) selected.append(row->text(QAccessible::Name));
        // The name cell reads as the row; the others as their columns show.
        ASSERT_EQ(row->childCount(), int(ListOutlineModel::numberOfColumns));
        EXPECT_EQ(row->child(0)->text(QAccessible::Name), row->text(QAccessible::Name));
        EXPECT_EQ(row->child(0)->role(), QAccessible::Cell);
        const QString kind = row->child(ListOutlineModel::kind)->text(QAccessible::Name);
        EXPECT_FALSE(kind.isEmpty());
        EXPECT_EQ(kind, list.outlineView()->rows().indexAt(i).siblingAtColumn(ListOutlineModel::kind).data().toString());
        // Where a screen reader points is the row.
        EXPECT_EQ(tree->childAt(row->rect().center().x(), row->rect().center().y()), row);
    }
    const qsizetype sub = names.indexOf(QStringLiteral("sub"));
    ASSERT_GE(sub, 0);
    ASSERT_LT(sub + 1, names.size());
    EXPECT_EQ(names[sub + 1], QStringLiteral("inner.txt"));
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()),
              (QSet<QString>{"sub", "inner.txt", "alpha.txt", "beta.txt"}));
    EXPECT_EQ(selected, QStringList{"beta.txt"});
    EXPECT_TRUE(tree->child(int(sub))->state().expanded);
    EXPECT_FALSE(tree->child(int(names.indexOf("alpha.txt")))->state().expandable);

    // Closing the folder takes its row out of the tree.
    list.outlineView()->collapse(rowNamed(model, "sub"));
    EXPECT_EQ(tree->childCount(), 3);
}
