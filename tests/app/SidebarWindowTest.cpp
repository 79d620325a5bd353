// The sidebar in a real browser window, offscreen: its rows, clicks that
// open places in the active pane, the highlight that follows the pane,
// drops, the favourites' order and the row commands.
#include "AlertAnswers.h"
#include "App/MenuWalk.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "Design/PagePresenter.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/SharedPlaces.h"
#include "FileCore/TagLibrary.h"
#include "PaneStandIns.h"
#include "Sidebar/SidebarController.h"
#include "Sidebar/SidebarFavourites.h"
#include "Sidebar/SidebarOutline.h"
#include "Sidebar/SidebarServices.h"
#include "Sidebar/StorageCard.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Fixture shared by the tests below. Each test gets real folders in a temporary directory, a
// favourites list holding A and B, and an answerer that records alerts and presses their first
// button. The favourites, the desktop's bookmark files and the application's services are
// process-wide, so whatever a test changes there has to be put back in TearDown, or the next test
// starts from it.
class SidebarWindowTest : public ::testing::Test {
protected:
    TempDir dir;
    // Message texts in the order the alerts appeared. The answerer set in SetUp appends here
    // through its captured this.
    QStringList alerts;

    void SetUp() override {
        // A and B become favourites. C and Elsewhere exist on disk but start outside the sidebar,
        // so tests can add them or visit a folder that has no row.
        for (const char* name : {"A", "B", "C", "Elsewhere"})
            dir.makeFolder(name);
        dir.writeFile("file.txt", "x");
        // Written before a window opens, so the first listing already holds exactly A and B.
        // Several tests compare the whole list.
        SidebarFavourites::write(UserDefaults::standard(), {url("A"), url("B")});
        test::answerAlerts([this](PaneAlert& alert) {
            alerts.append(alert.messageText);
            return PaneAlert::firstButton;
        });
    }
    void TearDown() override {
        // Set before the first close and cleared after settle(), so work that closing leaves in
        // the event queue still runs while it is true.
        WindowState::frozen = true;
        // The loop walks a list of its own, so a window that leaves all() as it closes can't upset
        // the iteration.
        for (BrowserWindowController* c : QList<BrowserWindowController*>(BrowserWindowController::all()))
            c->close();
        settle();
        WindowState::frozen = false;
        // Drops the answerer while the fixture still exists: the lambdas hold this or references
        // to a test's locals.
        test::answerAlerts({});
        UserDefaults::standard().remove(SidebarFavourites::key);
        UserDefaults::standard().remove(SidebarFavourites::dismissedKey);
        // These files lie at the desktop's own paths, not at paths made from dir, so they are
        // removed by name. QFile::remove just returns false when a test never wrote them.
        QFile::remove(QFile::decodeName(SharedPlaces::gtkBookmarksPath()));
        QFile::remove(QFile::decodeName(SharedPlaces::kdePlacesPath()));
        // Tests store addresses of their own local objects in these two slots, and such an address
        // must not outlive its test in the shared services.
        SidebarServices::application().eject = savedEject;
        SidebarServices::application().servers = savedServers;
    }

    // Read while the fixture is constructed, which is before SetUp and the test body, so these
    // hold the values from before the test touched them.
    VolumeCommand* const savedEject = SidebarServices::application().eject;
    ServerRows* const savedServers = SidebarServices::application().servers;

    // Folder URLs are built with true and the one for file.txt without it. Rows and panes are
    // compared by whole URL, so a folder needs the same form everywhere.
    QUrl url(const QByteArray& name) const { return dir.url(name, true); }

    // Searches by type below the window's content. findChild gives null when there is no match, so
    // callers check the result.
    static SidebarController* sidebarOf(BrowserWindowController* window) {
        return window->content()->findChild<SidebarController*>();
    }

    // Opens a window at a folder and waits until its sidebar lists the favourites.
    SidebarController* open(const QByteArray& folder, BrowserWindowController** window = nullptr) {
        BrowserWindowController* w = BrowserWindowController::open(url(folder));
        settle();
        if (window) *window = w;
        SidebarController* sidebar = sidebarOf(w);
        // EXPECT rather than ASSERT, because a gtest ASSERT can't be used in a function that
        // returns a value.
        EXPECT_TRUE(sidebar);
        // Rows arrive after the window does. This waits for the favourites alone, so a test
        // interested in another section waits for that one itself.
        EXPECT_TRUE(waitFor([&] { return !sidebar->placesForTesting().isEmpty(); }));
        return sidebar;
    }

    // The URL of the highlighted row. No selection, several selected rows, or a row without a
    // place all give an empty URL, so "nothing highlighted" can be tested with isEmpty().
    static QUrl selectedURL(SidebarController* sidebar) {
        const QModelIndexList selected = sidebar->outline()->selectionModel()->selectedIndexes();
        if (selected.size() != 1) return {};
        const SidebarPlace* place = sidebar->outline()->placeAt(selected.first());
        return place ? place->url : QUrl();
    }

    // Searches the sections in order and turns the first item with this URL into its index in the
    // outline. No match gives an invalid index.
    static QModelIndex rowOf(SidebarController* sidebar, const QUrl& url) {
        const QList<SidebarSection>& sections = sidebar->sections();
        for (int s = 0; s < sections.size(); ++s)
            for (int r = 0; r < sections.at(s).items.size(); ++r)
                if (sections.at(s).items.at(r).url == url) return sidebar->outline()->indexOf(s, r);
        return {};
    }

