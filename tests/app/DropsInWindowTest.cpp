// Drags over a window's file view, sent to the window as the windowing
// system hands them over (the window finds the widget under the pointer):
// a folder crossed on the way starts and stops its spring-loading, and
// files from another program dropped on a folder land in that folder, in
// every view that takes drops.
#include "Browser/ColumnView/ColumnTable.h"
#include "Browser/ColumnView/ColumnViewController.h"
#include "Browser/IconView/IconViewController.h"
#include "Browser/ListView/ListOutlineView.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/MosaicView/MosaicViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/IconCollectionView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "ShellWiring.h"
#include "Support/SpringLoader.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QWindow>
#include <gtest/gtest.h>
#include <optional>

using namespace kestrove;
using namespace kestrove::test;

namespace {

constexpr ViewMode viewsTakingDrops[] = {ViewMode::list, ViewMode::icons, ViewMode::columns, ViewMode::mosaic};

class DropsInWindow : public ::testing::Test {
protected:
    TempDir dir;
    std::optional<ShellWiring> wiring;
    ViewModeKept modeKept;
    BrowserWindowController* window = nullptr;
    FolderViewController* pane = nullptr;

    void SetUp() override {
        wiring.emplace();
        routeCommandsThroughWindows();
        dir.writeFile("f/box/inside.txt", "x");
        dir.writeFile("f/note.txt", "x");
        dir.writeFile("f/zebra.txt", "x");
        window = BrowserWindowController::open(dir.url("f", true));
        ASSERT_TRUE(window);
        pane = window->folder();
        window->window()->move(0, 0);
        window->window()->resize(1000, 640);
        window->window()->show();
        settle();
        ASSERT_TRUE(waitFor([&] { return pane->visibleItems().count() == 3; }));
    }
    void TearDown() override {
        SpringLoader::shared().cancel();
        closeWindowsAndForget();
    }

    void show(ViewMode mode) {
        pane->setViewMode(mode, false);
        settle();
        focus(pane);
    }

    // Where the item named `name` is drawn, in the window's coordinates.
    std::optional<QPoint> cellOf(const QString& name) const {
        const QUrl url = dir.url("f/" + name.toUtf8(), name == u"box");
        const auto inWindow = [&](QWidget* surface, QPoint at) -> std::optional<QPoint> {
            if (!surface || !surface->rect().contains(at)) return std::nullopt;
            return surface->mapTo(window->window(), at);
        };
        FileView* view = pane->fileView();
        if (auto* list = dynamic_cast<ListViewController*>(view)) {
            const QRect row = listRowOf(list->outlineView(), name);
            return row.isValid() ? inWindow(list->outlineView()->viewport(), {row.left() + 40, row.center().y()})
                                 : std::nullopt;
        }
        if (auto* columns = dynamic_cast<ColumnViewController*>(view)) {
            ColumnTable* table = columns->table(0);
            if (!table) return std::nullopt;
            const QList<FileItem>& items = table->columnModel()->items();
            for (int row = 0; row < items.size(); ++row)
                if (items.at(row).name == name)
                    return inWindow(table->viewport(), table->visualRect(table->columnModel()->index(row)).center());
            return std::nullopt;
        }
        IconCollectionView* grid = nullptr;
        if (auto* icons = dynamic_cast<IconViewController*>(view)) grid = icons->collection();
        if (auto* mosaic = dynamic_cast<MosaicViewController*>(view)) grid = mosaic->collectionView();
        if (!grid) return std::nullopt;
        // The view's own cell for the item: the one it selects for it.
        pane->select({url}, false);
        settle();
        const QList<IndexPath> cells = grid->selectionIndexPaths();
        pane->clearSelection();
        if (cells.size() != 1) return std::nullopt;
        // Selecting may have scrolled it into view: every cell is found from the top.
        grid->scrollToTop();
        settle();
        return inWindow(grid->viewport(), grid->viewportPoint(grid->itemRect(cells.first()).center()));
    }

