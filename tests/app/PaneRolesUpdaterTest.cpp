#include "Browser/ViewSupport/PaneRolesUpdater.h"

#include "Browser/IconView/IconViewController.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/IconItem.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "BrowserTestSupport.h"
#include "FileCore/GitFixture.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "Operations/OperationCenter.h"
#include "PaneStandIns.h"
#include "Support/FolderSizes.h"
#include "Support/GitBadges.h"
#include "Support/Thumbnails.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QSet>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;

namespace {

// Walks of the old folder that never end on their own: they hold both of the
// measuring threads until they are cancelled. Folders elsewhere measure at once.
class HeldWalks {
public:
    explicit HeldWalks(QByteArray held) : m_walk(std::make_shared<Walk>(std::move(held))) {
        FolderSizes::shared().setWalk(m_walk);
    }
    ~HeldWalks() {
        {
            std::lock_guard lock(m_walk->lock);
            m_walk->released = true;
        }
        FolderSizes::shared().cancelPending();
        FolderSizes::shared().waitForDone();
        FolderSizes::shared().setWalk(nullptr);
    }
    int started() {
        std::lock_guard lock(m_walk->lock);
        return m_walk->started;
    }

private:
    struct Walk : FolderSizes::Walk {
        explicit Walk(QByteArray heldFolder) : held(std::move(heldFolder)) {}
        std::optional<FolderSizer::Result> measure(const QByteArray& path,
                                                   const FolderSizer::CancelTest& isCancelled) const override {
            if (!path.startsWith(held)) return FolderSizer::Result(7, 7, 1, 0);
            std::unique_lock guard(lock);
            ++started;
            while (!isCancelled() && !released)
                wake.wait_for(guard, std::chrono::milliseconds(2));
            return std::nullopt;
        }
        const QByteArray held;
        mutable std::mutex lock;
        mutable std::condition_variable wake;
        mutable int started = 0;
        bool released = false;
    };
    std::shared_ptr<Walk> m_walk;
};

// A server's pictures, each made only once the test hands its local copy
// over: until then its request stays pending.
class HeldServerPictures : public RemoteThumbnailSource {
public:
    bool wantsThumbnail(const FileItem& item) const override { return item.kind == FileItem::Kind::file; }
    void local(const FileItem& item, std::function<void(std::optional<QUrl>)> done) override {
        held.insert(item.name, std::move(done));
    }
    QHash<QString, std::function<void(std::optional<QUrl>)>> held;
};

// A server folder of `count` pictures named p000.png, p001.png, …
QList<FileItem> heldServerPictureRows(int count) {
    const RemoteLocation server(QUuid(QStringLiteral("0b6f1f9e-4d8a-4f53-9a55-3c2d1e7f6a21")), QStringLiteral("/"));
    QList<FileItem> pictures;
    for (int i = 0; i < count; ++i) {
        FileItem item;
        item.parent = server.url(true);
        item.name = QStringLiteral("p%1.png").arg(i, 3, 10, QLatin1Char('0'));
        item.kind = FileItem::Kind::file;
        item.size = 100;
        item.id = uint64_t(i + 1);
        pictures.append(item);
    }
    return pictures;
}

// A pane stand-in whose rows are what the test puts into its model, with a
// roles updater following them.
class PictureRowsHost : public QObject, public FileViewHost {
public:
    explicit PictureRowsHost(const QUrl& folder) : m_session(folder), m_updater(&m_model) {}
    FolderSession& session() override { return m_session; }
    PaneItemModel& itemModel() override { return m_model; }
    PaneRolesUpdater* rolesUpdater() override { return &m_updater; }
    void selectionChanged() override {}
    void open(const QList<FileItem>&, bool) override {}
    bool rename(const FileItem&, const QString&) override { return false; }
    bool drop(const QList<QUrl>&, const QUrl&, Qt::DropAction) override { return false; }
    QMenu* contextMenu(const QList<FileItem>&) override { return nullptr; }

private:
    FolderSession m_session;
    PaneItemModel m_model;
    PaneRolesUpdater m_updater;
};

QSet<int> pendingRows(FolderViewController& pane) {
    QSet<int> rows;
    const PaneItemModel& model = pane.itemModel();
    QSet<QUrl> pending;
    for (const QUrl& url : pane.rolesUpdater()->pending())
        pending.insert(url);
    for (int row = 0; row < model.rowCount(); ++row)
        if (pending.contains(model.item(row).url())) rows.insert(row);
    return rows;
}

} // namespace

