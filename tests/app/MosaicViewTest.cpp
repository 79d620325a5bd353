/*
 * Checks the width-to-height ratios that size the mosaic's tiles, and the selection, typing, menus
 * and drops on those tiles. Some tests drive a bare controller: measure() sets default ratios at
 * once and starts a pass, waitForMeasuring() brings in its results, and generation() tells passes
 * apart so that late results can be dropped. The others open a folder pane through MosaicPane and
 * look tiles up by name in its listing. View maker, clock, server copies and defaults are shared
 * by the whole process, so a test that changes them puts them back or clears them.
 */
#include "Browser/GalleryView/PictureRotation.h"
#include "Browser/MosaicView/MosaicViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/PaneServices.h"
#include "BrowserTestSupport.h"
#include "Design/HeaderControls.h"
#include "FileCore/Remote/RemoteFileItem.h"
#include "PaneStandIns.h"
#include "Support/SpringLoader.h"
#include "Support/Thumbnails.h"
#include "common/TestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScopeGuard>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;

namespace {

// A plain picture encoded in memory. Only its size matters to the tests, which read the ratio as
// width over height.
QByteArray picture(const char* format, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

// A folder pane already listed, switched to the mosaic and measured when the constructor returns.
struct MosaicPane {
    explicit MosaicPane(const QUrl& folder) {
        // Set before the pane is built, so the views it asks for come from here. Modes other than
        // the mosaic get null.
        test::standInViewMaker([](ViewMode mode) -> std::unique_ptr<FileView> {
            if (mode == ViewMode::mosaic) return std::make_unique<MosaicViewController>();
            return nullptr;
        });
        pane = std::make_unique<FolderViewController>(folder);
        pane->resize(900, 600);
        pane->show();
        // The listing has to be there before the mosaic is measured. A constructor can't use
        // ASSERT, which returns from the function, so a timeout is recorded and the setup goes on.
        EXPECT_TRUE(waitFor([&] { return pane->isListed(); }));
        pane->setViewMode(ViewMode::mosaic, false);
        mosaic().waitForMeasuring();
    }
    ~MosaicPane() {
        pane.reset();
        test::standInViewMaker(nullptr);
    }
    // The cast holds only while the pane is in mosaic mode.
    MosaicViewController& mosaic() { return *static_cast<MosaicViewController*>(pane->fileView()); }
    QStringList selectedNames() {
        QStringList names;
        for (const FileItem& item : mosaic().selectedItems())
            names.append(item.name);
        return names;
    }
    // The index in the listing, which is also the index into aspects() and the tile's item number;
    // -1 for a name that isn't listed.
    int position(const QString& name) {
        return int(pane->session().contents().indexOfName(name).value_or(-1));
    }
    // Showing the mosaic makes it the mode new panes open in.
    const test::ViewModeKept modeKept;
    std::unique_ptr<FolderViewController> pane;
};

// Sends text with no key code, so matching has to go by the text. Returns whether the mosaic took
// the key.
bool type(MosaicViewController& mosaic, const QString& text,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, 0, modifiers, text);
    return mosaic.key(&event);
}

} // namespace

