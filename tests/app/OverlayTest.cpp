#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

using Kind = PaneOverlay::Kind;

// A null receiver means the pending deletions of all objects. No event loop runs in these tests,
// so an object given to deleteLater() would otherwise stay alive and a check that it is gone would
// fail.
void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A pane stand-in: its card body with one child of its own, and a session
// the test moves.
struct Pane {
    // The body is declared first, so it is destroyed last, after the lists the callbacks append
    // to. The label is its child and is deleted with it, so the struct deletes nothing itself.
    QWidget body;
    QLabel* fileView = new QLabel(QStringLiteral("files"), &body);
    PagePresenter* pages = new PagePresenter(&body);
    PagePresenter::SessionState state{QUrl(QStringLiteral("file:///home/a/")), QStringLiteral("a")};
    QList<PagePresenter::HeaderState> headers;
    QList<QPair<QString, QUrl>> titles;

    Pane() {
        body.resize(400, 300);
        // The session is read anew on each call, so a test edits state and the presenter sees the
        // new values the next time it asks. The callbacks capture this, which ties them to this
        // one Pane object.
        pages->session = [this] { return state; };
        pages->setHeader = [this](const PagePresenter::HeaderState& header) { headers.append(header); };
        pages->onTitleChange = [this](const QString& title, const QUrl& url) { titles.append({title, url}); };
    }
    PaneOverlay& overlay() { return *pages->overlay(); }
};

TEST(Overlay, HideOnAnEmptyOverlayDoesNothing) {
    Pane pane;
    int hidden = 0;
    pane.overlay().onHide = [&] { ++hidden; };
    EXPECT_FALSE(pane.overlay().hide());
    EXPECT_EQ(hidden, 0);
    EXPECT_FALSE(pane.overlay().isShowing());
    EXPECT_FALSE(pane.pages->hideOverlay());
    EXPECT_TRUE(pane.headers.isEmpty());
    EXPECT_TRUE(pane.titles.isEmpty());
}

TEST(Overlay, ASecondPageReplacesTheFirstAndEachOnHideRunsOnce) {
    Pane pane;
    int firstHidden = 0, secondHidden = 0;
    auto firstModel = std::make_shared<QObject>();
    std::weak_ptr<QObject> firstAlive = firstModel;
    auto* firstPage = new QLabel(QStringLiteral("first"));
    // The model is moved in, leaving the test only a weak pointer. That is what lets expired()
    // show later that the overlay has dropped its share.
    pane.pages->present(Kind::start(), std::move(firstModel), firstPage, [&] { ++firstHidden; });
    QPointer<QWidget> firstHost = pane.overlay().host;
    ASSERT_TRUE(firstHost);
    EXPECT_EQ(firstHost->parentWidget(), &pane.body);
    EXPECT_EQ(pane.overlay().kind, Kind::start());

    auto* secondPage = new QLabel(QStringLiteral("second"));
    pane.pages->present(Kind::tool(QStringLiteral("rename"), QStringLiteral("Rename")),
                        std::make_shared<QObject>(), secondPage, [&] { ++secondHidden; });
    EXPECT_EQ(firstHidden, 1);
    EXPECT_EQ(secondHidden, 0);
    EXPECT_TRUE(firstAlive.expired()); // only the second page's model is held
    ASSERT_TRUE(pane.overlay().host);
    EXPECT_NE(pane.overlay().host.data(), firstHost.data());
    // Both outcomes are accepted because deletion may be deferred: the old host is either gone
    // already or at least detached from the body.
    EXPECT_TRUE(firstHost.isNull() || firstHost->parentWidget() == nullptr);
    EXPECT_EQ(pane.overlay().kind, Kind::tool(QStringLiteral("rename"), QStringLiteral("Rename")));

    EXPECT_TRUE(pane.overlay().hide());
    // The second call finds no page, so it returns false and must not run the callback again; the
    // counters below stay at one each.
    EXPECT_FALSE(pane.overlay().hide());
    EXPECT_EQ(firstHidden, 1);
    EXPECT_EQ(secondHidden, 1);
    EXPECT_FALSE(pane.overlay().isShowing());
    EXPECT_FALSE(pane.overlay().model);
    EXPECT_FALSE(pane.overlay().overURL);
    flushDeletes();
    EXPECT_TRUE(firstHost.isNull());
}

TEST(Overlay, APageCoversTheWholeBodyAboveItsOtherChildren) {
    Pane pane;
    // A child of a hidden widget is never visible, so without this the isVisible() check at the
    // end could pass without hide() doing anything. A shown widget also gets its resize event at
    // once, which the resize check needs.
    pane.body.show();
    pane.pages->present(Kind::library(), nullptr, new QLabel(QStringLiteral("page")));
    QWidget* host = pane.overlay().host;
    ASSERT_TRUE(host);
    EXPECT_EQ(host->geometry(), pane.body.rect());
    QWidget* top = pane.body.childAt(10, 10);
    // childAt() returns the deepest widget at the point, which may be the page's label inside the
    // host rather than the host itself.
    EXPECT_TRUE(top == host || host->isAncestorOf(top)); // above the file view
    pane.body.resize(640, 480);
    EXPECT_EQ(host->geometry(), pane.body.rect());

    pane.overlay().hide();
    // The raw host pointer is still read after hide(). This relies on the host being detached at
    // once but not deleted until deferred deletions are delivered.
    EXPECT_EQ(host->parentWidget(), nullptr);
    EXPECT_FALSE(host->isVisible());
}