namespace {

// Folder sizes by name: folders named "big…" measure 1,000 bytes, the others 10.
class SizedByNameWalks {
public:
    SizedByNameWalks() : m_walk(std::make_shared<Walk>()) { FolderSizes::shared().setWalk(m_walk); }
    ~SizedByNameWalks() {
        FolderSizes::shared().cancelPending();
        FolderSizes::shared().waitForDone();
        FolderSizes::shared().setWalk(nullptr);
    }

private:
    struct Walk : FolderSizes::Walk {
        std::optional<FolderSizer::Result> measure(const QByteArray& path,
                                                   const FolderSizer::CancelTest&) const override {
            const int64_t bytes = path.mid(path.lastIndexOf('/') + 1).startsWith("big") ? 1000 : 10;
            return FolderSizer::Result(bytes, bytes, 1, 0);
        }
    };
    std::shared_ptr<Walk> m_walk;
};

// A shown pane of the folder in a list view, whatever view mode earlier
// tests left in the settings.
struct RolesListPane {
    struct ListViews {
        ListViews() { test::standInViewMaker([](ViewMode) { return std::make_unique<ListViewController>(); }); }
        ~ListViews() { test::standInViewMaker(nullptr); }
    } views;
    FolderViewController pane;

    explicit RolesListPane(const QUrl& folder) : pane(folder) {
        pane.resize(700, 400);
        pane.show();
    }
    bool listed() {
        return waitFor([&] { return pane.isListed(); }) && list();
    }
    ListViewController* list() { return dynamic_cast<ListViewController*>(pane.fileView()); }
};

} // namespace

// The list's size bars are scaled to the biggest measured folder shown: a
// file that comes leaves the scale be, the biggest folder going changes it.
TEST(PaneRolesUpdater, TheListScalesSizeBarsToTheBiggestFolderShownAsRowsComeAndGo) {
    test::TempDir dir;
    dir.makeFolder("f/big");
    dir.makeFolder("f/small");
    SizedByNameWalks sizes;
    RolesListPane shown(dir.url("f", true));
    ASSERT_TRUE(shown.listed());
    FolderViewController& pane = shown.pane;
    ListViewController* list = shown.list();
    ASSERT_TRUE(waitFor([&] {
        return FolderSizes::shared().sizeOf(dir.url("f/big", true)) &&
               FolderSizes::shared().sizeOf(dir.url("f/small", true));
    }));
    ASSERT_TRUE(waitFor([&] { return list->biggestFolder() == 1000; }));

    dir.writeFile("f/file", "abc");
    ASSERT_TRUE(waitFor([&] { return pane.itemModel().rowCount() == 3; }));
    EXPECT_EQ(list->biggestFolder(), 1000);

    ASSERT_TRUE(QDir(QString::fromUtf8(dir.path("f/big"))).removeRecursively());
    ASSERT_TRUE(waitFor([&] { return pane.itemModel().rowCount() == 2; }));
    EXPECT_EQ(list->biggestFolder(), 10);
}

