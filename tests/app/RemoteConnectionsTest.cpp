/*
 * Checks how saved and transient servers turn into clients, how their URLs are titled, and how
 * browser panes follow a reload or the removal of a server. The tests work on process-wide
 * singletons, so servers saved and windows opened here are taken away again in the teardowns. A
 * change to the server list can take effect only once events have run, so tests wait or process
 * events before looking at the result. The pane tests swap in a lister that records the URLs it is
 * asked for and judge reloads by counting them.
 */
#include "RemoteTestSupport.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "PaneStandIns.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

namespace kestrove::test {
namespace {

class RemoteConnectionsTest : public RemoteServiceTest {
protected:
    // Saved servers leave the shared store before the base fixture is torn down, so a later test
    // doesn't find them there.
    void TearDown() override {
        for (const QUuid& id : saved)
            RemoteServerStore::shared().remove(id);
        // The removals may be handled from the event loop; running it now keeps that work from
        // landing in the next test.
        QCoreApplication::processEvents();
        RemoteServiceTest::TearDown();
    }
    // A saved WebDAV server that needs no secret to make a client.
    RemoteServer save(const QString& name,
                      const QString& endpoint = QStringLiteral("https://dav.example.invalid/")) {
        RemoteServer server;
        server.id = QUuid::createUuid();
        server.name = name;
        server.kind = RemoteServer::Kind::webdav;
        server.endpoint = endpoint;
        RemoteServerStore::shared().save(server, std::nullopt);
        saved.append(server.id);
        return server;
    }
    // Gives the text of the Error that `call` throws. A call that succeeds gives "(no error)", so
    // a missing failure shows up as a plain mismatch of strings; other exception types pass
    // through to the test framework.
    static QString errorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const Error& error) {
            return error.description();
        }
        return QStringLiteral("(no error)");
    }
    QList<QUuid> saved;
};

TEST_F(RemoteConnectionsTest, ASavedServersClientIsBuiltOnceUntilTheServerListChanges) {
    const RemoteServer server = save(QStringLiteral("Dav"));
    RemoteConnections& connections = RemoteConnections::shared();
    // Keeping `first` for the whole test also keeps the old client alive, so the client built
    // later can't reuse its address and pass for the same one.
    const auto first = connections.fileSystem(server.id);
    EXPECT_EQ(connections.fileSystem(server.id), first);
    // Saving it again, unchanged, drops the client.
    RemoteServerStore::shared().save(server, std::nullopt);
    // The client is dropped some time after save() returns, so asking for it right away could
    // still give the old one.
    ASSERT_TRUE(waitFor([&] { return !connections.isOpen(server.id); }));
    const auto second = connections.fileSystem(server.id);
    EXPECT_NE(second, first);
    EXPECT_EQ(connections.fileSystem(server.id), second);
}

TEST_F(RemoteConnectionsTest, ATransientServerHidesASavedOneAndOutlivesListChanges) {
    const RemoteServer savedServer = save(QStringLiteral("Saved"));
    // The copy keeps the saved server's id. Both records answer to one id, and only the name and
    // the client tell which of them was used.
    RemoteServer transient = savedServer;
    transient.name = QStringLiteral("Transient");
    auto client = std::make_shared<MemoryServer>();
    RemoteConnections& connections = RemoteConnections::shared();
    const QUrl top = connections.registerServer(transient, client);
    EXPECT_TRUE(top.toString().endsWith(remoteServerIdText(transient.id) + u'/'));
    EXPECT_EQ(connections.server(transient.id)->name, "Transient");
    EXPECT_EQ(connections.crumbTitle(top), "Transient");
    const auto [fs, location] = connections.fileSystemFor(top);
    EXPECT_EQ(fs, client);
    EXPECT_EQ(location.path(), "/");
    // The list change is delivered both ways, as the store's signal and as a direct call, and
    // neither may drop the registered client.
    Q_EMIT RemoteServerStore::shared().changed();
    QCoreApplication::processEvents();
    connections.serverListChanged();
    EXPECT_EQ(connections.fileSystem(transient.id), client);
}

TEST_F(RemoteConnectionsTest, FailuresOfUnknownServersBadRecordsAndLocalURLs) {
    RemoteConnections& connections = RemoteConnections::shared();
    // A fresh UUID is neither saved nor registered, so the lookup has nothing to build a client
    // from.
    EXPECT_EQ(errorOf([&] { connections.fileSystem(QUuid::createUuid()); }),
              "This server is no longer in the sidebar.");
    EXPECT_EQ(errorOf([&] { connections.fileSystemFor(temp.url("a.txt")); }),
              "\u201Ca.txt\u201D isn't on a server.");
    // A record that cannot make a client is tried again each time, never cached.
    const RemoteServer bad = save(QStringLiteral("Bad"), QStringLiteral("ftp://nowhere"));
    EXPECT_EQ(errorOf([&] { connections.fileSystem(bad.id); }),
              "Enter the server's address, starting with https://");
    // The failed attempt must leave no entry behind, or a corrected address would go on meeting
    // the old failure.
    EXPECT_FALSE(connections.isOpen(bad.id));
}

