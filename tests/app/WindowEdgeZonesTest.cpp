// The window's edge zones: where they lie, the one folder they take, a folder
// dropped on one opening beside the pane, and drags through the window.
#include "WindowTestFixture.h"

using namespace kestrove;
using namespace kestrove::test;

namespace {

TEST_F(WindowTest, EdgeZonesLieAlongThreeSides) {
    const QSize pane(400, 300);
    struct Case {
        PaneEdge edge;
        QRect zone;
    };
    const Case cases[] = {
        {PaneEdge::left, QRect(0, 60, 28, 212)},
        {PaneEdge::right, QRect(372, 60, 28, 212)},
        {PaneEdge::bottom, QRect(0, 272, 400, 28)},
        {PaneEdge::top, QRect()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EdgeDropView::zoneRect(c.edge, pane), c.zone) << int(c.edge);
    EXPECT_EQ(EdgeDropView::zoneRect(PaneEdge::left, QSize(100, 50)).height(), 0);
}

TEST_F(WindowTest, OnlyOneFolderIsAcceptedByAnEdgeZone) {
    auto mime = [](const QList<QUrl>& urls) {
        auto* data = new QMimeData;
        data->setUrls(urls);
        return std::unique_ptr<QMimeData>(data);
    };
    struct Case {
        const char* name;
        QList<QUrl> urls;
        bool accepted;
    };
    const Case cases[] = {
        {"one folder", {folder("A")}, true},
        {"two folders", {folder("A"), folder("B")}, false},
        {"a file", {dir.url("file.txt")}, false},
        {"a missing item", {dir.url("gone", true)}, false},
        {"not a file", {QUrl(QStringLiteral("https://example.com/"))}, false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EdgeDropView::folder(mime(c.urls).get()).has_value(), c.accepted) << c.name;
}

TEST_F(WindowTest, DroppingAFolderOnAnEdgeOpensItBeside) {
    BrowserWindowController* w = openWindow();
    FolderViewController* a = w->folder();
    settle();
    QMimeData data;
    data.setUrls({folder("B")});
    const QPoint right(a->width() - 5, a->height() / 2);
    QDragEnterEvent enter(right, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(a, &enter);
    EXPECT_TRUE(enter.isAccepted());
    auto zones = a->findChildren<EdgeDropView*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(zones.size(), 3);
    auto hovering = [&] {
        for (EdgeDropView* z : zones)
            if (z->isHovering()) return z->edge();
        return PaneEdge::top;
    };
    // Whether the drag carries a folder is asked off the main thread; the zone lights up on the answer.
    EXPECT_TRUE(test::waitFor([&] { return hovering() == PaneEdge::right; }));
    // The top of a side edge is no zone.
    QDragMoveEvent top(QPoint(a->width() - 5, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(a, &top);
    EXPECT_EQ(hovering(), PaneEdge::top);
    QDropEvent drop(right, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(a, &drop);
    EXPECT_TRUE(drop.isAccepted());
    settle();
    ASSERT_EQ(w->panes().size(), 2);
    EXPECT_EQ(w->panes().first(), a);
    EXPECT_EQ(path(w->panes().last()), dir.path("B"));
    // A drop reaching a view inside the pane counts too; a file is left to the view.
    QMimeData file;
    file.setUrls({dir.url("file.txt")});
    QWidget* inner = a->findChild<QWidget*>(QStringLiteral("ListView"));
    ASSERT_TRUE(inner);
    const QPoint bottom = inner->mapFrom(a, QPoint(a->width() / 2, a->height() - 5));
    QDropEvent refused(bottom, Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(inner, &refused);
    EXPECT_FALSE(refused.isAccepted());
    settle();
    EXPECT_EQ(w->panes().size(), 2);
    // Installing again leaves the three zones.
    EdgeDropView::install(a, [](PaneEdge, const QUrl&) {});
    EXPECT_EQ(a->findChildren<EdgeDropView*>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
    // A full window refuses the split.
    while (w->split(nullptr, PaneEdge::right)) {
    }
    EXPECT_EQ(w->panes().size(), 16);
    QDropEvent full(right, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(a, &full);
    settle();
    EXPECT_EQ(w->panes().size(), 16);
}

// Drags come through the window as a desktop delivers them, to whatever lies
// under the pointer: with the inspector shown, that is the inspector at the
// pane's right edge. A zone that takes the drag also ends a spring-load the
// view under it had started, so the pane the drag left doesn't move on.
TEST_F(WindowTest, EdgeZonesTakeDragsThroughTheWindow) {
    const bool inspectorWas = Preferences::shared().showInspector();
    const auto restore = qScopeGuard([&] { Preferences::shared().setShowInspector(inspectorWas); });
    struct Case {
        const char* name;
        bool inspector;
    };
    for (const Case& c : {Case{"inspector shown", true}, Case{"inspector hidden", false}}) {
        SCOPED_TRACE(c.name);
        Preferences::shared().setShowInspector(c.inspector);
        BrowserWindowController* w = openWindow();
        FolderViewController* a = w->folder();
        a->setViewMode(ViewMode::list, false);
        settle();
        QWindow* handle = a->window()->windowHandle();
        ASSERT_TRUE(handle);
        auto* inspector = a->findChild<InspectorView*>();
        ASSERT_TRUE(inspector);
        ASSERT_EQ(inspector->isVisible(), c.inspector);
        QMimeData data;
        data.setUrls({folder("B")});
        const auto at = [&](QPoint inPane) { return QPointF(a->mapTo(a->window(), inPane)); };
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        // Resting on the folder row "Photos" starts a spring-load.
        QAbstractItemView* list = nullptr;
        ASSERT_TRUE(test::waitFor([&] {
            list = a->findChild<QAbstractItemView*>(QStringLiteral("ListView"));
            return list && list->model() && list->model()->rowCount() > 0;
        }));
        const QRect row = list->visualRect(list->model()->index(0, 0));
        const QPoint onFolder = list->viewport()->mapTo(a, row.center());
        QDragEnterEvent enter(at(onFolder).toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &enter);
        QDragMoveEvent rest(at(onFolder).toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &rest);
        EXPECT_TRUE(SpringLoader::shared().target().has_value());
        // On along the row into the right zone (over the list itself while
        // the inspector is hidden): it lights up, and the spring-load ends.
        const QPoint right(a->width() - 14, onFolder.y());
        auto* zone = a->findChild<EdgeDropView*>(QStringLiteral("EdgeDropRight"));
        ASSERT_TRUE(zone && zone->geometry().contains(right));
        EXPECT_TRUE(test::waitFor([&] {
            QDragMoveEvent move(at(right).toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(handle, &move);
            return zone->isHovering();
        }));
        EXPECT_FALSE(SpringLoader::shared().target().has_value());
        QDropEvent drop(at(right), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &drop);
        EXPECT_TRUE(drop.isAccepted());
        ASSERT_TRUE(test::waitFor([&] { return w->panes().size() == 2; }));
        EXPECT_EQ(path(w->panes().first()), dir.path("A"));
        EXPECT_EQ(path(w->panes().last()), dir.path("B"));
        w->close();
        settle();
    }
}

} // namespace