// A folder row's size follows the folder: a file another program writes
// into it, one the program itself copies there, and a change deeper down
// at Refresh; each time the row shows the size measured afresh.
TEST(PaneRolesUpdater, AFolderRowsSizeIsMeasuredAgainAfterItChanges) {
    test::TempDir dir;
    dir.writeFile("f/box/a", QByteArray(100, 'x'));
    dir.writeFile("f/box/in/old", QByteArray(1, 'x'));
    dir.writeFile("source", QByteArray(1000, 'x'));
    RolesListPane shown(dir.url("f", true));
    ASSERT_TRUE(shown.listed());
    FolderViewController& pane = shown.pane;
    const auto shownSize = [&] {
        const PaneItemModel& model = pane.itemModel();
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.item(row).name == u"box")
                return model.index(row, 0).data(PaneItemModel::measuredSizeRole).toLongLong();
        return qint64(-1);
    };
    ASSERT_TRUE(waitFor([&] { return shownSize() == 101; }));
    ASSERT_TRUE(waitFor([&] { return FolderSizes::shared().watchedKeys().contains(QString::fromUtf8(dir.path("f/box"))); }));

    dir.writeFile("f/box/b", QByteArray(20, 'x'));
    EXPECT_TRUE(waitFor([&] { return shownSize() == 121; }, 10000)) << shownSize();

    // Into a folder nothing watches: the operation's own record tells.
    OperationCenter::shared().transfer(TransferEngine::Mode::copy, {dir.url("source")}, dir.url("f/box/in", true));
    EXPECT_TRUE(waitFor([&] { return shownSize() == 1121; }, 10000)) << shownSize();

    // Deeper than any folder watched: Refresh measures again.
    {
        QFile more(QString::fromUtf8(dir.path("f/box/in/old")));
        ASSERT_TRUE(more.open(QIODevice::Append));
        more.write(QByteArray(9, 'x'));
    }
    pane.reloadFolder();
    EXPECT_TRUE(waitFor([&] { return shownSize() == 1130; }, 10000)) << shownSize();
}

TEST(PaneRolesUpdater, AsksForTheShownRowsAndCancelsOnScrollAndNavigation) {
    test::TempDir dir;
    for (int i = 0; i < 300; ++i)
        dir.makeFolder("f/d" + QByteArray::number(i).rightJustified(3, '0'));
    dir.writeFile("g/x/file", "abc");
    HeldWalks walks(dir.path("f"));
    RolesListPane shown(dir.url("f", true));
    ASSERT_TRUE(shown.listed());
    FolderViewController& pane = shown.pane;
    ListViewController* list = shown.list();
    PaneRolesUpdater* updater = pane.rolesUpdater();

    // The shown rows and a band of one screenful: the top of the folder only.
    ASSERT_TRUE(waitFor([&] { return !updater->pending().isEmpty() && walks.started() == 2; }));
    const auto [bandFirst, bandLast] = updater->band();
    EXPECT_EQ(bandFirst, 0);
    EXPECT_GT(bandLast, 5);
    EXPECT_LT(bandLast, 60);
    QSet<int> rows = pendingRows(pane);
    EXPECT_EQ(rows.size(), bandLast + 1);
    for (int row : rows)
        EXPECT_LE(row, bandLast);

    // Scrolled to the end: the rows left behind leave the queue, their walks stop.
    const QUrl top = pane.itemModel().item(0).url();
    list->outlineView()->verticalScrollBar()->setValue(list->outlineView()->verticalScrollBar()->maximum());
    ASSERT_TRUE(waitFor([&] { return updater->band().second == 299; }));
    EXPECT_FALSE(FolderSizes::shared().isInFlight(top));
    rows = pendingRows(pane);
    ASSERT_FALSE(rows.isEmpty());
    for (int row : rows)
        EXPECT_GE(row, updater->band().first);
    ASSERT_TRUE(waitFor([&] { return walks.started() >= 4; })); // two new walks took the threads

    // A new folder: nothing of the old one is waited for, and its own sizes
    // arrive although the old walks never end by themselves.
    const QList<QUrl> old = updater->pending();
    pane.goTo(dir.url("g", true));
    ASSERT_TRUE(waitFor([&] { return pane.isListed() && pane.itemModel().rowCount() == 1; }));
    for (const QUrl& folder : old)
        EXPECT_FALSE(FolderSizes::shared().isInFlight(folder)) << folder.toString().toStdString();
    const QUrl x = dir.url("g/x", true);
    ASSERT_TRUE(waitFor([&] { return FolderSizes::shared().sizeOf(x).has_value(); }));
    EXPECT_EQ(pane.itemModel().index(0, 0).data(PaneItemModel::measuredSizeRole).toLongLong(), 7);
}