TEST(MosaicView, PictureRatiosComeFromTheirHeaders) {
    test::TempDir dir;
    dir.writeFile("wide.png", picture("png", 40, 20));
    dir.writeFile("turned.jpg", picture("jpg", 40, 20));
    ASSERT_TRUE(PictureRotation::setOrientation(dir.url("turned.jpg"), 6));
    dir.writeFile("upright.jpg", picture("jpg", 40, 20));
    ASSERT_TRUE(PictureRotation::setOrientation(dir.url("upright.jpg"), 3));
    dir.writeFile("notes.png", "not a picture");
    dir.makeSymlink("link.png", "wide.png");
    struct Case {
        QByteArray name;
        std::optional<double> ratio;
    };
    // 40 by 20 gives 2.0. Orientation 6 is a quarter turn, so the picture is seen as 20 by 40 and
    // gives 0.5; orientation 3 is a half turn and keeps 2.0. A link gives nothing even though its
    // target is a readable picture.
    const QList<Case> cases = {{"wide.png", 2.0},          {"turned.jpg", 0.5},
                               {"upright.jpg", 2.0},       {"notes.png", std::nullopt},
                               {"link.png", std::nullopt}, {"missing.png", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(MosaicViewController::readRatio(dir.url(c.name)), c.ratio) << c.name.constData();
}

TEST(MosaicView, AnOlderPassesRatiosAreDropped) {
    test::TempDir dir;
    dir.writeFile("wide.png", picture("png", 60, 20));
    dir.writeFile("notes.txt", "text");
    const FileItem wide = *FileItem::make(dir.url("wide.png"));
    const FileItem notes = *FileItem::make(dir.url("notes.txt"));

    MosaicViewController mosaic;
    mosaic.measure({wide});
    const int stale = mosaic.generation();
    // Starts a new pass without waiting for the first, which makes the first one's number stale.
    mosaic.measure({notes});
    mosaic.waitForMeasuring();
    EXPECT_EQ(mosaic.aspects(), QList<double>{1.0});
    // Hands in a late result by hand, so the test doesn't depend on timing. Were it accepted, the
    // text file at index 0 would get the picture's 60 / 20 = 3.0.
    mosaic.applyRatios(stale, {{0, 3.0}});
    EXPECT_EQ(mosaic.aspects(), QList<double>{1.0});

    mosaic.measure({notes, wide});
    EXPECT_EQ(mosaic.aspects(), (QList<double>{1.0, 1.0})); // defaults until the pass returns
    mosaic.waitForMeasuring();
    EXPECT_EQ(mosaic.aspects(), (QList<double>{1.0, 3.0}));
    EXPECT_EQ(mosaic.sizes().size(), 2);
}

TEST(MosaicView, ADelayedRemeasureIsDroppedWhenTheListingChanged) {
    test::TempDir dir;
    dir.writeFile("wide.png", picture("png", 60, 20));
    const FileItem wide = *FileItem::make(dir.url("wide.png"));
    MosaicViewController mosaic;
    mosaic.measure({});
    mosaic.remeasureSoon({wide});
    mosaic.remeasureSoon({wide}); // one pending pass covers both
    mosaic.measure({});           // a new listing
    const int generation = mosaic.generation();
    // Runs well past the delay, so a pass that wasn't dropped would have started by now and raised
    // the generation. The second measure({}) counts as a new listing although it is as empty as
    // the first.
    runFor(MosaicViewController::remeasureDelayMs + 200);
    mosaic.waitForMeasuring();
    EXPECT_EQ(mosaic.generation(), generation);
    EXPECT_TRUE(mosaic.aspects().isEmpty());

    // Without a change it runs, once.
    mosaic.remeasureSoon({wide});
    mosaic.remeasureSoon({wide});
    runFor(MosaicViewController::remeasureDelayMs + 200);
    mosaic.waitForMeasuring();
    // One higher, not two: both requests ended in a single pass.
    EXPECT_EQ(mosaic.generation(), generation + 1);
    EXPECT_EQ(mosaic.aspects(), QList<double>{3.0});
}

TEST(MosaicView, ServerPicturesAreMeasuredFromTheirLocalCopiesFetchedWhenMissing) {
    test::TempDir dir;
    // Never has a thumbnail to give, so the ratios below can't come from here.
    struct Source final : RemoteThumbnailSource {
        bool wantsThumbnail(const FileItem&) const override { return true; }
        void local(const FileItem&, std::function<void(std::optional<QUrl>)> done) override { done({}); }
    };
    // The copies folder; a fetch downloads a tall picture.
    struct Copies final : ServerCopies {
        explicit Copies(const test::TempDir& dir) : dir(dir) {}
        // Gives a URL whether or not the file exists, so the mosaic has to find out for itself if
        // the copy is there.
        std::optional<QUrl> copyURL(const FileItem& item) override { return dir.url(item.name.toUtf8()); }
        void fetch(const FileItem& item, std::function<void(std::optional<QUrl>)> done) override {
            fetched.append(item.name);
            dir.writeFile(item.name.toUtf8(), picture("png", 20, 40));
            // Answers before fetch() returns, so the caller must cope with its callback running
            // inside its own call.
            done(copyURL(item));
        }
        const test::TempDir& dir;
        QStringList fetched;
    } copies(dir);
    Thumbnails::shared().setRemoteSource(std::make_shared<Source>());
    ServerCopies* const before = std::exchange(PaneServices::application().serverCopies, &copies);
    // The shared pointer leads to a local object, so it has to be put back before that object
    // dies. Declared after copies, the guard runs before copies is destroyed, also when an ASSERT
    // leaves the test early.
    const auto restore = qScopeGuard([&] {
        PaneServices::application().serverCopies = before;
        Thumbnails::shared().setRemoteSource(nullptr);
    });
    const RemoteLocation root(QUuid::createUuid(), QStringLiteral("/"));
    const auto onServer = [&](const QString& name) {
        return RemoteFileItem::make(RemoteItem(u'/' + name, false, 100), root);
    };
    dir.writeFile("here.png", picture("png", 40, 20));
    dir.writeFile("notes.png", "not a picture");

    // A copy on disk is measured; a missing one is fetched, then measured in
    // a pass of its own; one that is there but unreadable is not fetched.
    MosaicViewController mosaic;
    mosaic.measure({onServer(QStringLiteral("here.png")), onServer(QStringLiteral("missing.png")),
                    onServer(QStringLiteral("notes.png"))});
    mosaic.waitForMeasuring();
    EXPECT_EQ(mosaic.aspects().value(0), 2.0);
    // notes.png has a copy, so it is not asked for again although it gave no ratio.
    EXPECT_EQ(copies.fetched, QStringList{QStringLiteral("missing.png")});
    const int generation = mosaic.generation();
    // The fetched picture arrives in a later pass, so each try lets the event loop run and then
    // waits for any pass under way. 20 by 40 gives 0.5; value() gives 0 for an index that isn't
    // there, so an empty list just means another try.
    ASSERT_TRUE(waitFor([&] {
        mosaic.waitForMeasuring();
        return mosaic.generation() > generation && mosaic.aspects().value(1) == 0.5;
    }));
    EXPECT_EQ(mosaic.aspects().value(0), 2.0);
    // The second pass must not fetch again, or every fetch would lead to another pass.
    EXPECT_EQ(copies.fetched, QStringList{QStringLiteral("missing.png")});
}

TEST(MosaicView, InAPaneTilesTakeTheirRatiosAndKeepTheSelectionByName) {
    test::TempDir dir;
    dir.makeFolder("f/sub");
    dir.writeFile("f/wide.png", picture("png", 80, 20));
    dir.writeFile("f/a.txt", "a");
    dir.makeFolder("g");
    MosaicPane fixture(dir.url("f", true));
    MosaicViewController& mosaic = fixture.mosaic();
    // Three default ratios may be there before the pass is done, so the wait also looks for the
    // picture's 80 / 20 = 4.0.
    ASSERT_TRUE(waitFor([&] { return mosaic.aspects().size() == 3 && mosaic.aspects().contains(4.0); }));
    EXPECT_EQ(mosaic.aspects().at(fixture.position(QStringLiteral("sub"))), 1.25);
    EXPECT_EQ(mosaic.aspects().at(fixture.position(QStringLiteral("wide.png"))), 4.0);
    EXPECT_EQ(mosaic.aspects().at(fixture.position(QStringLiteral("a.txt"))), 1.0);
    EXPECT_EQ(mosaic.sizes().size(), 3);
    EXPECT_EQ(mosaic.collectionView()->numberOfItems(0), 3);

    // The second URL has the same file name in another folder and adds nothing to the selection.
    mosaic.select({dir.url("f/a.txt"), dir.url("g/a.txt")}, true);
    EXPECT_EQ(fixture.selectedNames(), QStringList{QStringLiteral("a.txt")});
    // Sorts ahead of a.txt and so shifts its position; a selection kept by index would now be on
    // another file.
    dir.writeFile("f/0.txt", "sorts first");
    fixture.pane->reloadFolder();
    ASSERT_TRUE(waitFor([&] { return mosaic.collectionView()->numberOfItems(0) == 4; }));
    EXPECT_EQ(fixture.selectedNames(), QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(mosaic.aspects().size(), 4);

    fixture.pane->goTo(dir.url("g", true));
    // Waits for the tiles as well as the listing, since the view may still hold the old folder's
    // tiles when the pane is listed.
    ASSERT_TRUE(
        waitFor([&] { return fixture.pane->isListed() && mosaic.collectionView()->numberOfItems(0) == 0; }));
    EXPECT_TRUE(mosaic.selectedItems().isEmpty());
    EXPECT_TRUE(mosaic.aspects().isEmpty());
    EXPECT_TRUE(mosaic.sizes().isEmpty());
}

TEST(MosaicView, TheCardSizeSetsTheRowHeight) {
    test::TempDir dir;
    dir.writeFile("f/a.txt", "a");
    MosaicPane fixture(dir.url("f", true));
    MosaicViewController& mosaic = fixture.mosaic();
    struct Case {
        double iconSize;
        double height; // of the open last row
    };
    // Each height is 2.4 times the icon size, rounded down: 56 gives 134.4 and so 134. A single
    // file leaves the row open, so it isn't stretched to the pane's width.
    for (const Case& c : QList<Case>{{56, 134}, {104, 249}, {72, 172}}) {
        UserDefaults::standard().setValue(iconSizeKey, c.iconSize);
        NotificationCenter::shared().post(cardSizeDidChange);
        // Lets the change reach the layout before the sizes are read.
        runFor(20);
        ASSERT_EQ(mosaic.sizes().size(), 1);
        EXPECT_EQ(mosaic.sizes().first().height(), c.height) << c.iconSize;
    }
    UserDefaults::standard().remove(iconSizeKey);
    // 215.04 is 1.6 times 134.4, the unrounded height for an icon size of 56. By the same factor
    // 50 would give 80, but the result doesn't go below 160.
    EXPECT_DOUBLE_EQ(MosaicViewController::thumbnailSize(MosaicViewController::rowHeight(CardSize::small)),
                     215.04);
    EXPECT_DOUBLE_EQ(MosaicViewController::thumbnailSize(50), 160);
}

TEST(MosaicView, TypingSelectsTheFirstMatchingName) {
    test::TempDir dir;
    for (const char* name : {"f/report.txt", "f/Résumé.txt", "f/zeta.txt", "f/My Files/x"})
        dir.writeFile(name, "x");
    MosaicPane fixture(dir.url("f", true));
    MosaicViewController& mosaic = fixture.mosaic();
    double now = 1000;
    // Reads now by reference, so the loop below makes pauses by adding seconds instead of
    // sleeping.
    test::standInDateClock([&] { return Date::fromUnix(now); });

    struct Step {
        QString text;
        double after; // seconds since the previous key
        bool handled;
        QString selected; // empty: unchanged
    };
    // The steps share one growing text. "r" takes the first match, report.txt; "ré" counts as "re"
    // and stays there; "rés" fits only Résumé.txt. Gaps of 0.2 seconds continue the text, 1.5
    // starts a new one. A space is taken only inside a text already begun, as in "my f".
    const QList<Step> steps = {
        {QStringLiteral(" "), 5, false, {}}, // a space starts nothing
        {QStringLiteral("r"), 0.2, true, QStringLiteral("report.txt")},
        {QStringLiteral("é"), 0.2, true, QStringLiteral("report.txt")}, // "ré" folds to "re"
        {QStringLiteral("s"), 0.2, true, QStringLiteral("Résumé.txt")},
        {QStringLiteral("z"), 1.5, true, QStringLiteral("zeta.txt")}, // a pause starts afresh
        {QStringLiteral("m"), 2, true, QStringLiteral("My Files")},
        {QStringLiteral("y"), 0.1, true, QStringLiteral("My Files")},
        {QStringLiteral(" "), 0.1, true, QStringLiteral("My Files")},
        {QStringLiteral("f"), 0.1, true, QStringLiteral("My Files")},
        {QStringLiteral("q"), 0.1, true, QStringLiteral("My Files")}, // no match: still taken
        {QStringLiteral("-"), 0.1, true, QStringLiteral("My Files")}, // part of a name too
    };
    for (const Step& s : steps) {
        now += s.after;
        EXPECT_EQ(type(mosaic, s.text), s.handled) << s.text.toStdString();
        if (!s.selected.isEmpty()) {
            EXPECT_EQ(fixture.selectedNames(), QStringList{s.selected}) << s.text.toStdString();
        }
    }
    // Keys with Ctrl are the collection's (no size steps here).
    EXPECT_FALSE(type(mosaic, QStringLiteral("="), Qt::ControlModifier));
    // The clock refers to a local variable, so it must be removed before the test returns.
    test::standInDateClock(nullptr);
}

TEST(MosaicView, MenusAndDropsTargetTheTileOrThePanesFolder) {
    test::TempDir dir;
    dir.makeFolder("f/Inbox");
    dir.writeFile("f/a.txt", "a");
    dir.writeFile("f/b.txt", "b");
    dir.writeFile("elsewhere/c.txt", "c");
    MosaicPane fixture(dir.url("f", true));
    MosaicViewController& mosaic = fixture.mosaic();
    IconCollectionView* view = mosaic.collectionView();
    // Looked up by name, so the test doesn't rely on how the pane sorts folders and files.
    const IndexPath folder{0, fixture.position(QStringLiteral("Inbox"))};
    const IndexPath file{0, fixture.position(QStringLiteral("a.txt"))};

    // A right click on an unselected tile selects it alone; on the background it clears.
    mosaic.select({dir.url("f/b.txt"), dir.url("f/Inbox")}, false);
    // The caller owns the menu. It is deleted at once, as only the effect on the selection is of
    // interest.
    delete mosaic.menu(view->itemRect(file).center());
    EXPECT_EQ(fixture.selectedNames(), QStringList{QStringLiteral("a.txt")});
    mosaic.select({dir.url("f/b.txt"), dir.url("f/a.txt")}, false);
    // This tile is already part of the selection, so both files stay selected and the menu would
    // act on both.
    delete mosaic.menu(view->itemRect(file).center());
    EXPECT_EQ(fixture.selectedNames().size(), 2);
    // Beyond the content in both directions, so no tile can be hit.
    delete mosaic.menu(QPointF(view->contentSize().width() + 50, view->contentSize().height() + 50));
    EXPECT_TRUE(fixture.selectedNames().isEmpty());

    QMimeData data;
    data.setUrls({dir.url("elsewhere/c.txt")});
    // Goes in as the tile under the pointer and comes back as the tile that takes the drop; empty
    // means the pane's own folder.
    std::optional<IndexPath> on = folder;
    EXPECT_NE(mosaic.validateDrop(&data, Qt::CopyAction | Qt::MoveAction, Qt::NoModifier, on),
              Qt::IgnoreAction);
    EXPECT_EQ(on, folder);
    // Hovering over a folder tile also sets the folder that is to spring open.
    ASSERT_TRUE(SpringLoader::shared().target().has_value());
    EXPECT_EQ(SpringLoader::shared().target()->adjusted(QUrl::StripTrailingSlash),
              dir.url("f/Inbox").adjusted(QUrl::StripTrailingSlash));

    on = file;
    EXPECT_NE(mosaic.validateDrop(&data, Qt::CopyAction | Qt::MoveAction, Qt::NoModifier, on),
              Qt::IgnoreAction);
    // A file can't take a drop, so the drop is still accepted but goes to the pane's folder, and
    // the spring target set before is cleared.
    EXPECT_FALSE(on.has_value());
    EXPECT_FALSE(SpringLoader::shared().target().has_value());
    // The loader is shared, so nothing pending may reach the next test.
    SpringLoader::shared().cancel();

    // Dragging out carries the tiles' file URLs.
    std::unique_ptr<QMimeData> out(mosaic.mimeData({file, folder}));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->urls().size(), 2);
}
