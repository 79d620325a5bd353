// The saved servers in the sidebar: their rows, clicks, row menus and drops.

#include "Remote/RemoteSidebar.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/Modal.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "Operations/OperationCenter.h"
#include "Remote/ServerForm.h"
#include "Remote/ServerWindow.h"
#include "Sidebar/SidebarSections.h"
#include "Sidebar/SidebarServices.h"
#include "Support/Preferences.h"

#include <QAction>

namespace kestrove::RemoteSidebar {

namespace {

// Rows that carry this scheme belong to this section; open() turns down a URL with another one, so
// that its caller can handle it.
constexpr const char* scheme = "kestrove-remote";

// Gives none in two cases: the URL names no server location, or the store no longer holds the
// server's id. The callers treat both alike and do nothing.
std::optional<RemoteServer> savedServer(const QUrl& url) {
    const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(url);
    if (!location) return std::nullopt;
    return RemoteServerStore::shared().server(location->server());
}

// Not owned: whoever sets it keeps the object alive until it is replaced or set back to null.
Services* standIn = nullptr;

// Looked up at each call, so a change through setServicesForTesting counts from the next form,
// copy or removal on.
Services& services() {
    static Services defaults;
    return standIn ? *standIn : defaults;
}

void showForm(const std::optional<RemoteServer>& editing, RemoteServer::Kind kind,
              std::function<void(const RemoteServer&)> onSave) {
    services().showForm(editing, kind, std::move(onSave));
}

// The item carries only the id as text, without braces, and MenuHandler::server reads it back at
// the click. A record kept here would go stale if the server were edited while the menu exists.
QAction* menuItem(QObject* parent, const QString& title, const QUuid& id,
                  void (MenuHandler::*action)(QAction*)) {
    auto* item = new QAction(title, parent);
    item->setShortcut(QKeySequence());
    item->setData(id.toString(QUuid::WithoutBraces));
    // The signal comes from the item itself, so the captured pointer is valid when the action
    // runs.
    QObject::connect(item, &QAction::triggered, &MenuHandler::shared(),
                     [item, action] { (MenuHandler::shared().*action)(item); });
    return item;
}

} // namespace

void Services::showForm(const std::optional<RemoteServer>& editing, RemoteServer::Kind kind,
                        std::function<void(const RemoteServer&)> onSave) {
    RemoteServerSheet::show(editing, kind, std::move(onSave));
}

void Services::copy(const QList<QUrl>& sources, const QUrl& into) {
    OperationCenter::shared().transfer(TransferEngine::Mode::copy, sources, into);
}

void Services::forget(const QUuid& id) {
    RemoteServerStore::shared().remove(id);
}

void setServicesForTesting(Services* services) {
    standIn = services;
}

QUrl addURL() {
    return SidebarSections::addServerURL();
}

QList<SidebarPlace> places() {
    return SidebarSections::serverPlaces(RemoteServerStore::shared().servers());
}

// The root is marked as a folder, which matters because a transfer tells server folders from files
// by the URL's trailing slash.
QUrl rootURL(const RemoteServer& server) {
    return RemoteLocation(server.id, RemotePath::normalize(QStringLiteral("/"))).url(true);
}

bool open(const QUrl& url) {
    if (url.scheme() != QLatin1String(scheme)) return false;
    // The add row shares the scheme with the server rows but has no record in the store, so it has
    // to be told apart before the lookup.
    if (url == addURL()) {
        addServer(RemoteServer::Kind::webdav);
        return true;
    }
    if (const std::optional<RemoteServer> server = savedServer(url)) openInPane(*server);
    return true;
}

// The new server opens from the save callback, so a form that is closed without saving opens
// nothing.
void addServer(RemoteServer::Kind kind) {
    showForm(std::nullopt, kind, [](const RemoteServer& saved) { openInPane(saved); });
}

void openInPane(const RemoteServer& server) {
    const QUrl root = rootURL(server);
    FolderViewController* pane = BrowserWindowController::activeFolder();
    // The pane is chosen in steps: the active one, else that of the first window, and only with no
    // window at all is a new one opened, which then starts at the root.
    if (!pane) {
        const QList<BrowserWindowController*>& windows = BrowserWindowController::all();
        if (windows.isEmpty()) {
            BrowserWindowController::open(root, nullptr, false);
            return;
        }
        pane = windows.first()->folder();
        if (!pane) return;
    }
    // The overlay goes first, so that it doesn't cover the listing that goTo brings up.
    pane->hideOverlay();
    pane->session().goTo(root);
    if (pane->fileView()) pane->fileView()->focus();
}

// The items are made only once the server is known, so an empty answer leaves no stray action on
// the parent.
QList<QAction*> menuItems(const QUrl& url, QObject* parent) {
    const std::optional<RemoteServer> server = savedServer(url);
    if (!server) return {};
    auto* separator = new QAction(parent);
    separator->setSeparator(true);
    return {menuItem(parent, QStringLiteral("Open"), server->id, &MenuHandler::openServer),
            menuItem(parent, QStringLiteral("Open in Separate Window"), server->id,
                     &MenuHandler::openServerWindow),
            menuItem(parent, QStringLiteral("Edit Server…"), server->id, &MenuHandler::editServer), separator,
            menuItem(parent, QStringLiteral("Remove Server…"), server->id, &MenuHandler::removeServer)};
}

bool drop(const QList<QUrl>& urls, const QUrl& place) {
    const std::optional<RemoteServer> server = savedServer(place);
    if (!server || urls.isEmpty()) return false;
    // A drop on a row copies, whatever the sources are; there is no move from here. True means
    // that the copy was handed over, not that it has finished.
    services().copy(urls, rootURL(*server));
    return true;
}

RemoteBrowserWindowController* openFirstServer() {
    const QList<RemoteServer> servers = RemoteServerStore::shared().servers();
    if (servers.isEmpty()) return nullptr;
    return RemoteBrowserWindowController::show(servers.first());
}

RemoteServer::Kind kindNamed(const QString& name) {
    if (name == u"s3") return RemoteServer::Kind::s3;
    if (name == u"sftp") return RemoteServer::Kind::sftp;
    return RemoteServer::Kind::webdav;
}

void showAddSheetForSnapshot(const QString& kind) {
    addServer(kindNamed(kind));
    // Above the other windows, as a floating panel is.
    if (ModalPanel* panel = RemoteServerSheet::window()) {
        panel->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        panel->show();
    }
}

// Kept apart from the alert, so that the texts can be read without showing it; removeServer puts
// them in as they are.
std::pair<QString, QString> removalQuestion(const RemoteServer& server) {
    return {QStringLiteral("Remove “") + server.displayName() + QStringLiteral("” from the sidebar?"),
            L("Its saved password or key is removed from the keyring. Nothing on the server is changed.")};
}

// --- The row menu ---

MenuHandler& MenuHandler::shared() {
    static MenuHandler handler;
    return handler;
}

// Gives none for a null item, for data that isn't text, for text that isn't an id and for a server
// that has been removed since the menu was made.
std::optional<RemoteServer> MenuHandler::server(QAction* item) const {
    if (!item) return std::nullopt;
    const QVariant data = item->data();
    if (data.typeId() != QMetaType::QString) return std::nullopt;
    const QUuid id = QUuid::fromString(data.toString());
    // QUuid::fromString reports unreadable text as a null id: "abc" ends here and never reaches
    // the store.
    if (id.isNull()) return std::nullopt;
    return RemoteServerStore::shared().server(id);
}

void MenuHandler::openServer(QAction* item) {
    if (const std::optional<RemoteServer> record = server(item)) openInPane(*record);
}

void MenuHandler::openServerWindow(QAction* item) {
    if (const std::optional<RemoteServer> record = server(item)) RemoteBrowserWindowController::show(*record);
}

void MenuHandler::editServer(QAction* item) {
    const std::optional<RemoteServer> record = server(item);
    if (!record) return;
    // The kind goes along because the form's signature asks for one; the record being edited has
    // its own.
    showForm(record, RemoteServer::Kind::webdav, [](const RemoteServer& saved) {
        // The server's own window shows the old settings: it closes.
        RemoteBrowserWindowController::close(saved.id);
    });
}

void MenuHandler::removeServer(QAction* item) {
    const std::optional<RemoteServer> record = server(item);
    if (!record) return;
    const auto [message, informative] = removalQuestion(*record);
    PaneAlert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    // The first button added is the one that answers firstButton, so Remove has to stay ahead of
    // Cancel.
    alert.addButton(L("Remove"));
    alert.addButton(L("Cancel"));
    // Any other answer than Remove leaves the server and its window alone.
    if (alert.runModal() != PaneAlert::firstButton) return;
    // The window closes before the record goes, so it doesn't stay open for a server the store has
    // forgotten. The record here is a copy and keeps its id throughout.
    RemoteBrowserWindowController::close(record->id);
    services().forget(record->id);
}

void install() {
    struct Rows final : ServerRows {
        // The qualified names are needed in this struct: its members hide the free functions of
        // the same name, and a plain open(server) would call itself without end.
        void addServer() override { RemoteSidebar::addServer(RemoteServer::Kind::webdav); }
        void open(const QUrl& server) override { RemoteSidebar::open(server); }
        QList<QAction*> menuItems(const QUrl& server, QObject* parent) override {
            return RemoteSidebar::menuItems(server, parent);
        }
        bool drop(const QList<QUrl>& urls, const QUrl& server) override {
            return RemoteSidebar::drop(urls, server);
        }
    };
    // Static because the sidebar is given only a pointer to it, which has to stay valid after
    // install() returns.
    static Rows rows;
    SidebarServices::application().servers = &rows;
}

} // namespace kestrove::RemoteSidebar
