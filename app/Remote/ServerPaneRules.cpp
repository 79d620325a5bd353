// The server pane's services and the rules of its commands that need no pane.

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/OpenWith.h"
#include "FileCore/Remote/RemoteTree.h"
#include "Operations/OperationCenter.h"
#include "Remote/ServerPane.h"
#include "Support/Preferences.h"
#include "platform/SupportPaths.h"

#include <algorithm>

namespace kestrove::ServerPane {

namespace {

// Null means that services() falls back to its defaults. The pointer is borrowed and nothing here
// deletes it.
Services* installed = nullptr;

bool isFolderItem(const FileItem& item) {
    return item.kind == FileItem::Kind::folder;
}

} // namespace

std::optional<RemoteServer> Services::server(const QUuid& id) {
    return RemoteServerStore::shared().server(id);
}

// Throws a configuration error when no server has this id, so callers that only want to ask, such
// as a menu check, have to catch it.
std::shared_ptr<RemoteFileSystem> Services::fileSystem(const QUuid& id) {
    const std::optional<RemoteServer> record = server(id);
    if (!record) throw RemoteError::configuration(L("This server is no longer in the sidebar."));
    return RemoteServerStore::shared().fileSystem(*record);
}

void Services::reload(const QUrl& folder) {
    if (!RemoteLocation::isRemote(folder)) return;
    // Panes are found by comparing whole URLs, so the folder is brought into standard form first;
    // another spelling of it would match no pane. Panes showing a subfolder are not reloaded.
    const QUrl standard = RemoteLocation::standardize(folder);
    for (BrowserWindowController* window : BrowserWindowController::all())
        for (FolderViewController* pane : window->panes())
            if (pane->session().isRemote() && pane->session().url() == standard)
                pane->session().reload(FolderSession::ChangeReason::refreshed);
}

void Services::transfer(TransferEngine::Mode mode, const QList<QUrl>& sources, const QUrl& into) {
    OperationCenter::shared().transfer(mode, sources, into);
}

void Services::openLocal(const QUrl& local) {
    OpenWith::openInDefaultApp(local);
}

// An empty result means that there is no private temporary folder. It is passed on as empty, since
// adding the name to it would give a path at the root of the disk.
QByteArray Services::temporaryRoot() {
    const QByteArray temp = SupportPaths::privateTempFolder();
    return temp.isEmpty() ? QByteArray() : temp + "/Kestrove Remote";
}

Services& services() {
    static Services defaults;
    return installed ? *installed : defaults;
}

// The object must stay alive for as long as it is installed. Passing null brings the defaults
// back.
void setServices(Services* services) {
    installed = services;
}

QString trimmedName(const QString& typed) {
    // QString::trimmed takes spaces, tabs and line breaks from both ends.
    return typed.trimmed();
}

// Expects a name that went through trimmedName(): ".. " with its space would pass here, although
// its trimmed form is refused. A slash would make the name a path, and the two dot names stand for
// existing folders.
bool usableName(const QString& trimmed) {
    return !trimmed.isEmpty() && !trimmed.contains(u'/') && trimmed != u"." && trimmed != u"..";
}

QString newFolderName(const QSet<QString>& taken) {
    const QString base = QStringLiteral("untitled folder");
    if (!taken.contains(base)) return base;
    // Counting starts at 2 because the plain name is the first. With "untitled folder" and
    // "untitled folder 2" taken, the result is "untitled folder 3". The set is finite, so the loop
    // ends.
    for (int n = 2;; ++n) {
        const QString candidate = base + u' ' + QString::number(n);
        if (!taken.contains(candidate)) return candidate;
    }
}

QString openingTitle(const QList<FileItem>& files) {
    if (files.size() == 1) return L("Opening “%1”").arg(files.first().name);
    return L("Opening %1 files").arg(files.size());
}

std::pair<QString, QString> deleteQuestion(const QList<FileItem>& items, const QString& serverName) {
    const QString message =
        items.size() == 1
            ? L("Delete “%1” from “%2”?", items.first().name, serverName)
            : LN("Delete %n item from “%1”?", "Delete %n items from “%1”?", items.size()).arg(serverName);
    // One folder is enough to switch to the warning about contents, and its plural follows the
    // folders alone. Two files and one folder ask "Delete 3 items" but warn about "The folder".
    const qsizetype folders = std::count_if(items.begin(), items.end(), isFolderItem);
    QString informative;
    if (folders > 0)
        informative =
            LN("A server has no Trash. The folder and everything inside it are deleted from the server "
               "straight away, and that can't be undone.",
               "A server has no Trash. The folders and everything inside them are deleted from the "
               "server straight away, and that can't be undone.",
               folders);
    else
        informative =
            LN("A server has no Trash. It is deleted from the server straight away, and that can't be "
               "undone.",
               "A server has no Trash. They are deleted from the server straight away, and that can't "
               "be undone.",
               items.size());
    return {message, informative};
}

QString statusPart(const std::optional<RemoteServer>& server) {
    // Without a record neither kind nor name is known, so the word "Server" fills both places.
    if (!server) return QStringLiteral("Server · Server");
    QString kind = RemoteServer::title(server->kind);
    kind.remove(QStringLiteral(" (beta)"));
    return kind + QStringLiteral(" · ") + server->displayName();
}

} // namespace kestrove::ServerPane