    // Looks up the row's place as the outline holds it. The caller doesn't own the pointer and
    // checks it before use.
    static const SidebarPlace* placesRow(SidebarController* sidebar, const QUrl& url) {
        return sidebar->outline()->placeAt(rowOf(sidebar, url));
    }
};

TEST_F(SidebarWindowTest, TheSidebarStandsInTheWindowWithItsSections) {
    BrowserWindowController* window = nullptr;
    SidebarController* sidebar = open("A", &window);
    // The limits are read from the widget itself, so they hold for any window size.
    EXPECT_EQ(sidebar->minimumWidth(), 150);
    EXPECT_EQ(sidebar->maximumWidth(), 320);
    EXPECT_EQ(sidebar->placesForTesting(), (QList<QUrl>{url("A"), url("B")}));
    // Maps a section's title to the titles of its rows. A hash keeps no order, so a test about the
    // order of sections has to read sections() instead.
    const QHash<QString, QStringList> contents = sidebar->contentsForTesting();
    for (const char* always : {"Kestrove", "Places", "Workspaces", "Devices", "Servers", "Tags"})
        EXPECT_TRUE(contents.contains(QString::fromLatin1(always))) << always;
    // The devices depend on the machine running the test, so their number is checked and not their
    // names.
    EXPECT_TRUE(contents.value("Devices").size() >= 1);
    // Compared with last(), since saved servers are listed in the same section.
    EXPECT_EQ(contents.value("Servers").last(), "Add Server…");
    EXPECT_EQ(contents.value("Tags"),
              QStringList({"Red", "Orange", "Yellow", "Green", "Blue", "Purple", "Gray"}));
    EXPECT_EQ(sidebar->emptySpaceMenuForTesting(), QStringList({"New Folder…", "Add Folder to Sidebar…", "",
                                                                "Save These Windows as a Workspace…"}));

    // The sidebar's menu command hides and shows it.
    window->toggleSidebarPane();
    EXPECT_FALSE(sidebar->isVisible());
    window->toggleSidebarPane();
    EXPECT_TRUE(sidebar->isVisible());
}

TEST_F(SidebarWindowTest, FoldersKeptInSyncWithACloudShowInTheCloudSection) {
    // The Dropbox client names its folder in the home folder's settings.
    const QByteArray info = SupportPaths::home() + "/.dropbox/info.json";
    // The pieces join into one JSON object: for a folder /tmp/t/Elsewhere the file reads
    // {"personal": {"path": "/tmp/t/Elsewhere"}}. It is written before the window opens, so the
    // first listing can find it.
    ASSERT_TRUE(AtomicFile::write(info, R"({"personal": {"path": ")" + dir.path("Elsewhere") + R"("}})"));
    SidebarController* sidebar = open("A");
    ASSERT_TRUE(waitFor([&] { return sidebar->contentsForTesting().contains("Cloud"); }));
    // The row is titled after the service, while its URL, checked next, is that of the folder
    // Elsewhere.
    EXPECT_EQ(sidebar->contentsForTesting().value("Cloud"), QStringList{"Dropbox"});
    const SidebarPlace* row = placesRow(sidebar, url("Elsewhere"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->symbol, QStringLiteral("cloud"));
    // Sections in order: the cloud comes after the workspaces.
    QStringList titles;
    for (const SidebarSection& section : sidebar->sections()) titles.append(section.title);
    EXPECT_EQ(titles.indexOf("Cloud"), titles.indexOf("Workspaces") + 1);
    ::unlink(info.constData());
}

// The sidebar's scroll bar shows only while its rows don't fit, and then as
// a slim bar without arrow buttons that reaches the last row.
TEST_F(SidebarWindowTest, TheScrollBarShowsOnlyWhenTheRowsDontFit) {
    BrowserWindowController* window = nullptr;
    SidebarController* sidebar = open("A", &window);
    QScrollBar* bar = sidebar->outline()->verticalScrollBar();
    // The same window is first tall enough for its rows and then too short, so the second round
    // also shows that the bar appears on a resize.
    const struct {
        int height;
        bool bar;
    } sizes[] = {{1400, false}, {520, true}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.height);
        window->window()->resize(1000, size.height);
        window->window()->show();
        settle();
        // The bar follows the layout, which may run later than the resize, so its visibility is
        // polled.
        ASSERT_TRUE(waitFor([&] { return bar->isVisible() == size.bar; }));
        // The checks below measure a bar that is on screen, so the tall size ends here.
        if (!size.bar) continue;
        // QScrollBar's own initStyleOption is protected, so the option is filled by hand from the
        // bar's public values before the style is asked for its geometry.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.subControls = QStyle::SC_All;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->value();
        option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        // An arrow the style leaves out has an empty rectangle, whose height is zero or less.
        for (const QStyle::SubControl arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
            EXPECT_LE(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, arrow, bar).height(), 0);
        EXPECT_LE(bar->width(), 10);
        // At the end the last tag is in sight.
        bar->setValue(bar->maximum());
        SidebarOutline* outline = sidebar->outline();
        QModelIndex last = outline->model()->index(0, 0);
        // indexBelow steps through headers and items in the order they are shown, and returns an
        // invalid index after the final one. The last valid index is therefore the bottom row.
        for (QModelIndex below = outline->indexBelow(last); below.isValid();
             below = outline->indexBelow(below))
            last = below;
        ASSERT_TRUE(last.isValid());
        // visualRect is in viewport coordinates, so the whole row has to lie inside the viewport's
        // rectangle. A row cut off at the bottom edge fails.
        EXPECT_TRUE(outline->viewport()->rect().contains(outline->visualRect(last)))
            << outline->visualRect(last).bottom() << " in " << outline->viewport()->height();
    }
}