TEST_F(RemoteConnectionsTest, CrumbTitles) {
    const RemoteServer named = save(QStringLiteral("Team Share"));
    const QUuid unknown = QUuid::createUuid();
    // A server's top folder is titled by the server's name, or "Server" when the id is unknown.
    // Deeper paths take their last component even if the server is unknown, so "/a/Deep" gives
    // "Deep". Local URLs have no crumb title.
    struct Case {
        QUrl url;
        std::optional<QString> title;
    } cases[] = {
        {temp.url("folder", true), std::nullopt},
        {RemoteLocation(named.id, "/").url(true), QStringLiteral("Team Share")},
        {root, QStringLiteral("Photos")},
        {RemoteLocation(unknown, "/").url(true), QStringLiteral("Server")},
        {RemoteLocation(unknown, "/a/Deep").url(true), QStringLiteral("Deep")},
        {at(QStringLiteral("/x/file.txt")), QStringLiteral("file.txt")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteConnections::shared().crumbTitle(c.url), c.title) << c.url.toString().toStdString();
}

// Browser panes on server folders, listed by a lister that counts.
class RemotePanesTest : public RemoteConnectionsTest {
protected:
    void SetUp() override {
        RemoteConnectionsTest::SetUp();
        savedLister = PaneServices::application().serverListing;
        test::standInServerListing([this](const QUrl& url, auto done) {
            listings.append(RemoteLocation::standardize(url));
            done({}, QString());
        });
    }
    void TearDown() override {
        WindowState::frozen = true;
        // The loop runs over a copy of the list, as closing a window may change the list it came
        // from.
        for (BrowserWindowController* c : QList<BrowserWindowController*>(BrowserWindowController::all()))
            c->close();
        settle();
        WindowState::frozen = false;
        PaneServices::application().serverListing = savedLister;
        RemoteConnectionsTest::TearDown();
    }
    // The window opens at `from` and only then goes to `url`, so `from` is the earlier entry in
    // the pane's history. The removal test relies on that to know where the pane should return.
    FolderViewController* paneAt(const QUrl& url, const QUrl& from) {
        BrowserWindowController* window = BrowserWindowController::open(from);
        settle();
        window->folder()->session().goTo(url);
        settle();
        return window->folder();
    }
    // Both the recorded URLs and the one looked up are standardized, so two spellings of one
    // folder count as the same.
    int listed(const QUrl& url) const { return int(listings.count(RemoteLocation::standardize(url))); }

    ServerListing* savedLister = nullptr;
    QList<QUrl> listings;
};

TEST_F(RemotePanesTest, ReloadRelistsExactlyThePanesOfThatFolder) {
    server->putFolder(QStringLiteral("/a/b"));
    const QUrl a = at(QStringLiteral("/a"), true);
    const QUrl b = at(QStringLiteral("/a/b"), true);
    const qsizetype earlier = RemotePanes::all().size(); // windows other tests left open
    FolderViewController* first = paneAt(a, temp.url({}, true));
    FolderViewController* second = paneAt(a, temp.url({}, true));
    FolderViewController* deeper = paneAt(b, temp.url({}, true));
    ASSERT_TRUE(first && second && deeper);
    // Opening the panes listed these folders already; only listings made by the reloads may count.
    listings.clear();
    RemotePanes::reload(temp.url({}, true));
    RemotePanes::reload(a);
    settle();
    // Two panes show /a, so one reload gives two listings. /a/b lies below it and isn't relisted,
    // and the reload of a local folder adds nothing.
    EXPECT_EQ(listed(a), 2);
    EXPECT_EQ(listed(b), 0);
    EXPECT_EQ(RemotePanes::all().size(), earlier + 3);
}

TEST_F(RemotePanesTest, RemovingAServerSendsItsPanesHomeAndRelistsTheOthers) {
    const RemoteServer gone = save(QStringLiteral("Gone"));
    auto client = std::make_shared<MemoryServer>();
    temp.makeFolder("Earlier");
    // Saved servers get the memory client through a transient twin, dropped below.
    FolderViewController* withHistory =
        paneAt(RemoteLocation(gone.id, "/docs").url(true), temp.url("Earlier", true));
    FolderViewController* other = paneAt(at(QStringLiteral("/"), true), temp.url({}, true));
    ASSERT_TRUE(withHistory && other);
    listings.clear();
    RemoteServerStore::shared().remove(gone.id);
    // The teardown has nothing left to remove for this server.
    saved.removeAll(gone.id);
    ASSERT_TRUE(waitFor([&] { return !RemoteLocation::isRemote(withHistory->session().url()); }));
    settle();
    // The pane goes back to the local folder it was opened at, not to some fixed start folder.
    EXPECT_EQ(withHistory->session().url(), temp.url("Earlier", true));
    EXPECT_EQ(listed(root), 1);
    EXPECT_EQ(other->session().url(), root);
}

} // namespace
} // namespace kestrove::test
