// The saved servers in the sidebar: rows, clicks, row menus, drops and removal.

#include "AlertAnswers.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "Remote/RemoteSidebar.h"
#include "Remote/ServerWindow.h"
#include "common/TestSupport.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <gtest/gtest.h>

namespace kestrove::test {
namespace {

class ServerSidebarTest : public ::testing::Test {
protected:
    QStringList alerts;
    // Read when an alert is answered, not when the hook is set, so a test can change it between
    // two clicks. One above firstButton is the second button, which cancels.
    int answer = PaneAlert::firstButton;
    struct Form {
        std::optional<RemoteServer> editing;
        RemoteServer::Kind kind;
        std::function<void(const RemoteServer&)> onSave;
    };
    QList<Form> forms;
    QList<QPair<QList<QUrl>, QUrl>> copies;
    QList<QUuid> forgotten;
    // The constructor only stores the reference, which is why it may be given the fixture while
    // that is still being built. The lists it writes to are declared above it and so outlive it.
    struct StandIns final : RemoteSidebar::Services {
        explicit StandIns(ServerSidebarTest& test) : test(test) {}
        void showForm(const std::optional<RemoteServer>& editing, RemoteServer::Kind kind,
                      std::function<void(const RemoteServer&)> onSave) override {
            // The callback is kept and not called, so a test can play the user's Save later
            // through onSave, or leave the form unsaved.
            test.forms.append({editing, kind, std::move(onSave)});
        }
        void copy(const QList<QUrl>& urls, const QUrl& into) override { test.copies.append({urls, into}); }
        // Forgetting goes to the keyring, which tests leave alone.
        void forget(const QUuid& id) override { test.forgotten.append(id); }
        ServerSidebarTest& test;
    } standIns{*this};

    void SetUp() override {
        // Servers left in the settings would add rows, and the first test counts on exactly one
        // row in an empty store.
        UserDefaults::standard().remove(RemoteServerStore::shared().key());
        RemoteSidebar::setServicesForTesting(&standIns);
        test::answerAlerts([this](PaneAlert& alert) {
            // Both texts are joined with " | ", the form in which the tests spell out the alerts
            // they expect.
            alerts.append(alert.messageText + QStringLiteral(" | ") + alert.informativeText);
            return answer;
        });
    }
    void TearDown() override {
        // Stays set through settle(), so work that closing a window puts off also runs under the
        // flag.
        WindowState::frozen = true;
        // The loop walks a copy of the list, so a close that takes its window out of the original
        // can't upset the iteration.
        for (BrowserWindowController* c : QList<BrowserWindowController*>(BrowserWindowController::all()))
            c->close();
        settle();
        WindowState::frozen = false;
        UserDefaults::standard().remove(RemoteServerStore::shared().key());
        RemoteSidebar::setServicesForTesting(nullptr);
        test::answerAlerts({});
    }

    // Stores a record under a fresh id and returns a copy. Changing that copy has no effect on the
    // store until it is saved again.
    RemoteServer saved(RemoteServer::Kind kind, const QString& name, const QString& endpoint = {}) {
        RemoteServer server;
        server.id = QUuid::createUuid();
        server.kind = kind;
        server.name = name;
        server.endpoint = endpoint;
        RemoteServerStore::shared().save(server, std::nullopt);
        return server;
    }
    // The items are made with an object that lives as long as the fixture, so a test can keep them
    // and trigger them after the store has changed.
    QList<QAction*> menu(const QUrl& url) { return RemoteSidebar::menuItems(url, &owner); }
    QObject owner;
};

TEST_F(ServerSidebarTest, RowsListTheSavedServersThenAddServer) {
    QList<SidebarPlace> rows = RemoteSidebar::places();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().url, QUrl(QStringLiteral("kestrove-remote:add")));
    EXPECT_EQ(rows.first().title, QStringLiteral("Add Server…"));
    EXPECT_EQ(rows.first().symbol, QStringLiteral("remote:plus"));
    EXPECT_FALSE(rows.first().ejectable);
    EXPECT_FALSE(rows.first().tag);

