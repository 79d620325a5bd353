#pragma once

#include "FileCore/FileItem.h"
#include "FileCore/Remote/RemoteFileSystem.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/RemoteServer.h"
#include "FileOps/TransferEngine.h"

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

// What the pane's server commands use of the rest of the application. The
// defaults work from the saved servers alone; the shared server connections
// replace them at launch.
struct Services {
    // The record behind a server id (transient servers first), or none.
    std::function<std::optional<RemoteServer>(const QUuid&)> server;
    // The client of a server; throws RemoteError when none can be had.
    std::function<std::shared_ptr<RemoteFileSystem>(const QUuid&)> fileSystem;
    // Relists every pane that shows exactly this server folder.
    std::function<void(const QUrl& folder)> reload;
    // Copies or moves into a folder (the operation centre's transfer entry).
    std::function<void(TransferEngine::Mode, const QList<QUrl>& sources, const QUrl& into)> transfer;
    // Hands a file to its default application.
    std::function<void(const QUrl& local)> openLocal;
    // Edit sessions of server files: whether one runs for a URL, starting
    // one, and ending it (uploads of later saves stop).
    std::function<bool(const QUrl&)> isEditing;
    std::function<void(const FileItem&)> edit;
    std::function<void(const QUrl&)> stopEditing;
    // The folder "Download To…" puts the selection in; none when cancelled.
    // Unset: a folder dialog on the pane's window.
    std::function<std::optional<QUrl>(QWidget* window)> chooseDownloadFolder;
    // The private folder that opened and dropped server files go into.
    std::function<QByteArray()> temporaryRoot;
};
Services& services();

// The answer of the delete question without asking (set by self-checks).
inline std::optional<bool> confirmsRemoteDeleteForTesting;

// --- Rules that need no pane ---

// The name typed for a server item, trimmed of white space and line breaks.
QString trimmedName(const QString& typed);
// Whether a trimmed name can name a server item: not empty, no "/", not "." or "..".
bool usableName(const QString& trimmed);
// "untitled folder", else "untitled folder 2", 3, … : the first name not taken.
QString newFolderName(const QSet<QString>& taken);
// The copy names of a duplicate of several items, each one reserved for the next.
QStringList copyNames(const QStringList& names, QSet<QString> taken);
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
