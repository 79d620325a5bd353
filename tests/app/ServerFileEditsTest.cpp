// A server file opened from its pane and edited in another program: the
// save reaches the server, whether the editor writes a new file and renames
// it over the copy (as most do) or writes into the copy itself. Against the
// loopback sshd, through the application's own server services and edit
// sessions; only the desktop's "open in the default application" is a
// stand-in that starts the editor of the case.
#include "AlertAnswers.h"
#include "Browser/Pane/FolderViewController.h"
#include "Design/Modal.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/SFTPClient.h"
#include "LoopbackServers.h"
#include "PaneStandIns.h"
#include "Remote/RemoteConnections.h"
#include "Remote/RemoteEditing.h"
#include "Remote/ServerPane.h"
#include "ShellWiring.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QProcess>
#include <QScopeGuard>
#include <QUuid>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrove::test {
namespace {

// The application's server services, but a file handed to its default
// application goes to `editor` (a program that saves it and ends).
struct EditorDesk final : ServerPane::Services {
    explicit EditorDesk(ServerPane::Services& app) : app(app) {}
    std::optional<RemoteServer> server(const QUuid& id) override { return app.server(id); }
    std::shared_ptr<RemoteFileSystem> fileSystem(const QUuid& id) override { return app.fileSystem(id); }
    void reload(const QUrl& folder) override { app.reload(folder); }
    void transfer(TransferEngine::Mode mode, const QList<QUrl>& sources, const QUrl& into) override {
        app.transfer(mode, sources, into);
    }
    void openLocal(const QUrl& local) override {
        opened.append(local);
        EXPECT_TRUE(QProcess::startDetached(QStringLiteral("/bin/sh"),
                                            {QString::fromUtf8(editor), QString::fromUtf8(FileUrl::path(local))}));
    }
    ServerPane::EditSessions* editSessions() override { return app.editSessions(); }
    QByteArray temporaryRoot() override { return app.temporaryRoot(); }

    ServerPane::Services& app;
    QByteArray editor;
    QList<QUrl> opened;
};

TEST(ServerFileEdits, ASaveToAnOpenedServerFileReachesTheServerByRenameOrInPlace) {
    // Control sockets of this test only, in a short private folder.
    TempDir runtime;
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path());
    const auto restoreRuntime = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", savedRuntime); });
    SshServer ssh;
    ASSERT_TRUE(ssh.start());
    ssh.trustHostKey();
    const QByteArray docs = ssh.dataFolder() + "/docs";
    ASSERT_EQ(::mkdir(docs.constData(), 0755), 0);

    SFTPClient::Config config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = ssh.port();
    config.username = QStringLiteral("root");
    config.identityFile = QString::fromUtf8(ssh.clientKey());
    config.rootPath = QString::fromUtf8(ssh.dataFolder());
    const auto client = std::make_shared<SFTPClient>(config);
    RemoteServer record;
    record.id = QUuid::createUuid();
    record.name = QStringLiteral("Lab");
    record.kind = RemoteServer::Kind::sftp;
    RemoteConnections::shared().registerServer(record, client);

    const ShellWiring wiring;
    ServerPane::Services& app = ServerPane::services();
    ASSERT_TRUE(app.editSessions()) << "the application's server services have no edit sessions";
    EditorDesk desk(app);
    ServerPane::setServices(&desk);
    standInServerListing([client](const QUrl& url, auto done) {
        const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(url);
        try {
            done(RemoteListing::items(client->list(location->path(), TransferContext()), *location), QString());
        } catch (const Error& error) {
            done({}, error.description());
        }
    });
    QStringList alerts;
    answerAlerts([&](PaneAlert& alert) {
        alerts.append(alert.messageText + u'|' + alert.informativeText);
        return PaneAlert::firstButton;
    });
    const auto restore = qScopeGuard([&] {
        RemoteEditing::shared().stopAll();
        ServerPane::setServices(&app);
        standInServerListing(nullptr);
        answerAlerts({});
    });

    TempDir tools;
    const struct {
        const char* name;
        QByteArray script;
        QByteArray saved;
    } editors[] = {
        {"renames.txt", "printf 'saved by rename' > \"$1.new\" && mv -f \"$1.new\" \"$1\"\n", "saved by rename"},
        {"in place.txt", "printf 'saved in place' > \"$1\"\n", "saved in place"},
    };
    for (const auto& editor : editors) {
        SCOPED_TRACE(editor.name);
        const QByteArray onServer = docs + '/' + editor.name;
        writeText(onServer, "as it was");
        desk.editor = tools.writeFile(QByteArray(editor.name) + ".sh", editor.script);
        desk.opened.clear();
        // The server's paths start at its root folder, the data folder.
        FolderViewController pane(RemoteLocation(record.id, QStringLiteral("/docs")).url(true));
        ASSERT_TRUE(waitFor([&] { return pane.isListed(); }, 30000));
        std::optional<FileItem> file;
        for (const FileItem& item : pane.session().contents().all())
            if (item.name == QString::fromUtf8(editor.name)) file = item;
        ASSERT_TRUE(file);

        pane.open({*file}, false);
        ASSERT_TRUE(waitFor([&] { return !desk.opened.isEmpty(); }, 30000)) << alerts.join(u'\n').toStdString();
        EXPECT_TRUE(waitFor([&] { return readFile(onServer) == editor.saved; }, 30000))
            << "the server's file holds: " << readFile(onServer).constData();
        EXPECT_TRUE(RemoteEditing::shared().isEditing(file->url()));
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
    }
}

} // namespace
} // namespace kestrove::test