// Destroying the pane is not the same as hiding the page: model and host must go, yet the callback
// stays silent. The counter and both weak handles are declared outside the block so they can be
// read once the pane is gone.
TEST(Overlay, ClosingThePaneReleasesThePageWithoutItsOnHide) {
    int hidden = 0;
    std::weak_ptr<QObject> model;
    QPointer<QWidget> host;
    {
        Pane pane;
        auto shared = std::make_shared<QObject>();
        model = shared;
        pane.pages->present(Kind::start(), std::move(shared), new QLabel, [&] { ++hidden; });
        host = pane.overlay().host;
    }
    flushDeletes();
    EXPECT_EQ(hidden, 0);
    EXPECT_TRUE(model.expired());
    EXPECT_TRUE(host.isNull());
}

// The first page's callback presents another page while the hide is still under way. The overlay
// must have let go of the first page by then, or finishing the hide would take the new one down
// too.
TEST(Overlay, AnOnHideThatPresentsAPageLeavesThatPageShown) {
    Pane pane;
    int laterHidden = 0;
    pane.pages->present(Kind::start(), nullptr, new QLabel, [&] {
        pane.pages->present(Kind::library(), nullptr, new QLabel, [&] { ++laterHidden; });
    });
    EXPECT_TRUE(pane.pages->hideOverlay());
    EXPECT_TRUE(pane.pages->isShowingLibrary());
    ASSERT_TRUE(pane.overlay().host);
    EXPECT_EQ(pane.overlay().host->parentWidget(), &pane.body);
    EXPECT_EQ(laterHidden, 0);
    // Back stays on while a page is shown again, whatever the history.
    ASSERT_FALSE(pane.headers.isEmpty());
    EXPECT_TRUE(pane.headers.last().backEnabled);
    EXPECT_TRUE(pane.overlay().hide());
    EXPECT_EQ(laterHidden, 1);
}

TEST(Overlay, KindsAreEqualOnlyWithTheSameCaseIdentifierAndTitle) {
    struct Case {
        Kind a, b;
        bool equal;
    };
    // The two tool rows expected to differ each change one part: "project" keeps its identifier
    // and changes the title, "Inbox" keeps its title and changes the identifier.
    const Case cases[] = {
        {Kind::start(), Kind::start(), true},
        {Kind::start(), Kind::library(), false},
        {Kind::tool("tour", "Show Me Around"), Kind::tool("tour", "Show Me Around"), true},
        {Kind::tool("project", "alpha"), Kind::tool("project", "beta"), false},
        {Kind::tool("inbox", "Inbox"), Kind::tool("places", "Inbox"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.identifier.toStdString();
}

TEST(Overlay, PresentingPutsTheHeaderInPageStateAndHidingRestoresTheSessionsHistory) {
    Pane pane;
    // No history at all: Back is still on while a page is shown.
    pane.pages->present(Kind::start(), nullptr, new QLabel);
    ASSERT_EQ(pane.headers.size(), 1);
    // The middle value is Back, on although the session has no history. The other two are off
    // while a page is shown.
    EXPECT_EQ(pane.headers.last(), (PagePresenter::HeaderState{false, true, false}));
    EXPECT_TRUE(pane.titles.isEmpty()); // presenting reports no title

    // The history changes while the page covers it and nothing is announced. The header after
    // goBack() must therefore come from a fresh read of the session: Back off, Forward on.
    pane.state.canGoBack = false;
    pane.state.canGoForward = true;
    // With a page up, goBack() only takes the page away and returns true. Its false return further
    // down tells the caller to move the session itself.
    EXPECT_TRUE(pane.pages->goBack());
    EXPECT_FALSE(pane.overlay().isShowing());
    EXPECT_EQ(pane.headers.last(), (PagePresenter::HeaderState{true, false, true}));
    ASSERT_EQ(pane.titles.size(), 1);
    EXPECT_EQ(pane.titles.last(), qMakePair(QStringLiteral("a"), pane.state.url));
    // Back without a page moves the session instead.
    EXPECT_FALSE(pane.pages->goBack());

    pane.pages->present(Kind::library(), nullptr, new QLabel);
    pane.pages->reportPageTitle(QStringLiteral("Library"));
    // A page supplies only its title; the URL reported with it is still that of the session
    // underneath.
    EXPECT_EQ(pane.titles.last(), qMakePair(QStringLiteral("Library"), pane.state.url));
}

TEST(Overlay, ThePageGoesWhenThePaneShowsAnotherFolderOrSearches) {
    Pane pane;
    pane.pages->present(Kind::start(), nullptr, new QLabel);
    // The overlay remembers the folder it was presented over, and sessionChanged() is judged
    // against that. An equal URL keeps the page, a different one hides it.
    EXPECT_EQ(pane.overlay().overURL, pane.state.url);

    // Relisting the covered folder keeps the page.
    pane.pages->sessionChanged();
    EXPECT_TRUE(pane.overlay().isShowing());

    pane.state.url = QUrl(QStringLiteral("file:///home/b/"));
    pane.pages->sessionChanged();
    EXPECT_FALSE(pane.overlay().isShowing());

    // A later page covers the folder of its own moment.
    pane.pages->present(Kind::library(), nullptr, new QLabel);
    EXPECT_EQ(pane.overlay().overURL, pane.state.url);
    // The URL is left alone here, so the search by itself must be enough to hide the page.
    pane.state.searching = true;
    pane.pages->sessionChanged();
    EXPECT_FALSE(pane.overlay().isShowing());
}

} // namespace
