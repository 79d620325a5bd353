#pragma once

#include "FileCore/FileItem.h"
#include "FileCore/Remote/RemoteFileSystem.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/RemoteServer.h"
#include "FileOps/Transfer/TransferEngine.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QWidget;

namespace kestrove {

class FolderViewController;

// A folder pane that shows a place on a server: the commands it keeps, how
// they run against the server's client, its menus and their checks, and its
// status text. Everything here is for the main thread; server calls run on
// workers and come back queued.
namespace ServerPane {

// Edit sessions of server files: whether one runs for a URL, starting one,
// and ending it (uploads of later saves stop).
class EditSessions {
public:
    virtual ~EditSessions() = default;
    virtual bool isEditing(const QUrl& url) = 0;
    virtual void edit(const FileItem& item) = 0;
    virtual void stop(const QUrl& url) = 0;
    // Makes a copy of a server file that was downloaded to be opened a
    // session of its own, whose saves go back to the server as those of
    // `edit` do: `baseline` is the server's file as the copy matches it,
    // `seen` the copy's date. The copy to open: the session's own copy when
    // one was running for the file already.
    virtual QUrl adopt(const QUrl& remoteURL, const QUrl& copy, const std::optional<RemoteItem>& baseline,
                       const std::optional<Date>& seen) = 0;
};

// What the pane's server commands use of the rest of the application. The
// defaults work from the saved servers alone; the application installs its
// own at launch (the shared server connections and edit sessions).
class Services {
public:
    virtual ~Services() = default;
    // The record behind a server id (transient servers first), or none.
    virtual std::optional<RemoteServer> server(const QUuid& id);
    // The client of a server; throws RemoteError when none can be had.
    virtual std::shared_ptr<RemoteFileSystem> fileSystem(const QUuid& id);
    // Relists every pane that shows exactly this server folder.
    virtual void reload(const QUrl& folder);
    // Copies or moves into a folder (the operation centre's transfer entry).
    virtual void transfer(TransferEngine::Mode mode, const QList<QUrl>& sources, const QUrl& into);
    // Hands a file to its default application.
    virtual void openLocal(const QUrl& local);
    // The edit sessions; none: server files can't be edited.
    virtual EditSessions* editSessions() { return nullptr; }
    // The private folder that opened and dropped server files go into.
    virtual QByteArray temporaryRoot();
};
// The services in place: the installed ones, else the defaults.
Services& services();
// Installs the services (none: the defaults again). Main thread only; the
// object must outlive every pane's server work.
void setServices(Services* services);

// The answer of the delete question without asking (set by self-checks).
inline std::optional<bool> confirmsRemoteDeleteForTesting;

// --- Rules that need no pane ---

// The name typed for a server item, trimmed of white space and line breaks.
QString trimmedName(const QString& typed);
// Whether a trimmed name can name a server item: not empty, no "/", not "." or "..".
bool usableName(const QString& trimmed);
// "untitled folder", else "untitled folder 2", 3, … : the first name not taken.
QString newFolderName(const QSet<QString>& taken);
// "Opening “a.txt”" for one file, "Opening 3 files" for more.
QString openingTitle(const QList<FileItem>& files);
// The question before deleting the items from the server: message and
// informative text.
std::pair<QString, QString> deleteQuestion(const QList<FileItem>& items, const QString& serverName);
// The server part of the status line: the kind without " (beta)", " · ",
// the server's name ("Server · Server" when the record is gone).
QString statusPart(const std::optional<RemoteServer>& server);

// --- The pane's server members ---

// The name of the pane's server in messages: "the server" when the pane
// shows no server location, "Server" when its record is gone.
QString serverName(const FolderViewController& pane);
// Empty, or the server part of the status line.
QStringList remoteStatusParts(const FolderViewController& pane);

void remoteOpen(FolderViewController* pane, const QList<FileItem>& items, bool newTab);
// False when the name or the item was refused.
bool remoteRename(FolderViewController* pane, const FileItem& item, const QString& name);
void remoteNewFolder(FolderViewController* pane);
void remoteDuplicate(FolderViewController* pane);
// Asks first (a sheet on the pane's window), then deletes.
void remoteDelete(FolderViewController* pane);
void deleteFromServer(FolderViewController* pane, const QList<FileItem>& items);
void remoteEdit(FolderViewController* pane);
void remoteStopEditing(FolderViewController* pane);
void remoteDownloadTo(FolderViewController* pane);
// Puts the selected items' server paths (else the folder's) on the clipboard.
void remoteCopyAddress(FolderViewController* pane);

// Runs one of the commands only a server pane has ("remoteEdit:" …).
void perform(FolderViewController* pane, const QString& command);

// The context menu of a server pane (no items: the folder's background).
QMenu* remoteMenu(FolderViewController* pane, const QList<FileItem>& items);
// Whether a menu item of a server pane is on; may set its title and check mark.
bool validateRemote(FolderViewController* pane, const QString& command, QAction* item);

// Installs the members above into the pane.
void install();

} // namespace ServerPane
} // namespace kestrove
