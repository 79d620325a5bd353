// What screen readers are told about the views that draw their own items:
// the collection view's cells and the size map's tiles as list items with
// names, selection and focus, reached through real clicks and keys.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/IconCollectionView.h"
#include "Browser/ViewSupport/SizeMapView.h"
#include "BrowserTestSupport.h"
#include "Support/Preferences.h"
#include "common/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

namespace kestrove::test {
namespace {

// Two sections of named cells in a row each.
class NamedCells : public CollectionDataSource {
public:
    int numberOfSections() const override { return 2; }
    int numberOfItems(int section) const override { return section == 0 ? 3 : 2; }
    QSizeF sizeForItem(const IndexPath&) const override { return {80, 60}; }
    double headerHeight(int) const override { return 20; }
    void paintItem(QPainter&, const QRectF&, const IndexPath&, const CellState&) override {}
    QString toolTip(const IndexPath& path) const override {
        return QStringLiteral("item %1.%2").arg(path.section).arg(path.item);
    }
};

struct ChildState {
    QString name;
    bool selected = false;
    bool focused = false;
    bool operator==(const ChildState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ChildState& c) {
    return out << c.name.toStdString() << (c.selected ? " selected" : "") << (c.focused ? " focused" : "");
}

// Each child of a view's interface: checks its role, parent and index, and
// gives its name and state.
QList<ChildState> children(QWidget* view) {
    QList<ChildState> result;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    if (!list) {
        ADD_FAILURE() << "no interface";
        return result;
    }
    EXPECT_EQ(list->role(), QAccessible::List);
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* child = list->child(i);
        if (!child) {
            ADD_FAILURE() << "no child " << i;
            continue;
        }
        EXPECT_EQ(child->role(), QAccessible::ListItem);
        EXPECT_EQ(child->parent(), list);
        EXPECT_EQ(list->indexOfChild(child), i);
        EXPECT_EQ(list->child(i), child); // the same interface each time
        result.append({child->text(QAccessible::Name), bool(child->state().selected), bool(child->state().focused)});
    }
    return result;
}

void activate(QWidget* view) {
    view->show();
    view->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == view->window(); }));
}

TEST(ViewAccessibility, CollectionCellsAreListItemsWithNamesSelectionAndFocus) {
    NamedCells cells;
    IconCollectionView view;
    view.resize(400, 300);
    view.setDataSource(&cells);
    view.reloadData();
    activate(&view);

    using C = ChildState;
    EXPECT_EQ(children(&view),
              (QList<C>{{"item 0.0"}, {"item 0.1"}, {"item 0.2"}, {"item 1.0"}, {"item 1.1"}}));

    // A click selects and focuses a cell; Shift+Right extends to the next
    // section's first cell, which takes the focus.
    const QRectF third = view.itemRect({0, 2});
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.viewportPoint(third.center()));
    EXPECT_EQ(children(&view),
              (QList<C>{{"item 0.0"}, {"item 0.1"}, {"item 0.2", true, true}, {"item 1.0"}, {"item 1.1"}}));
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(
        children(&view),
        (QList<C>{
            {"item 0.0"}, {"item 0.1"}, {"item 0.2", true, false}, {"item 1.0", true, true}, {"item 1.1"}}));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    EXPECT_EQ(list->focusChild(), list->child(3));
    EXPECT_TRUE(list->state().multiSelectable);

    // The child under a point of the screen, and where it is.
    const QRectF last = view.itemRect({1, 1});
    const QPoint centre = view.viewport()->mapToGlobal(view.viewportPoint(last.center()));
    EXPECT_EQ(list->childAt(centre.x(), centre.y()), list->child(4));
    EXPECT_TRUE(list->child(4)->rect().contains(centre));

    // Without the focus no cell has it; the selection stays.
    view.clearFocus();
    EXPECT_EQ(list->focusChild(), nullptr);
    EXPECT_TRUE(list->child(3)->state().selected);
    EXPECT_FALSE(list->child(3)->state().focused);
    view.setDataSource(nullptr);
}

