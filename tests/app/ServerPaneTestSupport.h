// What the tests of server panes share: an in-memory server that can move,
// copy and delete, a pane that lists it, and the alerts shown meanwhile.
#pragma once

#include "AlertAnswers.h"
#include "Browser/Pane/FolderViewController.h"
#include "Design/Modal.h"
#include "FileCore/Remote/RemoteFileItem.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "PaneStandIns.h"
#include "Remote/MemoryFileSystem.h"
#include "Remote/ServerPane.h"
#include "common/TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace kestrove::test {

// A memory server with the calls a pane makes besides listing.
class FakeServer : public MemoryFileSystem {
public:
    bool serverSideCopy = true;

    RemoteCapabilities capabilities() const override { return {serverSideCopy, false, true}; }

    void move(const QString& from, const QString& to, const TransferContext&) override {
        std::lock_guard guard(lock);
        calls.append(QStringLiteral("move ") + from + QStringLiteral(" > ") + to);
        if (failingPaths.contains(from)) throw RemoteError::http(403, QStringLiteral("Forbidden"));
        carry(from, to, true);
    }
    void deleteItem(const RemoteItem& item, const TransferContext&) override {
        std::lock_guard guard(lock);
        calls.append(QStringLiteral("delete ") + item.path);
        if (failingPaths.contains(item.path)) throw RemoteError::http(403, QStringLiteral("Forbidden"));
        for (const QString& path : nodes.keys())
            if (path == item.path || path.startsWith(item.path + u'/')) nodes.remove(path);
    }
    void copy(const QString& from, const QString& to, const TransferContext&) override {
        std::lock_guard guard(lock);
        calls.append(QStringLiteral("copy ") + from + QStringLiteral(" > ") + to);
        if (!serverSideCopy) throw RemoteError::unsupported(QStringLiteral("Copying on the server"));
        carry(from, to, false);
    }

private:
    void carry(const QString& from, const QString& to, bool removing) {
        for (const QString& path : nodes.keys()) {
            if (path != from && !path.startsWith(from + u'/')) continue;
            const Node node = nodes.value(path);
            if (removing) nodes.remove(path);
            nodes.insert(to + path.mid(from.size()), node);
        }
    }
};

// Server panes list `server`'s folders, as the app lists a server's.
inline void standInServerListingFrom(std::shared_ptr<FakeServer> server) {
    test::standInServerListing([server](const QUrl& url, auto done) {
        const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(url);
        try {
            done(RemoteListing::items(server->list(location->path(), TransferContext()), *location),
                 QString());
        } catch (const Error& error) {
            done({}, error.description());
        }
    });
}

// Edit sessions that keep the names of the files edited and take the files
// whose names end in `editingSuffix` as being edited; the copies handed to
// them after an open, with the server's file they match.
struct EditSessionsStandIn final : ServerPane::EditSessions {
    QString editingSuffix;
    QList<QString> edited;
    struct Adopted {
        QUrl remote;
        QUrl copy;
        std::optional<RemoteItem> baseline;
    };
    QList<Adopted> adopted;
    bool isEditing(const QUrl& url) override {
        return !editingSuffix.isEmpty() && url.toString().endsWith(editingSuffix);
    }
    void edit(const FileItem& item) override { edited.append(item.name); }
    void stop(const QUrl&) override {}
    QUrl adopt(const QUrl& remote, const QUrl& copy, const std::optional<RemoteItem>& baseline,
               const std::optional<Date>&) override {
        adopted.append({remote, copy, baseline});
        return copy;
    }
};