// In a window too short for all its rows the sidebar scrolls: the footer
// card stands below the rows (never over them), the wheel and a drag of the
// bar's thumb move them, and the last row can be brought into sight.
TEST_F(SidebarWindowTest, ASidebarTooShortForItsRowsScrollsByWheelAndDrag) {
    BrowserWindowController* window = nullptr;
    SidebarController* sidebar = open("A", &window);
    SidebarOutline* outline = sidebar->outline();
    QScrollBar* bar = outline->verticalScrollBar();
    // Each size continues with the window as the previous one left it, so the scroll position is
    // reset below before it is measured.
    for (const QSize size : {QSize(800, 600), QSize(1280, 800), QSize(800, 400)}) {
        SCOPED_TRACE(size.height());
        window->window()->resize(size);
        window->window()->show();
        settle();
        // The card's top is at or below the rows' bottom, inside the sidebar.
        QWidget* card = sidebar->storageCard();
        // Both rectangles are mapped into the sidebar's coordinates, since the outline and the
        // card may have different parents.
        const QRect rows(outline->mapTo(sidebar, QPoint(0, 0)), outline->size());
        const QRect footer(card->mapTo(sidebar, QPoint(0, 0)), card->size());
        // QRect::bottom() is top + height - 1. Rows from 0 with a height of 300 have their bottom
        // at 299, so a card that starts at 300 passes.
        EXPECT_LE(rows.bottom(), footer.top());
        EXPECT_LE(footer.bottom(), sidebar->height());
        // The sidebar's lower edge in window coordinates: it mustn't reach below the window, where
        // the card would be cut off.
        EXPECT_LE(sidebar->mapTo(window->window(), QPoint(0, sidebar->height())).y(), window->window()->height());
        // Everything laid out one below the other: more than the room shown.
        int content = 0;
        // Adds up the heights of headers and items alike, including those scrolled out of sight,
        // because indexBelow doesn't stop at the viewport's edge.
        for (QModelIndex row = outline->model()->index(0, 0); row.isValid(); row = outline->indexBelow(row))
            content += outline->visualRect(row).height();
        // A size at which all rows fit has nothing to scroll, and the checks below would fail
        // there for no reason.
        if (content <= outline->viewport()->height()) continue;
        ASSERT_GT(bar->maximum(), 0) << content << " in " << outline->viewport()->height();
        ASSERT_TRUE(waitFor([&] { return bar->isVisible(); }));
        bar->setValue(0);
        // One notch of an ordinary wheel: an angle delta of -120, in eighths of a degree, is 15
        // degrees towards the user and scrolls down.
        QWheelEvent down(QPointF(20, 20), outline->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(0, -120),
                         QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent delivers the event before it returns, so the bar's value can be read at once.
        QApplication::sendEvent(outline->viewport(), &down);
        EXPECT_GT(bar->value(), 0);
        // The thumb dragged to the end shows the last row.
        bar->setValue(0);
        // Filled after the reset to 0, so the rectangle the style returns is that of the thumb at
        // the top, where the press has to land.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        // A thumb as long as the bar would have no way to travel, and the drag below would prove
        // nothing.
        ASSERT_LT(thumb.height(), bar->height());
        QTest::mousePress(bar, Qt::LeftButton, {}, thumb.center());
        // The pointer goes to the bar's last pixel row, further than the thumb's centre can
        // follow. The value has to stop exactly at the maximum.
        QTest::mouseMove(bar, QPoint(thumb.center().x(), bar->height() - 1));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(thumb.center().x(), bar->height() - 1));
        EXPECT_EQ(bar->value(), bar->maximum());
        QModelIndex last = outline->model()->index(0, 0);
        for (QModelIndex below = outline->indexBelow(last); below.isValid(); below = outline->indexBelow(below))
            last = below;
        EXPECT_TRUE(outline->viewport()->rect().contains(outline->visualRect(last)));
    }
}

