#include "Support/CloudStates.h"

#include "AlertAnswers.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "Browser/ViewSupport/PaneRolesUpdater.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "InspectorTestSupport.h"
#include "Operations/CloudKeep.h"
#include "Operations/Problems.h"
#include "PaneStandIns.h"
#include "ShellWiring.h"
#include "UndoSteps.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QTimer>
#include <QtTest/QTest>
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
                // The first connection is the one that asks for states;
                // requests come on connections of their own.
                if (!m_peer) m_peer = peer;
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
    const QByteArray& received() const { return m_received; }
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
// reports, also when it comes after the page was built (a name that isn't
// UTF-8 too).
TEST(CloudStates, TheInspectorShowsTheSyncStateWhenItArrives) {
    for (const QByteArray& name : {QByteArray("a.txt"), QByteArray("caf\xE9.txt")}) {
        SCOPED_TRACE(name.toPercentEncoding().constData());
        SyncClient client;
        ASSERT_TRUE(client.listening());
        test::TempDir dir;
        dir.writeFile(name, "a");
        const FileItem a = FileItem::make(dir.url(name)).value();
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
}

// What a right click on the file named `name` in the window's list offers;
// the item `choice` is clicked (none: the menu is only read and closed).
QStringList chooseFromMenu(FolderViewController* pane, const QString& name, const QString& choice = {}) {
    auto* view = qobject_cast<QAbstractItemView*>(pane->fileView()->view());
    const QRect rect = test::listRowOf(view, name);
    if (!rect.isValid()) return {};
    const QPoint at(rect.left() + 40, rect.center().y());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QStringList titles;
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            titles.append(action->text());
            if (!choice.isEmpty() && action->text() == choice && action->isEnabled()) chosen = action;
        }
        if (chosen)
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
        else
            menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
    return titles;
}

// Download Now and Remove Download ask the sync client that keeps the
// folder: a placeholder it keeps online only offers Download Now, a
// downloaded file Remove Download, and undo asks for the opposite. A file
// still uploading keeps its copy, and a name that would break the request
// is never sent.
// A window on a folder a sync client keeps, with what was warned about.
class CloudWindow : public ::testing::Test {
protected:
    SyncClient client;
    test::TempDir dir;
    QStringList alerts;
    std::optional<test::ShellWiring> wiring;
    BrowserWindowController* window = nullptr;
    FolderViewController* pane = nullptr;

    void SetUp() override {
        ASSERT_TRUE(client.listening());
        // The warning about what couldn't be done, answered as read.
        test::answerAlerts([this](PaneAlert& alert) {
            alerts.append(alert.messageText);
            return 1000;
        });
        wiring.emplace();
        test::routeCommandsThroughWindows();
    }
    void TearDown() override {
        test::closeWindowsAndForget();
        wiring.reset();
        test::answerAlerts({});
    }
    void open(int count) {
        window = BrowserWindowController::open(dir.url("f", true));
        ASSERT_TRUE(window);
        pane = window->folder();
        pane->setViewMode(ViewMode::list, false);
        window->window()->resize(800, 500);
        window->window()->show();
        test::settle();
        ASSERT_TRUE(waitFor([&] { return pane->visibleItems().count() == count; }));
    }
};