// A server pane on a fake server. Alerts are recorded and answered with
// `answer`; the folder's panes are relisted through the test's pane.
class ServerPaneTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeServer> fake = std::make_shared<FakeServer>();
    RemoteServer record;
    bool recordExists = true;
    QStringList alerts;
    int answer = PaneAlert::firstButton;
    QList<QUrl> reloads;
    QList<QUrl> opened;
    // The transfers handed to the operation centre, noted in place of being
    // run while `notesTransfers` is on.
    struct Transfer {
        TransferEngine::Mode mode;
        QList<QUrl> sources;
        QUrl into;
    };
    bool notesTransfers = false;
    QList<Transfer> transfers;
    std::unique_ptr<FolderViewController> pane;
    ServerPane::Services* saved = nullptr;
    // Given to the pane by the tests that edit (`standIns.editing`).
    EditSessionsStandIn sessions;

    // The fake server's record, client and panes; edit sessions when a test
    // gives some.
    struct StandIns final : ServerPane::Services {
        explicit StandIns(ServerPaneTest& test) : test(test) {}
        std::optional<RemoteServer> server(const QUuid& id) override {
            return test.recordExists && id == test.record.id ? std::optional<RemoteServer>(test.record)
                                                             : std::nullopt;
        }
        std::shared_ptr<RemoteFileSystem> fileSystem(const QUuid& id) override {
            if (!test.recordExists || id != test.record.id)
                throw RemoteError::configuration(QStringLiteral("This server is no longer in the sidebar."));
            return test.fake;
        }
        void reload(const QUrl& folder) override {
            test.reloads.append(folder);
            if (test.pane && test.pane->session().url() == RemoteLocation::standardize(folder))
                test.pane->session().reload(FolderSession::ChangeReason::refreshed);
        }
        void openLocal(const QUrl& local) override { test.opened.append(local); }
        void transfer(TransferEngine::Mode mode, const QList<QUrl>& sources, const QUrl& into) override {
            if (!test.notesTransfers) return ServerPane::Services::transfer(mode, sources, into);
            test.transfers.append({mode, sources, into});
        }
        QByteArray temporaryRoot() override { return test.dir.path("temp"); }
        ServerPane::EditSessions* editSessions() override { return editing; }
        ServerPaneTest& test;
        ServerPane::EditSessions* editing = nullptr;
    } standIns{*this};

    void SetUp() override {
        record.id = QUuid::createUuid();
        record.name = QStringLiteral("Office");
        record.kind = RemoteServer::Kind::webdav;
        saved = &ServerPane::services();
        ServerPane::setServices(&standIns);
        ServerPane::install();
        test::standInSounds([this] { ++beeps; });
        standInServerListingFrom(fake);
        test::answerAlerts([this](PaneAlert& alert) {
            alerts.append(alert.messageText + QStringLiteral(" | ") + alert.informativeText);
            return answer;
        });
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override {
        pane.reset();
        runFor(20);
        ServerPane::setServices(saved);
        ServerPane::confirmsRemoteDeleteForTesting.reset();
        test::standInServerListing(nullptr);
        PaneServices::application().servers = nullptr;
        test::standInSounds(nullptr);
        PaneServices::application().serverFiles = nullptr;
        test::answerAlerts({});
        QGuiApplication::clipboard()->clear();
    }

    QUrl folderURL(const QString& path) const { return RemoteLocation(record.id, path).url(true); }
    // A pane on the server folder, listed.
    FolderViewController& paneAt(const QString& path) {
        pane = std::make_unique<FolderViewController>(folderURL(path));
        EXPECT_TRUE(waitFor([&] { return pane->isListed(); }));
        return *pane;
    }
    FileItem itemNamed(const QString& name) {
        for (const FileItem& item : pane->session().contents().all())
            if (item.name == name) return item;
        ADD_FAILURE() << "no item " << name.toStdString();
        return {};
    }
    void choose(const QStringList& names) {
        QList<QUrl> urls;
        for (const QString& name : names)
            urls.append(itemNamed(name).url());
        pane->select(urls, false);
        ASSERT_EQ(pane->selectedItems().size(), names.size());
    }
    QStringList listed() {
        QStringList names;
        for (const FileItem& item : pane->session().contents().all())
            names.append(item.name);
        names.sort();
        return names;
    }
    // Waits until the server work of a command came back and the pane relisted.
    bool settled(qsizetype reloadCount) {
        return waitFor([&] { return reloads.size() >= reloadCount && pane->isListed(); });
    }
    bool validate(const QString& command, QString* title = nullptr) {
        QAction item(QStringLiteral("-"));
        const bool enabled = pane->validate(command, &item);
        if (title) *title = item.text();
        return enabled;
    }

    TempDir dir;
    int beeps = 0;
};

} // namespace kestrove::test