TEST_F(SidebarWindowTest, AClickOpensThePlaceAndTheHighlightFollowsThePane) {
    BrowserWindowController* window = nullptr;
    SidebarController* sidebar = open("A", &window);
    // The highlight is set some time after the rows appear. Waiting for A first makes sure that
    // the later change to B comes from the click.
    ASSERT_TRUE(waitFor([&] { return selectedURL(sidebar) == url("A"); }));

    const QRect rect = sidebar->outline()->visualRect(rowOf(sidebar, url("B")));
    ASSERT_TRUE(rect.isValid());
    // Sent to the viewport, which receives an item view's mouse events and in whose coordinates
    // visualRect answers.
    QTest::mouseClick(sidebar->outline()->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_TRUE(waitFor([&] { return window->folder()->folder() == url("B"); }));
    settle();
    EXPECT_TRUE(waitFor([&] { return selectedURL(sidebar) == url("B"); }));

    // A folder the sidebar doesn't show clears the highlight.
    window->folder()->goTo(url("Elsewhere"));
    settle();
    EXPECT_TRUE(waitFor([&] { return selectedURL(sidebar).isEmpty(); }));

    // A click on a section header does nothing.
    const QRect header = sidebar->outline()->visualRect(sidebar->outline()->indexOf(1, -1));
    QTest::mouseClick(sidebar->outline()->viewport(), Qt::LeftButton, {}, header.center());
    settle();
    EXPECT_EQ(window->folder()->folder(), url("Elsewhere"));
}

TEST_F(SidebarWindowTest, ClicksOnTheApplicationsOwnRowsReachTheActivePane) {
    BrowserWindowController* window = nullptr;
    SidebarController* sidebar = open("A", &window);
    const PaneServices saved = PaneServices::application();
    QStringList calls;
    test::standInStartPage([&](FolderViewController* pane) {
        // The text also records which pane was asked, so a click that reached another pane shows
        // up in the comparison below.
        calls.append(pane == window->folder() ? "start" : "start elsewhere");
    });
    test::standInQuerySearches([&](FolderViewController* pane, const QString& query, const QString& title) {
        // For the first tag this gives "Tag: Red | kMDItemUserTags == "Red"": title, separator,
        // query.
        calls.append((pane == window->folder() ? QString() : QStringLiteral("elsewhere ")) + title + " | " +
                     query);
    });
    for (const SidebarSection& section : sidebar->sections()) {
        // click() is called on the controller directly, so this test doesn't depend on where a row
        // is drawn.
        if (section.title == u"Kestrove") sidebar->click(section.items.first());
        if (section.title == u"Tags") sidebar->click(section.items.first());
    }
    PaneServices::application().startPage = saved.startPage;
    PaneServices::application().querySearches = saved.querySearches;
    // The calls are compared in order, so the Kestrove section has to come before the tags in
    // sections().
    EXPECT_EQ(calls, QStringList({"start", "Tag: Red | kMDItemUserTags == \"Red\""}));
    // The pane stays where it was.
    EXPECT_EQ(window->folder()->folder(), url("A"));
}

// A window that opens on the start page (as at launch) keeps the page's row
// highlighted and the page's title once its folder is listed under it;
// closing the page gives both back to the folder.
TEST_F(SidebarWindowTest, TheStartPageKeepsItsRowAndTitleWhileItCoversThePane) {
    const PaneServices saved = PaneServices::application();
    // Stands in for the real start page: an empty widget presented as the start kind is enough for
    // the pane to count as showing it.
    test::standInStartPage([](FolderViewController* pane) {
        pane->pages()->present(PaneOverlay::Kind::start(), nullptr, new QWidget);
    });
    // Opened without the fixture's open(), which would settle first. Here showStart() has to come
    // before the folder is listed, so that the listing finishes beneath the page.
    BrowserWindowController* window = BrowserWindowController::open(url("A"));
    window->showStart();
    settle();
    SidebarController* sidebar = sidebarOf(window);
    ASSERT_TRUE(sidebar);
    ASSERT_TRUE(
        waitFor([&] { return !sidebar->placesForTesting().isEmpty() && window->folder()->isListed(); }));
    settle();
    EXPECT_EQ(window->tabTitle(), QStringLiteral("Start"));
    EXPECT_EQ(sidebar->highlighted(), SidebarSections::startURL());

    // Going back here closes the page and leaves the pane at A.
    window->folder()->goBack();
    settle();
    EXPECT_FALSE(window->folder()->pages()->isShowingStart());
    EXPECT_EQ(window->tabTitle(), QStringLiteral("A"));
    EXPECT_EQ(sidebar->highlighted(), url("A"));
    PaneServices::application().startPage = saved.startPage;
}

TEST_F(SidebarWindowTest, FilesDroppedOnARowAreCopiedThroughTheOperationCentre) {
    SidebarController* sidebar = open("A");
    QMimeData data;
    data.setUrls({dir.url("file.txt")});
    // A proposal says where the drag hovers: here on the row of B itself, within Places.
    SidebarActions::Proposal onB;
    onB.kind = SidebarActions::Proposal::Kind::place;
    onB.sectionTitle = "Places";
    onB.place = placesRow(sidebar, url("B"));
    ASSERT_TRUE(onB.place);
    // Ctrl asks for a copy.
    const SidebarActions::Decision decision =
        sidebar->validateDrop(&data, Qt::CopyAction | Qt::MoveAction, Qt::ControlModifier, onB);
    EXPECT_EQ(decision.what, SidebarActions::Decision::What::intoPlace);
    EXPECT_EQ(decision.action, Qt::CopyAction);
    ASSERT_TRUE(sidebar->acceptDrop(&data, decision, onB));
    // acceptDrop returns once the drop is taken, and the copying goes on after that. The original
    // must still be there afterwards, or the file was moved.
    EXPECT_TRUE(waitFor([&] { return exists(dir.path("B/file.txt")); }));
    EXPECT_TRUE(exists(dir.path("file.txt")));

    // A file between two favourites is refused.
    SidebarActions::Proposal between;
    between.kind = SidebarActions::Proposal::Kind::section;
    between.sectionTitle = "Places";
    // The gap between the first and second favourite, A and B.
    between.childIndex = 1;
    EXPECT_EQ(sidebar->validateDrop(&data, Qt::CopyAction, {}, between).what,
              SidebarActions::Decision::What::refuse);
}

TEST_F(SidebarWindowTest, DroppedFoldersBecomeFavouritesAndFavouritesMove) {
    SidebarController* sidebar = open("A");
    QMimeData folders;
    folders.setUrls({url("C")});
    SidebarActions::Proposal between;
    between.kind = SidebarActions::Proposal::Kind::section;
    between.sectionTitle = "Places";
    // Index 1 is the gap after A, so dropping C there turns A, B into A, C, B.
    between.childIndex = 1;
    // Whether the drag holds only folders is asked off the main thread: a
    // later move of the drag has the answer.
    SidebarActions::Decision d;
    // The decision is kept in d because acceptDrop below needs the one that finally allowed the
    // drop, not an earlier refusal.
    ASSERT_TRUE(waitFor([&] {
        d = sidebar->validateDrop(&folders, Qt::CopyAction | Qt::LinkAction, {}, between);
        return d.what == SidebarActions::Decision::What::addFavourites;
    }));
    ASSERT_TRUE(sidebar->acceptDrop(&folders, d, between));
    EXPECT_TRUE(waitFor([&] {
        return sidebar->placesForTesting() == QList<QUrl>({url("A"), url("C"), url("B")});
    }));

    // The first favourite dragged onto the Places header goes to the end.
    QMimeData favourite;
    // A favourite being dragged carries its path as bytes under the sidebar's own type and not as
    // a URL list. That is how a move within the list differs from a folder brought in from
    // outside.
    favourite.setData(SidebarController::placeType, FileUrl::path(url("A")));
    SidebarActions::Proposal header;
    header.kind = SidebarActions::Proposal::Kind::section;
    header.sectionTitle = "Places";
    // No gap is named, so the favourite goes to the end: A, C, B becomes C, B, A.
    d = sidebar->validateDrop(&favourite, Qt::MoveAction, {}, header);
    ASSERT_EQ(d.what, SidebarActions::Decision::What::moveFavourite);
    ASSERT_TRUE(sidebar->acceptDrop(&favourite, d, header));
    EXPECT_TRUE(waitFor([&] {
        return sidebar->placesForTesting() == QList<QUrl>({url("C"), url("B"), url("A")});
    }));

    // A favourite whose folder goes away is hidden, and comes back in its place.
    ASSERT_TRUE(removeTree(dir.path("B")));
    sidebar->reload();
    EXPECT_TRUE(waitFor([&] { return sidebar->placesForTesting() == QList<QUrl>({url("C"), url("A")}); }));
    dir.makeFolder("B");
    sidebar->reload();
    EXPECT_TRUE(waitFor([&] {
        return sidebar->placesForTesting() == QList<QUrl>({url("C"), url("B"), url("A")});
    }));

    // The same folder spelled with a trailing "/.". The row has to be found by the place the path
    // names and not by its exact text.
    sidebar->removeFromPlacesForTesting(FileUrl::fromPath(dir.path("C") + "/."));
    EXPECT_TRUE(waitFor([&] { return sidebar->placesForTesting() == QList<QUrl>({url("B"), url("A")}); }));
}

TEST_F(SidebarWindowTest, TheDesktopsSharedPlacesShowAndFollowTheUsersChanges) {
    // The space in the name makes the encoding matter: the file holds My%20Projects.
    dir.makeFolder("My Projects");
    const QByteArray gtkFile = SharedPlaces::gtkBookmarksPath();
    // GTK's list, as the file chooser writes it: percent-encoded, a label.
    ASSERT_TRUE(AtomicFile::write(gtkFile, "sftp://server/x Server\n" +
                                               SharedPlaces::uriOfPath(dir.path("My Projects")) + " Work\n" +
                                               SharedPlaces::uriOfPath(dir.path("gone")) + "\n"));
    ASSERT_TRUE(AtomicFile::write(SharedPlaces::kdePlacesPath(),
                                  "<?xml version=\"1.0\"?>\n<xbel>\n <bookmark href=\"" +
                                      SharedPlaces::uriOfPath(dir.path("C")) +
                                      "\">\n  <title>Cee</title>\n </bookmark>\n</xbel>\n"));
    // Opened after both files are written, so the first listing has all three sources to merge.
    SidebarController* sidebar = open("A");
    const QUrl projects = url("My Projects");
    // Kestrove's own first, then GTK's and KDE's; a missing folder is hidden.
    ASSERT_TRUE(waitFor([&] {
        // The sftp line and the folder "gone" get no row in Places. The sftp line must still
        // survive in the file, as checked further down.
        return sidebar->placesForTesting() == QList<QUrl>({url("A"), url("B"), projects, url("C")});
    }));
    QStringList titles = sidebar->contentsForTesting().value("Places");
    // The shared places carry the labels from their files, Work and Cee, and not their folders'
    // names.
    EXPECT_EQ(titles.mid(0, 4), (QStringList{"A", "B", "Work", "Cee"}));

    // Reads the file afresh at each call, so it can be polled while the sidebar writes.
    const auto fileText = [&] { return AtomicFile::readRegular(gtkFile).data; };
    // Removes a row through its context menu, as a user would. The caller owns the menu that
    // menuFor returns. A failed ASSERT in here leaves only the lambda, not the test.
    const auto removeRow = [&](const QUrl& folder) {
        std::unique_ptr<QMenu> menu(sidebar->menuFor(placesRow(sidebar, folder)));
        ASSERT_TRUE(menu);
        QAction* remove = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == u"Remove from Sidebar") remove = action;
        ASSERT_TRUE(remove);
        remove->trigger();
    };

    // A folder the user adds joins GTK's list, the others' lines untouched.
    sidebar->addToPlaces({url("Elsewhere")});
    // The line expected for a folder added here: its encoded URI without a label, at the end of
    // the file.
    const QByteArray added = SharedPlaces::uriOfPath(dir.path("Elsewhere")) + "\n";
    ASSERT_TRUE(waitFor([&] { return fileText().endsWith(added); }));
    EXPECT_TRUE(fileText().startsWith("sftp://server/x Server\n"));
    EXPECT_TRUE(waitFor([&] { return sidebar->placesForTesting().contains(url("Elsewhere")); }));

    // Removing GTK's place takes it out of GTK's list; KDE's stays out here.
    removeRow(projects);
    ASSERT_TRUE(waitFor([&] { return !fileText().contains("My%20Projects"); }));
    EXPECT_TRUE(fileText().contains("sftp://server/x Server\n"));
    removeRow(url("C"));
    removeRow(url("Elsewhere"));
    ASSERT_TRUE(waitFor([&] { return !fileText().contains("Elsewhere"); }));
    // Listed anew, C must stay away although the user took it out here and not in KDE's own
    // program.
    sidebar->reload();
    EXPECT_TRUE(waitFor([&] { return sidebar->placesForTesting() == QList<QUrl>({url("A"), url("B")}); }));

    // Added again, KDE's place comes back, and joins GTK's list as any
    // place the user adds does.
    sidebar->addToPlaces({url("C")});
    EXPECT_TRUE(waitFor([&] {
        return sidebar->placesForTesting() == QList<QUrl>({url("A"), url("B"), url("C")});
    }));
    // (The list is written after the rows show: the steps below read it.)
    ASSERT_TRUE(waitFor([&] { return fileText().contains(SharedPlaces::uriOfPath(dir.path("C")) + "\n"); }));

    // A place another program adds shows; when that program drops it again,
    // it leaves the sidebar too, though the list changed here meanwhile.
    dir.makeFolder("Later");
    const QByteArray later = SharedPlaces::uriOfPath(dir.path("Later")) + "\n";
    // Taken after the wait above, so it includes the line for C. Both writes that play the other
    // program are built from it.
    const QByteArray withoutLater = fileText();
    ASSERT_TRUE(AtomicFile::write(gtkFile, withoutLater + later));
    sidebar->reload();
    ASSERT_TRUE(waitFor([&] { return sidebar->placesForTesting().contains(url("Later")); }));
    sidebar->addToPlaces({url("Elsewhere")});
    // The sidebar's own write has to keep the other program's line: Later first, then Elsewhere.
    ASSERT_TRUE(waitFor([&] { return fileText().endsWith(later + added); }));
    // The other program drops Later but keeps Elsewhere, which was added here in between.
    ASSERT_TRUE(AtomicFile::write(gtkFile, withoutLater + added));
    sidebar->reload();
    EXPECT_TRUE(waitFor([&] {
        // C is shown after Elsewhere although its line comes earlier in GTK's file.
        return sidebar->placesForTesting() == QList<QUrl>({url("A"), url("B"), url("Elsewhere"), url("C")});
    }));

    // The sidebar follows the file as another program changes it, unasked.
    dir.makeFolder("Watched");
    // No reload() follows this write, so the row has to come from the sidebar noticing the change.
    // The label Seen differs from the folder's name, which shows that the new line was read.
    ASSERT_TRUE(
        AtomicFile::write(gtkFile, fileText() + SharedPlaces::uriOfPath(dir.path("Watched")) + " Seen\n"));
    EXPECT_TRUE(waitFor([&] { return sidebar->contentsForTesting().value("Places").contains("Seen"); }));
}