FileItem sized(uint64_t id, const QString& name) {
    FileItem item;
    item.id = id;
    item.name = name;
    item.kind = FileItem::Kind::file;
    return item;
}

TEST(ViewAccessibility, SizeMapTilesAreListItemsWithNamesSelectionAndFocus) {
    SizeMapView map;
    map.resize(600, 400);
    map.input = {{sized(1, QStringLiteral("video.mkv")), 600},
                 {sized(2, QStringLiteral("photo.jpg")), 300},
                 {sized(3, QStringLiteral("notes.txt")), 100}};
    map.relayoutCells();
    activate(&map);
    ASSERT_EQ(map.cells().size(), 3u);

    using C = ChildState;
    EXPECT_EQ(children(&map), (QList<C>{{"video.mkv"}, {"photo.jpg"}, {"notes.txt"}}));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&map);
    EXPECT_TRUE(list->child(1)->text(QAccessible::Description).startsWith(QStringLiteral("photo.jpg")));

    // A click on a tile selects it, and it has the focus.
    QTest::mouseClick(&map, Qt::LeftButton, {}, map.cells()[1].rect.center().toPoint());
    EXPECT_EQ(children(&map), (QList<C>{{"video.mkv"}, {"photo.jpg", true, true}, {"notes.txt"}}));
    EXPECT_EQ(list->focusChild(), list->child(1));
    const QPoint centre = map.mapToGlobal(map.cells()[2].rect.center().toPoint());
    EXPECT_EQ(list->childAt(centre.x(), centre.y()), list->child(2));

    // After a relayout with fewer items the interface follows the tiles.
    map.input.pop_back();
    map.relayoutCells();
    EXPECT_EQ(list->childCount(), 2);
}

// In a real pane, each view that draws its own items tells a screen reader
// the names of the files it shows and which one is selected.
TEST(ViewAccessibility, APaneTellsTheFileNamesAndTheSelectedFileInEachDrawnView) {
    const test::ViewModeKept kept;
    TempDir dir;
    dir.writeFile("f/alpha.txt", QByteArray(3000, 'a'));
    dir.writeFile("f/beta.txt", QByteArray(2000, 'b'));
    dir.writeFile("f/gamma.txt", QByteArray(1000, 'c'));
    FolderViewController pane(dir.url("f", true));
    pane.resize(720, 420);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isListed() && pane.visibleItems().size() == 3; }));
    const QUrl beta = dir.url("f/beta.txt");
    const struct {
        ViewMode mode;
        const char* name;
    } modes[] = {{ViewMode::icons, "icons"}, {ViewMode::gallery, "gallery"}, {ViewMode::sizeMap, "size map"}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        pane.setViewMode(mode.mode, false);
        // The gallery settles its first selection once the strip has loaded.
        QApplication::processEvents();
        pane.select({beta}, false);
        QWidget* view = nullptr;
        ASSERT_TRUE(waitFor([&] {
            for (QWidget* drawn : pane.findChildren<QWidget*>())
                if ((qobject_cast<IconCollectionView*>(drawn) || qobject_cast<SizeMapView*>(drawn)) &&
                    drawn->isVisible())
                    view = drawn;
            return view != nullptr;
        }));
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
        ASSERT_TRUE(list);
        ASSERT_TRUE(waitFor([&] { return list->childCount() == 3; })) << list->childCount();
        QSet<QString> names;
        QStringList selected;
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* child = list->child(i);
            ASSERT_TRUE(child);
            names.insert(child->text(QAccessible::Name));
            if (child->state().selected) selected.append(child->text(QAccessible::Name));
        }
        EXPECT_EQ(names, (QSet<QString>{"alpha.txt", "beta.txt", "gamma.txt"}));
        EXPECT_EQ(selected, QStringList{"beta.txt"});
    }
}

} // namespace
} // namespace kestrove::test
