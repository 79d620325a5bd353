#pragma once

#include "FileCore/Remote/RemoteServer.h"
#include "Sidebar/SidebarPlace.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>

class QAction;

namespace kestrove {

class RemoteBrowserWindowController;

// The "Servers" section of the sidebar: one row per saved server, then "Add
// Server…"; what a click, the row's menu and a drop of files on a row do.
// Every operation reads the saved servers afresh. Main thread only.
namespace RemoteSidebar {

// "kestrove-remote:add", the URL of the "Add Server…" row.
QUrl addURL();
// The server rows in saved order, then the "Add Server…" row.
QList<SidebarPlace> places();
// A click on a row: false when the URL is not of the server scheme; true
// otherwise, also when its server is gone (then nothing happens).
bool open(const QUrl& url);
// The menu of a saved server's row (made with `parent` as their parent);
// empty for the "Add Server…" row and for servers that are gone.
QList<QAction*> menuItems(const QUrl& url, QObject* parent);
// Copies files dropped on a saved server's row into its top folder; false
// when nothing was taken.
bool drop(const QList<QUrl>& urls, const QUrl& place);
// The server form for a new server of the kind; once saved, it opens.
void addServer(RemoteServer::Kind kind);
// Shows the server's top folder in the active pane (a new window without one).
void openInPane(const RemoteServer& server);
// The server's top folder as a folder URL.
QUrl rootURL(const RemoteServer& server);
// The screenshot run's hooks: the first server in its own window, and the
// add form of a kind by name ("webdav", "s3", "sftp"; anything else WebDAV).
RemoteBrowserWindowController* openFirstServer();
void showAddSheetForSnapshot(const QString& kind);
RemoteServer::Kind kindNamed(const QString& name);

// The removal question's texts for a server: message and informative text.
std::pair<QString, QString> removalQuestion(const RemoteServer& server);

// What the section uses of the rest of the application: by default the
// application's server form, the operation centre's transfer entry and the
// server store.
class Services {
public:
    virtual ~Services() = default;
    // Shows the server form; `onSave` gets the saved record.
    virtual void showForm(const std::optional<RemoteServer>& editing, RemoteServer::Kind kind,
                          std::function<void(const RemoteServer&)> onSave);
    // Copies into a folder.
    virtual void copy(const QList<QUrl>& sources, const QUrl& into);
    // Forgets a saved server and its secret.
    virtual void forget(const QUuid& id);
};
// Puts a stand-in in place of the defaults (none: the defaults again).
void setServicesForTesting(Services* services);

// The receiver of the server row menu's actions. Each item carries the
// server's id text; the action works on the record saved at the click.
class MenuHandler : public QObject {
    Q_OBJECT
public:
    static MenuHandler& shared();
    void openServer(QAction* item);
    void openServerWindow(QAction* item);
    void editServer(QAction* item);
    // Asks first; then closes the server's window and forgets the server.
    void removeServer(QAction* item);

private:
    std::optional<RemoteServer> server(QAction* item) const;
};

// Installs the section into the sidebar and the application's add command.
void install();

} // namespace RemoteSidebar
} // namespace kestrove
