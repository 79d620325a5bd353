#include "Support/CloudStates.h"

#include "Browser/FolderViewController.h"
#include "Browser/ListViewController.h"
#include "Browser/PaneItemModel.h"
#include "Browser/PaneRolesUpdater.h"
#include "BrowserTestSupport.h"
#include "InspectorTestSupport.h"
#include "PaneStandIns.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;

namespace {

// A sync client's socket in the test's runtime folder, as the Nextcloud
// desktop client keeps one: it names its sync folder to whoever connects,
// notes every line it is sent, and answers what the test tells it to.
class SyncClient {
public:
    SyncClient() {
        const QString folder =
            QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/Nextcloud");
        QDir().mkpath(folder);
        m_path = folder + QStringLiteral("/socket");
        QLocalServer::removeServer(m_path);
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
            while (QLocalSocket* peer = m_server.nextPendingConnection()) {
                m_peer = peer;
                peer->write("REGISTER_PATH:/somewhere/Nextcloud\n");
                QObject::connect(peer, &QLocalSocket::readyRead, peer,
                                 [this, peer] { m_received += peer->readAll(); });
            }
        });
        m_listening = m_server.listen(m_path);
        CloudStates::shared().resetForTesting();
    }
    ~SyncClient() {
        m_server.close();
        QLocalServer::removeServer(m_path);
        CloudStates::shared().resetForTesting();
    }
    bool listening() const { return m_listening; }
    int asked(const QByteArray& path) const {
        return int(m_received.count("RETRIEVE_FILE_STATUS:" + path + "\n"));
    }
    void send(const QByteArray& line) {
        if (m_peer) m_peer->write(line + '\n');
    }
    void hangUp() {
        if (m_peer) m_peer->disconnectFromServer();
    }

private:
    QString m_path;
    QLocalServer m_server;
    QPointer<QLocalSocket> m_peer;
    QByteArray m_received;
    bool m_listening = false;
};

struct ListPane {
    struct ListViews {
        ListViews() {
            test::standInViewMaker([](ViewMode) { return std::make_unique<ListViewController>(); });
        }
        ~ListViews() { test::standInViewMaker(nullptr); }
    } views;
    FolderViewController pane;
    explicit ListPane(const QUrl& folder) : pane(folder) {
        pane.resize(700, 400);
        pane.show();
    }
    ListViewController* list() { return dynamic_cast<ListViewController*>(pane.fileView()); }
};

// The list of a folder that a sync client keeps asks the client for each
// file it draws; the state that comes back (and every change the client
// pushes later) redraws that file's row and shows as its cloud state.
TEST(CloudStates, TheListAsksTheSyncClientAndRedrawsARowWhenItsStateComesOrChanges) {
    SyncClient client;
    ASSERT_TRUE(client.listening());
    test::TempDir dir;
    dir.writeFile("f/a.txt", "a");
    dir.writeFile("f/b.txt", "b");
    ListPane shown(dir.url("f", true));
    FolderViewController& pane = shown.pane;
    ASSERT_TRUE(waitFor([&] { return pane.isListed() && shown.list() && pane.itemModel().rowCount() == 2; }));
    PaneItemModel& model = pane.itemModel();
    const std::optional<int> aRow = model.rowOf(dir.url("f/a.txt"));
    const std::optional<int> bRow = model.rowOf(dir.url("f/b.txt"));
    ASSERT_TRUE(aRow && bRow);
    const FileItem a = model.item(*aRow);
    const FileItem b = model.item(*bRow);

    ASSERT_TRUE(waitFor([&] { return client.asked(a.path()) == 1 && client.asked(b.path()) == 1; }));
    EXPECT_FALSE(CloudStates::shared().status(a));

    QList<int> redrawn;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                         if (!roles.contains(PaneRolesUpdater::cloudRole)) return;
                         for (int row = from.row(); row <= to.row(); ++row)
                             redrawn.append(row);
                     });
    client.send("STATUS:SYNC:" + a.path());
    client.send("STATUS:NOP:" + b.path());
    ASSERT_TRUE(waitFor([&] { return redrawn.contains(*aRow) && redrawn.contains(*bRow); }));
    EXPECT_EQ(CloudStates::shared().status(a), CloudStatus::uploading());
    EXPECT_FALSE(CloudStates::shared().status(b)); // the client doesn't sync it: no cloud item

    // Pushed by the client when the upload is done, then when it fails.
    redrawn.clear();
    client.send("STATUS:OK:" + a.path());
    ASSERT_TRUE(waitFor([&] { return redrawn.contains(*aRow); }));
    EXPECT_EQ(CloudStates::shared().status(a), CloudStatus::local());
    client.send("STATUS:ERROR:" + a.path());
    ASSERT_TRUE(waitFor([&] {
        const std::optional<CloudStatus> now = CloudStates::shared().status(a);
        return now && now->kind == CloudStatus::Kind::error;
    }));

    // Drawn again, neither file is asked about twice.
    shown.list()->outlineView()->viewport()->update();
    runFor(50);
    EXPECT_EQ(client.asked(a.path()), 1);
    EXPECT_EQ(client.asked(b.path()), 1);

    // The client quits: what it said no longer holds, and every row redraws.
    redrawn.clear();
    client.hangUp();
    ASSERT_TRUE(waitFor([&] { return redrawn.contains(*aRow) && redrawn.contains(*bRow); }));
    EXPECT_FALSE(CloudStates::shared().status(a));
}

// The inspector of one file of a synced folder shows the state the client
// reports, also when it comes after the page was built.
TEST(CloudStates, TheInspectorShowsTheSyncStateWhenItArrives) {
    SyncClient client;
    ASSERT_TRUE(client.listening());
    test::TempDir dir;
    dir.writeFile("a.txt", "a");
    const FileItem a = FileItem::make(dir.url("a.txt")).value();
    InspectorView inspector;
    inspector.resize(300, 800);
    inspector.show();
    inspector.show({a}, dir.url({}, true));
    EXPECT_EQ(test::factValue(test::pageFacts(inspector), "Cloud"), "<none>");
    ASSERT_TRUE(waitFor([&] { return client.asked(a.path()) == 1; }));

    client.send("STATUS:SYNC:" + a.path());
    ASSERT_TRUE(
        waitFor([&] { return test::factValue(test::pageFacts(inspector), "Cloud") == "Uploading…"; }));
    client.send("STATUS:OK:" + a.path());
    ASSERT_TRUE(
        waitFor([&] { return test::factValue(test::pageFacts(inspector), "Cloud") == "Downloaded"; }));
}

// Without a sync client nothing is a cloud item, and drawing goes on.
TEST(CloudStates, NoSyncClientMeansNoCloudItems) {
    CloudStates::shared().resetForTesting();
    test::TempDir dir;
    dir.writeFile("a.txt", "a");
    const FileItem item = FileItem::make(dir.url("a.txt")).value();
    EXPECT_FALSE(CloudStates::shared().status(item));
    runFor(20);
    EXPECT_FALSE(CloudStates::shared().status(item));
}

} // namespace