// Download Now and Remove Download ask the sync client that keeps the
// folder: a placeholder it keeps online only offers Download Now, a
// downloaded file Remove Download, a folder both, and undo asks for the
// opposite. A file still uploading keeps its copy, and a name that would
// break the request is never sent.
TEST_F(CloudWindow, DownloadNowAndRemoveDownloadAskTheSyncClientAndUndoAsksBack) {
    dir.writeFile("f/report.pdf.nextcloud", "");
    dir.writeFile("f/notes.txt", "n");
    dir.writeFile("f/draft.txt", "d");
    dir.writeFile("f/evil\nMAKE_ONLINE_ONLY:.txt.nextcloud", "");
    dir.writeFile("f/sub/x", "x");
    open(5);
    const QByteArray folder = FileUrl::path(dir.url("f"));
    const QByteArray placeholder = folder + "/report.pdf.nextcloud";
    const QByteArray notes = folder + "/notes.txt";
    const QByteArray draft = folder + "/draft.txt";
    const QByteArray sub = folder + "/sub";
    ASSERT_TRUE(waitFor([&] { return client.asked(notes) == 1 && client.asked(draft) == 1; }));
    // The client syncs the folder and its items, and uploads the draft.
    client.send("STATUS:OK:" + folder);
    client.send("STATUS:OK:" + notes);
    client.send("STATUS:OK:" + sub);
    client.send("STATUS:SYNC:" + draft);
    ASSERT_TRUE(waitFor([&] {
        return CloudStates::shared().status(*FileItem::make(dir.url("f/draft.txt"))).has_value();
    }));
    test::settle();

    const struct {
        const char* name;
        bool download, remove;
    } offers[] = {{"notes.txt", false, true}, {"report.pdf.nextcloud", true, false}, {"sub", true, true}};
    for (const auto& offer : offers) {
        const QStringList titles = chooseFromMenu(pane, QString::fromUtf8(offer.name));
        EXPECT_EQ(titles.contains("Download Now"), offer.download) << offer.name;
        EXPECT_EQ(titles.contains("Remove Download"), offer.remove) << offer.name;
    }

    chooseFromMenu(pane, QStringLiteral("report.pdf.nextcloud"), QStringLiteral("Download Now"));
    ASSERT_TRUE(waitFor([&] { return client.received().contains("MAKE_AVAILABLE_LOCALLY:" + placeholder + "\n"); }));
    test::settle();
    test::waitForUndoStep(OperationCenter::shared(), [&] {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    });
    EXPECT_TRUE(waitFor([&] { return client.received().contains("MAKE_ONLINE_ONLY:" + placeholder + "\n"); }));

    chooseFromMenu(pane, QStringLiteral("notes.txt"), QStringLiteral("Remove Download"));
    EXPECT_TRUE(waitFor([&] { return client.received().contains("MAKE_ONLINE_ONLY:" + notes + "\n"); }));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'|').toStdString();

    // Still uploading: refused, with the reason on the Problems list.
    const qsizetype problemsBefore = Problems::shared().items().size();
    chooseFromMenu(pane, QStringLiteral("draft.txt"), QStringLiteral("Remove Download"));
    ASSERT_TRUE(waitFor([&] { return Problems::shared().items().size() > problemsBefore; }));
    EXPECT_EQ(Problems::shared().items().constLast().reason,
              "It hasn't finished uploading yet, so its only copy is on this computer.");
    EXPECT_FALSE(client.received().contains("MAKE_ONLINE_ONLY:" + draft));
    // A line feed in the name would start a request of its own: nothing is sent.
    const qsizetype problemsNow = Problems::shared().items().size();
    chooseFromMenu(pane, QStringLiteral("evil\nMAKE_ONLINE_ONLY:.txt.nextcloud"), QStringLiteral("Download Now"));
    ASSERT_TRUE(waitFor([&] { return Problems::shared().items().size() > problemsNow; }));
    EXPECT_EQ(Problems::shared().items().constLast().reason,
              "A name in the selection can't be handed to the sync client.");
    EXPECT_FALSE(client.received().contains(folder + "/evil"));
    EXPECT_EQ(alerts.size(), 2);
}

// What no sync client keeps has no cloud copy to fetch or drop: each item is
// a failure with that reason, nothing is asked, undone or removed.
TEST(CloudStates, ItemsNoClientKeepsAreRefusedOneByOne) {
    CloudStates::shared().resetForTesting();
    test::TempDir dir;
    dir.writeFile("a.txt", "a");
    dir.makeFolder("sub");
    const QList<FileItem> items{FileItem::make(dir.url("a.txt")).value(), FileItem::make(dir.url("sub")).value()};
    for (const SyncClientStatus::Keep keep :
         {SyncClientStatus::Keep::onThisComputer, SyncClientStatus::Keep::onlineOnly}) {
        const OperationCenter::Change change = CloudKeep::change(keep, items);
        EXPECT_TRUE(change.items.isEmpty());
        const OperationCenter::Outcome outcome = change.work([] { return false; });
        ASSERT_EQ(outcome.failures.size(), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(outcome.failures[i].url, items[i].url());
            EXPECT_EQ(outcome.failures[i].reason, "It isn't a cloud item, so it has no cloud copy.");
        }
        EXPECT_FALSE(outcome.undo);
    }
    EXPECT_EQ(test::readFile(dir.path("a.txt")), "a");
    EXPECT_TRUE(test::exists(dir.path("sub")));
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