TEST_F(SidebarWindowTest, NewFolderRefusesUnsafeNamesAndMakesTheOthers) {
    BrowserWindowController* window = nullptr;
    SidebarController* sidebar = open("A", &window);
    QString typed;
    bool addIt = false;
    // Replaces the fixture's answerer. typed and addIt are captured by reference, so each round
    // below sets what will be entered next.
    test::answerAlerts([&](PaneAlert& alert) {
        alerts.append(alert.messageText);
        // The prompt for a name is recognised by its text field. An alert without one, such as the
        // failure message, just has its first button pressed.
        if (auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data())) {
            field->setText(typed);
            // In this prompt the checkbox decides whether the new folder also joins the sidebar.
            alert.suppressionButton()->setChecked(addIt);
        }
        return PaneAlert::firstButton;
    });
    const QList<QByteArray> before = namesIn(dir.path("B"));
    // A slash inside a name, the parent, the folder itself, and a path that would climb out of B
    // into C. The last one is why C is checked below too.
    for (const char* unsafe : {"x/y", "..", ".", "../C/z"}) {
        alerts.clear();
        typed = QString::fromUtf8(unsafe);
        sidebar->newFolderIn(url("B"));
        // Exactly two alerts: the prompt, then the refusal. ASSERT stops here if there are fewer,
        // before at(1) would read past the end.
        ASSERT_EQ(alerts.size(), 2) << unsafe;
        EXPECT_EQ(alerts.at(0), "New folder in “B”");
        EXPECT_EQ(alerts.at(1), "The folder couldn't be made.") << unsafe;
    }
    // Gives a folder made late, after the refusal, time to appear before the names are compared.
    runFor(50);
    EXPECT_EQ(namesIn(dir.path("B")), before);
    EXPECT_EQ(namesIn(dir.path("C")), QList<QByteArray>());

    // The spaces around the name are trimmed: the folder made is B/Fresh.
    typed = QStringLiteral("  Fresh  ");
    addIt = true;
    sidebar->newFolderIn(url("B"));
    EXPECT_TRUE(waitFor([&] { return window->folder()->folder() == url("B/Fresh"); }));
    EXPECT_TRUE(exists(dir.path("B/Fresh")));
    EXPECT_TRUE(waitFor([&] { return sidebar->placesForTesting().contains(url("B/Fresh")); }));
}