TEST(PaneRolesUpdater, ThumbnailsAreAskedForTheShownBandAndArriveAsChangesOfTheirRows) {
    test::TempDir dir;
    dir.writeFile("copy.png", test::pngOf(16, 8, Qt::darkCyan));
    auto source = std::make_shared<HeldServerPictures>();
    Thumbnails::shared().setRemoteSource(source);
    struct Restore {
        ~Restore() { Thumbnails::shared().setRemoteSource(nullptr); }
    } restore;
    const int pendingBefore = Thumbnails::shared().pendingCount();

    // A server folder of 300 pictures, rows 100 to 109 on screen.
    const RemoteLocation server(QUuid(QStringLiteral("0b6f1f9e-4d8a-4f53-9a55-3c2d1e7f6a21")), QStringLiteral("/"));
    QList<FileItem> pictures;
    for (int i = 0; i < 300; ++i) {
        FileItem item;
        item.parent = server.url(true);
        item.name = QStringLiteral("p%1.png").arg(i, 3, 10, QLatin1Char('0'));
        item.kind = FileItem::Kind::file;
        item.size = 100;
        item.id = uint64_t(i + 1);
        pictures.append(item);
    }
    PaneItemModel model;
    model.setContents(FolderContents(pictures, FileSortOrder(), false, QString()));
    PaneRolesUpdater updater(&model);
    QList<std::pair<int, QList<int>>> changes;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                         for (int row = from.row(); row <= to.row(); ++row)
                             changes.append({row, roles});
                     });
    updater.setThumbnailSize(160);
    updater.setVisibleRange(100, 109);
    const auto names = [&](int first, int last) {
        QStringList out;
        for (int row = first; row <= last; ++row)
            out.append(model.item(row).name);
        out.sort();
        return out;
    };
    const auto heldNames = [&] {
        QStringList out = source->held.keys();
        out.sort();
        return out;
    };
    // The shown rows and a screenful on either side; nothing else.
    ASSERT_TRUE(waitFor([&] { return source->held.size() == 30; }));
    runFor(20);
    EXPECT_EQ(updater.band(), std::make_pair(90, 119));
    EXPECT_EQ(heldNames(), names(90, 119));
    EXPECT_EQ(updater.pendingThumbnails().size(), 30);
    EXPECT_EQ(Thumbnails::shared().pendingCount(), pendingBefore + 30);

    // One arrives: a change of its row only, and the picture is there.
    source->held.take(model.item(100).name)(dir.url("copy.png"));
    ASSERT_TRUE(waitFor([&] { return !changes.isEmpty(); }));
    runFor(20);
    EXPECT_EQ(changes, (QList<std::pair<int, QList<int>>>{{100, {PaneRolesUpdater::thumbnailRole}}}));
    EXPECT_TRUE(updater.thumbnail(model.item(100)).has_value());
    EXPECT_FALSE(updater.thumbnail(model.item(101)).has_value());

    // Scrolled away: the rows left behind give up their requests, and a
    // picture that comes for one of them anyway changes nothing.
    changes.clear();
    updater.setVisibleRange(250, 259);
    ASSERT_TRUE(waitFor([&] { return updater.band() == std::make_pair(240, 269); }));
    EXPECT_EQ(Thumbnails::shared().pendingCount(), pendingBefore + 30);
    QStringList pending = updater.pendingThumbnails();
    ASSERT_EQ(pending.size(), 30);
    for (const QString& path : pending)
        EXPECT_GE(path.section(QLatin1Char('/'), -1), QStringLiteral("p240.png"));
    source->held.take(model.item(95).name)(dir.url("copy.png"));
    runFor(100);
    EXPECT_TRUE(changes.isEmpty());

    // A new folder: nothing of the old one is waited for.
    FileItem folder;
    folder.parent = server.url(true);
    folder.name = QStringLiteral("elsewhere");
    folder.kind = FileItem::Kind::folder;
    folder.id = 9999;
    model.setContents(FolderContents({folder}, FileSortOrder(), false, QString()));
    EXPECT_TRUE(updater.pendingThumbnails().isEmpty());
    EXPECT_EQ(Thumbnails::shared().pendingCount(), pendingBefore);
}

