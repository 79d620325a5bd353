// What was read in a picture goes with the picture: trashed, deleted or
// moved into an open vault through a pane, its text is no longer kept nor
// found, and a picture inside a vault is never read.
#include "FileOps/Finders/PictureIndex.h"
#include "FileOps/Finders/PictureSearch.h"
#include "FileOps/Vault/Vault.h"
#include "PaneCommandsTestSupport.h"
#include "WindowThreadLookups.h"
#include "platform/WorkPools.h"

namespace kestrove::Wiring {
void installFinders(); // App/FindersWiring.cpp
}

namespace kestrove::test {
namespace {

class PictureIndexUpkeepTest : public PaneFileCommandsTest {
protected:
    int reads = 0;

    void SetUp() override {
        PaneFileCommandsTest::SetUp();
        Wiring::installFinders();
        // Every picture "shows" a card number and its own name.
        PictureIndex::shared().reader = [this](const QUrl& url) {
            ++reads;
            return PictureIndex::Entry{
                0, QStringLiteral("4111 1111 1111 1111 ") + FileUrl::lastComponent(url), {}};
        };
    }
    void TearDown() override {
        PictureIndex::shared().reader = {};
        PaneFileCommandsTest::TearDown();
    }
    // The pictures under `folder` whose text holds every word.
    QStringList search(const QUrl& folder, const QStringList& words) {
        SearchQuery query;
        query.words = words;
        QStringList names;
        PictureSearch::run(query, folder, PictureIndex::shared(), {}, [&](const QList<FileItem>& batch) {
            for (const FileItem& item : batch)
                names.append(item.name);
        });
        return names;
    }
    QByteArray saved() { return readFile(PictureIndex::shared().file()); }
};

TEST_F(PictureIndexUpkeepTest, APictureThatLeavesTakesItsTextAlong) {
    const QByteArray vault = Vault::mountRoot() + "/upkeep";
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(vault)));
    const struct {
        const char* name;
        std::function<void(FolderViewController& pane)> take;
    } cases[] = {
        {"trash-me.png", [](FolderViewController& pane) { PaneCommands::of(pane).files().moveToTrash(); }},
        {"delete-me.png", [](FolderViewController& pane) { PaneCommands::of(pane).files().deleteImmediately(); }},
        {"seal-me.png",
         [&](FolderViewController& pane) {
             OperationCenter::shared().transfer(TransferEngine::Mode::move, pane.selectedURLs(),
                                                FileUrl::fromPath(vault, true));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray name = c.name;
        dir.writeFile("Pictures/" + name, "png");
        const QUrl url = dir.url("Pictures/" + name);
        auto pane = paneAt("Pictures");
        ASSERT_EQ(search(dir.url("Pictures", true), {name}), QStringList{QString::fromUtf8(name)});
        ASSERT_TRUE(PictureIndex::shared().kept(url));
        ASSERT_TRUE(saved().contains(name));

        choose(*pane, "Pictures", {name});
        answer = PaneAlert::firstButton; // "Delete"
        c.take(*pane);
        EXPECT_TRUE(waitFor([&] { return !PictureIndex::shared().kept(url); }));
        EXPECT_FALSE(exists(dir.path("Pictures/" + name)));
        EXPECT_FALSE(saved().contains(name));
    }
    // Sealed in the vault, the picture is there but never read nor found.
    const int before = reads;
    EXPECT_TRUE(exists(vault + "/seal-me.png"));
    EXPECT_TRUE(search(FileUrl::fromPath(vault, true), {QStringLiteral("4111")}).isEmpty());
    EXPECT_FALSE(PictureIndex::shared().kept(FileUrl::fromPath(vault + "/seal-me.png")));
    EXPECT_EQ(reads, before);
    EXPECT_FALSE(saved().contains("seal-me"));
}

// The index's file is read and written again on the pool of its volume:
// on the system pool, a home on a mount that stops answering would hold
// back every program start and bus call.
TEST_F(PictureIndexUpkeepTest, TheIndexIsWrittenOnThePoolOfItsVolume) {
    dir.writeFile("Pictures/trash-me.png", "png");
    const QUrl url = dir.url("Pictures/trash-me.png");
    auto pane = paneAt("Pictures");
    ASSERT_EQ(search(dir.url("Pictures", true), {QStringLiteral("trash-me")}), QStringList{"trash-me.png"});
    const QByteArray file = PictureIndex::shared().file();
    const LookupPools lookups(file);
    choose(*pane, "Pictures", {"trash-me.png"});
    PaneCommands::of(*pane).files().moveToTrash();
    EXPECT_TRUE(waitFor([&] { return !PictureIndex::shared().kept(url); }));
    ASSERT_TRUE(WorkPools::waitForDone(20000));
    EXPECT_EQ(lookups.of(file), QSet<QString>{LookupPools::volumePool(file)});
}

// Deleted by another program while a pane shows its folder: the pane's
// watcher sees it go, and what the picture said goes with it.
TEST_F(PictureIndexUpkeepTest, APictureDeletedOutsideKestroveLeavesTheIndexWhenThePaneSeesItGo) {
    dir.writeFile("Pictures/elsewhere.png", "png");
    const QUrl url = dir.url("Pictures/elsewhere.png");
    auto pane = paneAt("Pictures");
    ASSERT_EQ(search(dir.url("Pictures", true), {QStringLiteral("elsewhere")}), QStringList{"elsewhere.png"});
    PictureIndex::shared().save();
    ASSERT_TRUE(saved().contains("elsewhere.png"));
    ASSERT_EQ(::unlink(dir.path("Pictures/elsewhere.png").constData()), 0);
    EXPECT_TRUE(waitFor([&] { return !PictureIndex::shared().kept(url); }));
    EXPECT_TRUE(waitFor([&] { return !saved().contains("elsewhere.png"); }));
}

} // namespace
} // namespace kestrove::test