    const RemoteServer dav = saved(RemoteServer::Kind::webdav, QStringLiteral("Office"));
    const RemoteServer s3 = saved(RemoteServer::Kind::s3, QStringLiteral("Bucket"));
    // A name of two spaces counts as blank, so the row takes its title from the endpoint,
    // "host.test".
    const RemoteServer sftp =
        saved(RemoteServer::Kind::sftp, QStringLiteral("  "), QStringLiteral("host.test"));
    rows = RemoteSidebar::places();
    ASSERT_EQ(rows.size(), 4);
    // Rows keep the order of saving, not of the alphabet: "Office" was saved before "Bucket" and
    // stays above it. The add row comes last.
    const struct {
        QUrl url;
        const char* title;
        const char* symbol;
    } expected[] = {
        {RemoteSidebar::rootURL(dav), "Office", "remote:globe"},
        {RemoteSidebar::rootURL(s3), "Bucket", "remote:shippingbox.fill"},
        {RemoteSidebar::rootURL(sftp), "host.test", "remote:terminal.fill"},
        {RemoteSidebar::addURL(), "Add Server…", "remote:plus"},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows.at(i).url, expected[i].url);
        EXPECT_EQ(rows.at(i).title, QString::fromUtf8(expected[i].title));
        EXPECT_EQ(rows.at(i).symbol, QString::fromUtf8(expected[i].symbol));
    }
    // A server row leads to a folder, so its URL has the trailing slash.
    EXPECT_TRUE(rows.first().url.toString().endsWith(u'/'));
    // A blank name is shown, and asked about, under the derived name.
    EXPECT_EQ(RemoteSidebar::removalQuestion(sftp).first,
              QStringLiteral("Remove “host.test” from the sidebar?"));
}

TEST_F(ServerSidebarTest, ClicksTakeEveryServerURLAndOpenTheAddFormForWebDAV) {
    EXPECT_FALSE(RemoteSidebar::open(QUrl(QStringLiteral("file:///home"))));
    EXPECT_FALSE(RemoteSidebar::open(QUrl(QStringLiteral("no-scheme"))));
    // The id is new and in no saved record. The URL still counts as handled because it is a server
    // URL, but no form opens for it.
    const QUrl gone = RemoteLocation(QUuid::createUuid(), QStringLiteral("/")).url(true);
    EXPECT_TRUE(RemoteSidebar::open(gone));
    EXPECT_TRUE(forms.isEmpty());
    EXPECT_TRUE(RemoteSidebar::open(RemoteSidebar::addURL()));
    ASSERT_EQ(forms.size(), 1);
    // No record is passed for editing, which is how the form can tell adding from changing.
    EXPECT_FALSE(forms.first().editing);
    EXPECT_EQ(forms.first().kind, RemoteServer::Kind::webdav);

    // Names that match no kind, here "ftp" and the empty string, fall back to WebDAV.
    for (const auto& [name, kind] :
         QList<std::pair<QString, RemoteServer::Kind>>{{QStringLiteral("s3"), RemoteServer::Kind::s3},
                                                       {QStringLiteral("sftp"), RemoteServer::Kind::sftp},
                                                       {QStringLiteral("webdav"), RemoteServer::Kind::webdav},
                                                       {QStringLiteral("ftp"), RemoteServer::Kind::webdav},
                                                       {QString(), RemoteServer::Kind::webdav}}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(RemoteSidebar::kindNamed(name), kind);
    }
}

TEST_F(ServerSidebarTest, OpeningAServerShowsItsTopFolderInTheActivePaneOrANewWindow) {
    const RemoteServer server = saved(RemoteServer::Kind::webdav, QStringLiteral("Office"));
    // With no window there is no active pane, so the first open has to create a window.
    ASSERT_TRUE(BrowserWindowController::all().isEmpty());
    RemoteSidebar::openInPane(server);
    ASSERT_EQ(BrowserWindowController::all().size(), 1);
    BrowserWindowController* window = BrowserWindowController::all().first();
    EXPECT_EQ(window->folder()->session().url(), RemoteSidebar::rootURL(server));

    // Takes the pane off the first server, so the second open starts from a local folder. The
    // window count staying at 1 shows that the pane was reused.
    window->folder()->goTo(QUrl(QStringLiteral("file:///")));
    const RemoteServer other = saved(RemoteServer::Kind::s3, QStringLiteral("Bucket"));
    RemoteSidebar::openInPane(other);
    EXPECT_EQ(BrowserWindowController::all().size(), 1);
    EXPECT_EQ(window->folder()->session().url(), RemoteSidebar::rootURL(other));
}