// The icon and list views draw the pictures the pane's updater holds, and
// the updater asks for those of the rows on screen and a band around them
// only: the views themselves ask for none.
TEST(PaneRolesUpdater, TheIconAndListViewsDrawThePicturesAskedForTheRowsTheyShow) {
    test::TempDir dir;
    const QColor colour(0, 128, 128);
    dir.writeFile("copy.png", test::pngOf(16, 8, colour));
    auto source = std::make_shared<HeldServerPictures>();
    Thumbnails::shared().setRemoteSource(source);
    struct Restore {
        ~Restore() { Thumbnails::shared().setRemoteSource(nullptr); }
    } restore;

    enum class Kind { icons, list };
    for (const Kind kind : {Kind::icons, Kind::list}) {
        SCOPED_TRACE(kind == Kind::icons ? "icons" : "list");
        source->held.clear();
        Thumbnails::shared().clearMemoryCache();
        const int pendingBefore = Thumbnails::shared().pendingCount();
        PictureRowsHost host(dir.url("", true));
        PaneItemModel& model = host.itemModel();
        PaneRolesUpdater& updater = *host.rolesUpdater();
        model.setContents(FolderContents(heldServerPictureRows(300), FileSortOrder(), false, QString()));
        std::unique_ptr<FileView> view;
        if (kind == Kind::icons)
            view = std::make_unique<IconViewController>();
        else
            view = std::make_unique<ListViewController>();
        view->setHost(&host, &host);
        auto* icons = dynamic_cast<IconViewController*>(view.get());
        auto* list = dynamic_cast<ListViewController*>(view.get());
        QAbstractScrollArea* area = icons ? static_cast<QAbstractScrollArea*>(icons->collection())
                                          : static_cast<QAbstractScrollArea*>(list->outlineView());
        view->view()->resize(700, 400);
        view->view()->show();
        ASSERT_TRUE(waitFor([&] { return area->verticalScrollBar()->maximum() > 0; }));

        // The rows on screen and where the view draws a row's picture.
        const auto shownRows = [&]() -> std::pair<int, int> {
            if (icons) {
                const QList<IndexPath> paths = icons->collection()->visibleIndexPaths();
                return {paths.first().item, paths.last().item};
            }
            FileOutlineView* outline = list->outlineView();
            const QModelIndex bottom = outline->indexAt(QPoint(0, outline->viewport()->height() - 1));
            return {outline->indexAt(QPoint(0, 0)).row(), bottom.isValid() ? bottom.row() : 299};
        };
        const auto drawnInColour = [&](int row) {
            QRect rect;
            if (icons)
                rect = QRectF(icons->collection()->viewportPoint(icons->collection()->itemRect({0, row}).topLeft()),
                              icons->collection()->itemRect({0, row}).size())
                           .toRect();
            else
                rect = list->outlineView()->visualRect(list->model().index(row, 0));
            const QImage shot = area->viewport()->grab().toImage();
            const double ratio = shot.devicePixelRatio();
            int found = 0;
            for (int y = int(rect.top() * ratio); y < int(rect.bottom() * ratio); ++y)
                for (int x = int(rect.left() * ratio); x < int(rect.right() * ratio); ++x)
                    if (shot.valid(x, y) && shot.pixelColor(x, y) == colour) ++found;
            return found > 0;
        };
        const auto heldRows = [&] {
            QList<int> rows;
            for (const QString& name : source->held.keys())
                rows.append(name.mid(1, 3).toInt());
            std::sort(rows.begin(), rows.end());
            return rows;
        };

        // Scrolled to the middle: the rows shown and a band around them are
        // asked for, in one run, and nothing far from them.
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2);
        ASSERT_TRUE(waitFor([&] {
            const auto [first, last] = shownRows();
            const QList<int> rows = heldRows();
            return first > 0 && !rows.isEmpty() && rows.first() < first && rows.last() > last;
        }));
        runFor(20);
        const auto [first, last] = shownRows();
        QList<int> rows = heldRows();
        EXPECT_EQ(rows.last() - rows.first() + 1, rows.size());
        EXPECT_GT(rows.first(), 0);
        EXPECT_LT(rows.last(), 299);
        EXPECT_EQ(Thumbnails::shared().pendingCount(), pendingBefore + rows.size());

        // One arrives: a change of its row only, which the view draws.
        QList<std::pair<int, QList<int>>> changes;
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &host,
                         [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                             for (int row = from.row(); row <= to.row(); ++row)
                                 changes.append({row, roles});
                         });
        const int middle = (first + last) / 2;
        EXPECT_FALSE(drawnInColour(middle));
        source->held.take(model.item(middle).name)(dir.url("copy.png"));
        ASSERT_TRUE(waitFor([&] { return !changes.isEmpty(); }));
        runFor(20);
        EXPECT_EQ(changes, (QList<std::pair<int, QList<int>>>{{middle, {PaneRolesUpdater::thumbnailRole}}}));
        EXPECT_TRUE(drawnInColour(middle));
        EXPECT_FALSE(drawnInColour(middle + 1));

        // Scrolled to the end: the rows left behind give up their requests,
        // and a picture that comes for one of them anyway changes nothing.
        changes.clear();
        const int behind = last;
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        ASSERT_TRUE(waitFor([&] { return shownRows().second == 299 && !updater.pendingThumbnails().isEmpty() &&
                                         updater.pendingThumbnails().first() > model.item(behind).url().path(); }));
        runFor(20);
        for (const QString& path : updater.pendingThumbnails())
            EXPECT_GT(path, model.item(behind).url().path());
        EXPECT_EQ(Thumbnails::shared().pendingCount(), pendingBefore + updater.pendingThumbnails().size());
        source->held.take(model.item(behind).name)(dir.url("copy.png"));
        runFor(100);
        EXPECT_TRUE(changes.isEmpty());

        // A new folder: nothing of the old one is waited for.
        FileItem folder;
        folder.parent = model.item(0).parent;
        folder.name = QStringLiteral("elsewhere");
        folder.kind = FileItem::Kind::folder;
        folder.id = 9999;
        model.setContents(FolderContents({folder}, FileSortOrder(), false, QString()));
        runFor(20);
        EXPECT_TRUE(updater.pendingThumbnails().isEmpty());
        EXPECT_EQ(Thumbnails::shared().pendingCount(), pendingBefore);
        view.reset();
    }
}