// A row's name with "&" in it shows whole in its menu: a lone "&" in a menu
// item's text would mark a mnemonic and vanish.
TEST_F(SidebarWindowTest, RowMenusShowNamesWithAnAmpersandWhole) {
    dir.makeFolder("R&D");
    // Replaces the fixture's favourites before the window opens.
    SidebarFavourites::write(UserDefaults::standard(), {url("A"), url("R&D")});
    SidebarController* sidebar = open("A");
    ASSERT_TRUE(waitFor([&] { return sidebar->placesForTesting().contains(url("R&D")); }));
    // menuFor works from the place it is given, so the volume, the tag and the workspace are built
    // by hand and need not exist in the sidebar.
    SidebarPlace volume;
    volume.url = FileUrl::fromPath("/media/test/Photos & Videos", true);
    volume.title = QStringLiteral("Photos & Videos");
    volume.ejectable = true;
    SidebarPlace tag;
    tag.url = FileUrl::fromPath("/", true);
    tag.title = QStringLiteral("Tom & Jerry");
    // The tag set here makes this a tag's row. Its URL is just the root folder.
    tag.tag = FileTag(QStringLiteral("Tom & Jerry"), FileTag::Color::blue);
    SidebarPlace workspace;
    workspace.url = QUrl(QStringLiteral("kestrove-workspace:0"));
    workspace.title = QStringLiteral("Taxes & Bills");
    const struct {
        const SidebarPlace* row;
        QString shown;
    } cases[] = {
        {placesRow(sidebar, url("R&D")), QStringLiteral("New Folder in \u201CR&D\u201D\u2026")},
        {&volume, QStringLiteral("Eject \u201CPhotos & Videos\u201D")},
        {&tag, QStringLiteral("Rename \u201CTom & Jerry\u201D\u2026")},
        {&workspace, QStringLiteral("Delete \u201CTaxes & Bills\u201D")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.row) << c.shown.toStdString();
        std::unique_ptr<QMenu> menu(sidebar->menuFor(c.row));
        QStringList shown;
        // Qt writes a literal ampersand as "&&" in an action's text, so R&D would read "R&&D"
        // there. MenuWalk::title is used to compare the name as the user sees it.
        for (const QAction* action : menu->actions())
            shown.append(MenuWalk::title(action));
        EXPECT_TRUE(shown.contains(c.shown)) << shown.join(u'|').toStdString();
    }
}