    // A drag from another program: its files and the one operation it proposes.
    static std::unique_ptr<QMimeData> draggedFiles(const QList<QUrl>& urls) {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(urls);
        return data;
    }
    // The pointer reaches `at` in the window, or the drag is dropped there.
    void dragTo(const QMimeData& data, QPoint at, bool entering = false) {
        QWindow* surface = window->window()->windowHandle();
        if (entering) {
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(surface, &enter);
        }
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(surface, &move);
    }
    bool dropAt(const QMimeData& data, QPoint at) {
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window->window()->windowHandle(), &drop);
        return drop.isAccepted();
    }
    void leave() {
        QDragLeaveEvent leaving;
        QCoreApplication::sendEvent(window->window()->windowHandle(), &leaving);
    }
};

TEST_F(DropsInWindow, LeavingAFolderOnTheWayStopsItsSpringLoading) {
    const std::unique_ptr<QMimeData> data = draggedFiles({FileUrl::fromPath(dir.writeFile("elsewhere.txt", "x"))});
    for (const ViewMode mode : viewsTakingDrops) {
        SCOPED_TRACE(toString(mode).toStdString());
        show(mode);
        const std::optional<QPoint> folder = cellOf(QStringLiteral("box"));
        const std::optional<QPoint> file = cellOf(QStringLiteral("note.txt"));
        ASSERT_TRUE(folder && file);
        dragTo(*data, *folder, true);
        const std::optional<QUrl> opening = SpringLoader::shared().target();
        ASSERT_TRUE(opening);
        EXPECT_EQ(FileUrl::path(opening->adjusted(QUrl::StripTrailingSlash)), dir.path("f/box"));
        // On to a file: the folder crossed no longer opens.
        dragTo(*data, *file);
        EXPECT_EQ(SpringLoader::shared().target(), std::nullopt);
        // Back over it, then out of the window.
        dragTo(*data, *folder);
        EXPECT_TRUE(SpringLoader::shared().target());
        leave();
        EXPECT_EQ(SpringLoader::shared().target(), std::nullopt);
        SpringLoader::shared().cancel();
        EXPECT_EQ(FileUrl::path(pane->folder().adjusted(QUrl::StripTrailingSlash)), dir.path("f"));
    }
}

// Files of another folder, and files of the folder shown (from another
// program showing it too, so the drag comes in over a place that can't
// take them), land in the folder they are dropped on.
TEST_F(DropsInWindow, FilesFromAnotherProgramDroppedOnAFolderGoIntoIt) {
    for (const ViewMode mode : viewsTakingDrops) {
        for (const bool fromHere : {false, true}) {
            SCOPED_TRACE(toString(mode).toStdString() + (fromHere ? " from the folder shown" : " from elsewhere"));
            show(mode);
            const QByteArray name = "from-" + toString(mode).toUtf8() + (fromHere ? "-here" : "") + ".txt";
            const QByteArray source = fromHere ? "f/" + name : "src/" + name;
            const std::unique_ptr<QMimeData> data = draggedFiles({FileUrl::fromPath(dir.writeFile(source, "x"))});
            if (fromHere) {
                ASSERT_TRUE(waitFor([&] { return cellOf(QString::fromUtf8(name)).has_value(); }));
            }
            const std::optional<QPoint> folder = cellOf(QStringLiteral("box"));
            const std::optional<QPoint> file = cellOf(QStringLiteral("zebra.txt"));
            ASSERT_TRUE(folder && file);
            // In over a file, on to the folder.
            dragTo(*data, *file, true);
            dragTo(*data, *folder);
            EXPECT_TRUE(dropAt(*data, *folder));
            EXPECT_TRUE(waitFor([&] { return exists(dir.path("f/box/" + name)); }));
            EXPECT_TRUE(exists(dir.path(source))); // copied, as offered
            // The folder shown holds what it held for the next view.
            if (fromHere) {
                ASSERT_TRUE(QFile::remove(QString::fromUtf8(dir.path(source))));
                ASSERT_TRUE(waitFor([&] { return pane->visibleItems().count() == 3; }));
            }
        }
    }
}

} // namespace