TEST(PaneRolesUpdater, AChangedGitStateArrivesAsAChangeOfThatRowOnly) {
    UserDefaults::standard().remove(GitCache::settingKey);
    test::TempDir dir;
    test::GitFixture repo(dir.path("repo"));
    repo.write("a.txt", "a");
    repo.write("b.txt", "b");
    repo.add({"a.txt", "b.txt"});
    repo.commit("first");
    QList<FileItem> files;
    for (const char* name : {"a.txt", "b.txt"})
        files.append(FileItem::make(dir.url(QByteArray("repo/") + name)).value());
    PaneItemModel model;
    model.setContents(FolderContents(files, FileSortOrder(), false, QString()));
    PaneRolesUpdater updater(&model);
    QList<std::pair<int, QList<int>>> changes;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                         for (int row = from.row(); row <= to.row(); ++row)
                             changes.append({row, roles});
                     });
    updater.setWantsGitBadges(true);
    updater.setVisibleRange(0, 1);
    // The repository is found and read; clean files change nothing.
    const QUrl folder = dir.url("repo", true);
    ASSERT_TRUE(waitFor([&] { return GitCache::shared().status(folder).has_value(); }));
    runFor(20);
    EXPECT_TRUE(changes.isEmpty());

    repo.write("a.txt", "changed");
    GitCache::shared().refresh(folder);
    ASSERT_TRUE(waitFor([&] { return !changes.isEmpty(); }));
    runFor(20);
    const std::optional<int> a = model.rowOf(dir.url("repo/a.txt"));
    ASSERT_TRUE(a);
    EXPECT_EQ(changes, (QList<std::pair<int, QList<int>>>{{*a, {PaneRolesUpdater::gitRole}}}));
}