TEST_F(SidebarWindowTest, RowCommandsWaitForTheirSubsystems) {
    SidebarController* sidebar = open("A");
    SidebarPlace usb;
    usb.url = FileUrl::fromPath("/media/test/USB", true);
    usb.title = "USB";
    usb.ejectable = true;
    // Finds the command by its visible text and returns null when the menu doesn't have it.
    const auto ejectAction = [&](QMenu* menu) -> QAction* {
        for (QAction* action : menu->actions())
            if (action->text() == u"Eject “USB”") return action;
        return nullptr;
    };
    std::unique_ptr<QMenu> menu(sidebar->menuFor(&usb));
    ASSERT_TRUE(ejectAction(menu.get()));
    // Without an eject service the command is listed but disabled.
    EXPECT_FALSE(ejectAction(menu.get())->isEnabled());

    struct Ejector final : VolumeCommand {
        QList<QUrl> ejected;
        void run(const QUrl& volume, const QString&) override { ejected.append(volume); }
    } ejector;
    const QList<QUrl>& ejected = ejector.ejected;
    SidebarServices::application().eject = &ejector;
    // The menu is built again once the service is in place, as the earlier one was made without
    // it.
    menu.reset(sidebar->menuFor(&usb));
    ASSERT_TRUE(ejectAction(menu.get())->isEnabled());
    ejectAction(menu.get())->trigger();
    // Read straight after trigger(), so the command has to reach the service directly and not
    // through the event loop.
    EXPECT_EQ(ejected, QList<QUrl>{usb.url});

    // Removing a tag from the sidebar changes the library only.
    SidebarPlace red;
    red.url = FileUrl::fromPath("/", true);
    red.title = "Red";
    red.tag = FileTag("Red", FileTag::Color::red);
    sidebar->perform(SidebarActions::Command::removeTag, &red);
    EXPECT_TRUE(waitFor([&] { return !sidebar->contentsForTesting().value("Tags").contains("Red"); }));
    // The tag library is shared by the whole process, so the standard tags are put back for the
    // tests that follow.
    TagLibrary::setAll(FileTag::standard());
}

