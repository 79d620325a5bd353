// A server folder's size in a list pane is measured through the server's
// own listing.
#include "RemoteTestSupport.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "PaneStandIns.h"
#include "Remote/RemoteServices.h"
#include "Support/FolderSizes.h"

using namespace kestrove;
using namespace kestrove::test;

namespace {

class ServerFolderSizesTest : public RemoteServiceTest {
protected:
    void SetUp() override {
        RemoteServiceTest::SetUp();
        savedLister = PaneServices::application().serverListing;
        test::standInServerListing(RemoteServices::listRemote);
        FolderSizes::shared().setRemoteResolver(RemoteServices::folderLister);
    }
    void TearDown() override {
        FolderSizes::shared().setRemoteResolver({});
        PaneServices::application().serverListing = savedLister;
        RemoteServiceTest::TearDown();
    }
    ServerListing* savedLister = nullptr;
};

TEST_F(ServerFolderSizesTest, AListPaneShowsTheSizeOfAServerFolderWalkedOnTheServer) {
    server->putFolder(QStringLiteral("/Photos/2026"));
    server->putFile(QStringLiteral("/Photos/a.jpg"), QByteArray(100, 'a'));
    server->putFile(QStringLiteral("/Photos/2026/b.jpg"), QByteArray(200, 'b'));
    server->putFile(QStringLiteral("/notes.txt"), "n");

    FolderViewController pane(root);
    pane.setViewMode(ViewMode::list, false);
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isListed() && pane.visibleItems().size() == 2; }));
    const QUrl photos = at(QStringLiteral("/Photos"), true);
    ASSERT_TRUE(waitFor([&] { return FolderSizes::shared().sizeOf(photos).has_value(); }, 10000))
        << "the pane never had the folder measured";
    EXPECT_EQ(FolderSizes::shared().sizeOf(photos)->bytes, 300);

    // A link to a folder counts as one item of its own, never walked into:
    // one leading to "/" would measure the whole server.
    server->putFolderLink(QStringLiteral("/Photos/everything"));
    server->putFile(QStringLiteral("/Photos/everything/big.bin"), QByteArray(5000, 'x'));
    FolderSizes::shared().invalidate(at(QStringLiteral("/Photos/a.jpg")));
    FolderSizes::shared().request(photos);
    ASSERT_TRUE(waitFor([&] { return FolderSizes::shared().sizeOf(photos).has_value(); }, 10000));
    EXPECT_EQ(FolderSizes::shared().sizeOf(photos)->bytes, 300);
    EXPECT_EQ(FolderSizes::shared().sizeOf(photos)->files, 3);
    EXPECT_EQ(FolderSizes::shared().sizeOf(photos)->folders, 1);

    // A location of no known server gives no lister, so nothing is walked.
    QString path;
    EXPECT_EQ(RemoteServices::folderLister(
                  RemoteLocation(QUuid::createUuid(), QStringLiteral("/x")).url(true), &path),
              nullptr);
}

} // namespace