TEST_F(ServerSidebarTest, RowMenusActOnTheServerSavedAtTheClick) {
    // Neither the add row nor a server that isn't saved has anything to act on, so both menus are
    // empty.
    EXPECT_TRUE(menu(RemoteSidebar::addURL()).isEmpty());
    EXPECT_TRUE(menu(RemoteLocation(QUuid::createUuid(), QStringLiteral("/")).url(true)).isEmpty());

    RemoteServer server = saved(RemoteServer::Kind::webdav, QStringLiteral("Office"));
    // Built once, before the edit below. Later lines pick items by position, and the separator
    // counts: Edit is 2 and Remove is 4.
    const QList<QAction*> items = menu(RemoteSidebar::rootURL(server));
    QStringList titles;
    for (QAction* item : items)
        titles.append(item->isSeparator() ? QStringLiteral("-") : item->text());
    EXPECT_EQ(titles,
              (QStringList{"Open", "Open in Separate Window", "Edit Server…", "-", "Remove Server…"}));
    // The item carries the id and not the record, so the click has to look the server up again.
    EXPECT_EQ(items.at(2)->data().toString(), server.id.toString(QUuid::WithoutBraces));

    // Edited meanwhile: the form gets the record as saved now.
    server.name = QStringLiteral("Office 2");
    // Saved under the same id, so the item made earlier still finds it, now with the new name.
    RemoteServerStore::shared().save(server, std::nullopt);
    items.at(2)->trigger();
    ASSERT_EQ(forms.size(), 1);
    ASSERT_TRUE(forms.first().editing);
    EXPECT_EQ(forms.first().editing->name, QStringLiteral("Office 2"));

    // An item whose server is gone, or whose data is no id, does nothing.
    QAction stray(QStringLiteral("Edit Server…"));
    stray.setData(QStringLiteral("not an id"));
    RemoteSidebar::MenuHandler::shared().editServer(&stray);
    // Still the one form from the click before: the stray item added none.
    EXPECT_EQ(forms.size(), 1);
}

TEST_F(ServerSidebarTest, RemovingAsksAndCancelKeepsTheServer) {
    const RemoteServer server = saved(RemoteServer::Kind::webdav, QStringLiteral("Office"));
    const QList<QAction*> items = menu(RemoteSidebar::rootURL(server));
    answer = PaneAlert::firstButton + 1;
    // The first click is cancelled, so one question is recorded and nothing is forgotten.
    items.at(4)->trigger();
    EXPECT_EQ(alerts,
              QStringList{QStringLiteral("Remove “Office” from the sidebar? | Its saved password or key "
                                         "is removed from the keyring. Nothing on the server is changed.")});
    EXPECT_TRUE(forgotten.isEmpty());
    answer = PaneAlert::firstButton;
    // The same item asks again, and this time the first button lets the removal reach forget()
    // with the server's id.
    items.at(4)->trigger();
    EXPECT_EQ(forgotten, QList<QUuid>{server.id});
}

TEST_F(ServerSidebarTest, DroppedFilesAreCopiedToTheServersTopFolder) {
    const RemoteServer server = saved(RemoteServer::Kind::webdav, QStringLiteral("Office"));
    const QList<QUrl> files = {QUrl(QStringLiteral("file:///tmp/a")), QUrl(QStringLiteral("file:///tmp/b"))};
    // Three drops are refused without a copy: onto the add row, onto a server that isn't saved,
    // and one with no files.
    EXPECT_FALSE(RemoteSidebar::drop(files, RemoteSidebar::addURL()));
    EXPECT_FALSE(
        RemoteSidebar::drop(files, RemoteLocation(QUuid::createUuid(), QStringLiteral("/")).url(true)));
    EXPECT_FALSE(RemoteSidebar::drop({}, RemoteSidebar::rootURL(server)));
    EXPECT_TRUE(copies.isEmpty());
    EXPECT_TRUE(RemoteSidebar::drop(files, RemoteSidebar::rootURL(server)));
    ASSERT_EQ(copies.size(), 1);
    // Both files go in one copy call, in the order dropped, not in a call for each.
    EXPECT_EQ(copies.first().first, files);
    EXPECT_EQ(copies.first().second, RemoteSidebar::rootURL(server));
}

TEST_F(ServerSidebarTest, AServerAddedThroughTheFormOpens) {
    ASSERT_TRUE(BrowserWindowController::all().isEmpty());
    RemoteSidebar::addServer(RemoteServer::Kind::sftp);
    ASSERT_EQ(forms.size(), 1);
    EXPECT_EQ(forms.first().kind, RemoteServer::Kind::sftp);
    // The record is in the store before onSave runs, as it would be once a form has saved it. The
    // callback is what then opens the window.
    const RemoteServer server =
        saved(RemoteServer::Kind::sftp, QStringLiteral("Box"), QStringLiteral("box.test"));
    forms.first().onSave(server);
    ASSERT_EQ(BrowserWindowController::all().size(), 1);
    BrowserWindowController* window = BrowserWindowController::all().first();
    EXPECT_EQ(window->folder()->session().url(), RemoteSidebar::rootURL(server));
}

} // namespace
} // namespace kestrove::test