TEST_F(SidebarWindowTest, ServerRowsTakeDropsOnlyThroughTheServerRoad) {
    SidebarController* sidebar = open("A");
    RemoteServer server;
    server.id = QUuid::createUuid();
    server.name = QStringLiteral("Team Files");
    server.kind = RemoteServer::Kind::webdav;
    server.endpoint = QStringLiteral("https://files.example.test");
    RemoteServerStore::shared().save(server, std::nullopt);
    // No reload() is called: the sidebar has to pick up the saved server by itself.
    ASSERT_TRUE(
        waitFor([&] { return sidebar->contentsForTesting().value("Servers").contains("Team Files"); }));
    // The row's URL is built from the server's id and the path "/", not from its endpoint.
    const QUrl root = RemoteLocation(server.id, QStringLiteral("/")).url(true);
    SidebarActions::Proposal onServer;
    onServer.kind = SidebarActions::Proposal::Kind::place;
    onServer.sectionTitle = QStringLiteral("Servers");
    onServer.place = placesRow(sidebar, root);
    ASSERT_TRUE(onServer.place);
    QMimeData data;
    data.setUrls({dir.url("file.txt")});
    // No server road yet: refused, never handed to the local copier.
    EXPECT_EQ(sidebar->validateDrop(&data, Qt::CopyAction, {}, onServer).what,
              SidebarActions::Decision::What::refuse);

    // Records what it is handed and reports success, so the test sees both the target and what
    // acceptDrop makes of the answer.
    struct Servers final : ServerRows {
        QList<QPair<QList<QUrl>, QUrl>> handed;
        void addServer() override {}
        void open(const QUrl&) override {}
        QList<QAction*> menuItems(const QUrl&, QObject*) override { return {}; }
        bool drop(const QList<QUrl>& urls, const QUrl& target) override {
            handed.append({urls, target});
            return true;
        }
    } servers;
    const QList<QPair<QList<QUrl>, QUrl>>& handed = servers.handed;
    SidebarServices::application().servers = &servers;
    const SidebarActions::Decision d =
        sidebar->validateDrop(&data, Qt::CopyAction | Qt::MoveAction, {}, onServer);
    EXPECT_EQ(d.what, SidebarActions::Decision::What::server);
    // Copy and move are both offered and no key is held: a drop on a server becomes a copy.
    EXPECT_EQ(d.action, Qt::CopyAction);
    EXPECT_TRUE(sidebar->acceptDrop(&data, d, onServer));
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed.first().second, root);

    // Forgotten without the keychain: the record goes, and so does its row.
    UserDefaults::standard().remove(RemoteServerStore::shared().key());
    // Taking the record straight out of the defaults bypasses the store, so its signal is emitted
    // by hand to make the sidebar look again.
    Q_EMIT RemoteServerStore::shared().changed();
    EXPECT_TRUE(
        waitFor([&] { return !sidebar->contentsForTesting().value("Servers").contains("Team Files"); }));
}

// A sidebar made with services of its own shows their rows and sends its
// clicks and row commands to them; one made without them leaves the rows
// out and the commands off.
TEST_F(SidebarWindowTest, ASidebarWorksThroughTheServicesItIsMadeWith) {
    struct Workspaces final : SidebarWorkspaces {
        QList<int> opened;
        QList<int> renamed;
        int saves = 0;
        // A workspace is known by its position in this list: Work is 0 and Home is 1.
        QStringList names() override { return {"Work", "Home"}; }
        QString summary(int) override { return {}; }
        void open(int n) override { opened.append(n); }
        void update(int) override {}
        void rename(int n) override { renamed.append(n); }
        void remove(int) override {}
        void saveCurrent() override { ++saves; }
    } workspaces;
    struct Hosts final : NetworkHostRows {
        QStringList connected;
        // Maps a host's name to its address. The row shows the name, and a click passes on the
        // address.
        QHash<QString, QString> hosts() override { return {{"nas", "smb://nas.local"}}; }
        void connect(const QString& address) override { connected.append(address); }
    } hosts;
    SidebarServices services;
    services.workspaces = &workspaces;
    services.network = &hosts;
    SidebarController sidebar(nullptr, services);
    ASSERT_TRUE(waitFor([&] { return !sidebar.placesForTesting().isEmpty(); }));
    const QHash<QString, QStringList> contents = sidebar.contentsForTesting();
    EXPECT_EQ(contents.value("Workspaces"), (QStringList{"Work", "Home"}));
    EXPECT_EQ(contents.value("Network"), QStringList{"nas"});

    // Number 1 is Home, so both the click and the rename have to arrive with 1.
    const SidebarPlace* home = placesRow(&sidebar, SidebarSections::workspaceURL(1));
    ASSERT_TRUE(home);
    sidebar.click(*home);
    EXPECT_EQ(workspaces.opened, QList<int>{1});
    sidebar.perform(SidebarActions::Command::renameWorkspace, home);
    EXPECT_EQ(workspaces.renamed, QList<int>{1});
    const SidebarPlace* nas = placesRow(&sidebar, QUrl("smb://nas.local"));
    ASSERT_TRUE(nas);
    sidebar.click(*nas);
    EXPECT_EQ(hosts.connected, QStringList{"smb://nas.local"});
    EXPECT_TRUE(sidebar.canPerform(SidebarActions::Command::saveWorkspace));
    // Availability goes by service: workspaces are present, so saving is on, while eject was left
    // unset and is off.
    EXPECT_FALSE(sidebar.canPerform(SidebarActions::Command::eject));

    SidebarServices none;
    SidebarController bare(nullptr, none);
    ASSERT_TRUE(waitFor([&] { return !bare.placesForTesting().isEmpty(); }));
    // Without workspaces the section stays and holds a single row that offers to save the windows,
    // whereas the Network section is left out altogether.
    EXPECT_EQ(bare.contentsForTesting().value("Workspaces"), QStringList{"Save Windows…"});
    EXPECT_FALSE(bare.contentsForTesting().contains("Network"));
    for (const auto command : {SidebarActions::Command::saveWorkspace, SidebarActions::Command::renameWorkspace,
                               SidebarActions::Command::forgetDisk, SidebarActions::Command::setUpBackup,
                               SidebarActions::Command::driveHealth})
        EXPECT_FALSE(bare.canPerform(command)) << int(command);
    const SidebarPlace* save = placesRow(&bare, SidebarSections::newWorkspaceURL());
    ASSERT_TRUE(save);
    bare.click(*save);
    EXPECT_EQ(workspaces.saves, 0) << "an empty place does nothing";
}

} // namespace
