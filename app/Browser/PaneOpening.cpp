// Opening items and navigating a pane.

#include "Browser/FolderViewController.h"

#include "Design/PagePresenter.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "Operations/OperationCenter.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/NotificationCenter.h"
#include "platform/SpawnProcess.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QPointer>
#include <QThreadPool>

namespace kestrove {

namespace {

// What one chosen item comes to once its file was looked at.
struct Opening {
    // `workspace` is the default, for an item that no other case claims. `disconnected` ends the
    // batch: `resolve` stops at it and `openOthers` shows one alert.
    enum class Action : uint8_t { enterFolder, savedSearch, workspace, disconnected };
    Action action = Action::workspace;
    QUrl url;
    QString name;
};

// Used twice: `open` keeps a folder with this extension out of the plain folders, and `resolve`
// then has it run instead of entered.
bool isSavedSearch(const FileItem& item) {
    return item.pathExtension() == u"savedsearch";
}

// Where the file system with this UUID is mounted now, or none. The UUID is
// only ever a name under /dev/disk/by-uuid.
std::optional<QByteArray> mountPointOfVolume(const QString& uuid) {
    // An empty name would pass the check below and resolve the by-uuid directory itself.
    if (uuid.isEmpty()) return std::nullopt;
    // Digits, the letters a to f in either case and hyphens pass. A slash or a dot is refused, so
    // "../sda" ends here and the path can't leave by-uuid.
    for (QChar c : uuid)
        if (!(c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f') || c == u'-')) return std::nullopt;
    // The entry is a link to the device node, and the loop below compares that node with each
    // mount's source.
    const QByteArray device = FileCalls::realPath("/dev/disk/by-uuid/" + uuid.toLatin1());
    if (device.isEmpty()) return std::nullopt;
    std::optional<QByteArray> found;
    // An entry must mount the file system from its root; a bind mount of a subfolder has another
    // root and would break the paths built on it. The loop doesn't stop at a match, so with
    // several the last one counts.
    for (const MountEntry& entry : MountTable::read())
        if (entry.source == device && entry.root == "/") found = entry.mountPoint;
    return found;
}

// Off the main thread: follows links and finds a catalogued disk's items.
QList<Opening> resolve(const QList<FileItem>& others, const std::optional<CatalogDrive>& catalog) {
    QList<Opening> result;
    // Looked up once for the whole list. If the disk isn't mounted, the first item already ends
    // the loop, and the result holds just that one opening.
    std::optional<QByteArray> mounted;
    if (catalog) mounted = mountPointOfVolume(catalog->volumeUUID);
    for (const FileItem& item : others) {
        Opening opening;
        opening.url = item.url();
        opening.name = item.name;
        if (catalog) {
            // A catalogue item opens only from its disk, wherever that is mounted now.
            if (!mounted) {
                opening.action = Opening::Action::disconnected;
                result.append(opening);
                return result;
            }
            const QByteArray path = FileUrl::path(opening.url);
            const QByteArray base = catalog->mountPath;
            // Swaps the recorded mount path for the current one: with base "/media/a" and the disk
            // now at "/run/b", "/media/a/x/y.txt" becomes "/run/b/x/y.txt". The added slash keeps
            // a neighbour such as "/media/ab" from matching.
            if (path.startsWith(base + '/'))
                opening.url = FileUrl::fromPath(*mounted + path.mid(base.size()), item.isDirectoryLike());
        }
        if (item.kind == FileItem::Kind::symlink) {
            // Must come after the swap above, so that a catalogued link is followed on the disk as
            // it is mounted now.
            const QByteArray target = FileCalls::realPath(FileUrl::path(opening.url));
            const QUrl targetURL = FileUrl::fromPath(target, true);
            // With an empty target, or one that is no folder, the item goes on to the cases below
            // and keeps the link's own URL.
            if (!target.isEmpty() && FolderViewController::isFolder(targetURL)) {
                opening.action = Opening::Action::enterFolder;
                opening.url = targetURL;
                result.append(opening);
                continue;
            }
        }
        // Tested before the container case, so a directory with the saved search extension is run
        // and not entered.
        if (isSavedSearch(item))
            opening.action = Opening::Action::savedSearch;
        else if (catalog && item.isContainer())
            opening.action = Opening::Action::enterFolder;
        else
            opening.action = Opening::Action::workspace;
        result.append(opening);
    }
    return result;
}

void openWithDesktop(const QUrl& url) {
    // The path is worked out here and copied into the task, which may run after this function has
    // returned. The work pool keeps the start of the program off the calling thread.
    const QByteArray path = FileUrl::path(url);
    // An argument list, never a shell line; the path is absolute.
    WorkPools::system()->start([path] { SpawnProcess::run(QByteArrayLiteral("/usr/bin/xdg-open"), {path}); });
}

} // namespace

// Looks at the file itself, so a URL that yields no item is no folder. For a link, "/." is added
// to its path: "/a/docs/." names the directory behind the link "/a/docs", not the link.
bool FolderViewController::isFolder(const QUrl& url) {
    const auto item = FileItem::make(url);
    if (!item) return false;
    if (item->kind == FileItem::Kind::folder) return true;
    if (item->kind != FileItem::Kind::symlink) return false;
    // A link to a folder is shown as that folder.
    const auto target = FileItem::make(FileUrl::fromPath(FileUrl::path(url) + "/.", true));
    return target && target->kind == FileItem::Kind::folder;
}

// Makes the item anew from its URL on a worker, so that `open` decides by what is there now and
// not by an older listing. It beeps when no item can be made.
void FolderViewController::openAfresh(const QPointer<FolderViewController>& pane, const QUrl& url) {
    if (!pane) return;
    WorkPools::run(
        WorkPools::forUrl(url), pane, [url] { return FileItem::make(url); },
        [pane = pane.data()](const std::optional<FileItem>& item) {
            if (!item) {
                QApplication::beep();
                return;
            }
            pane->open({*item}, false);
        });
}

void FolderViewController::open(const QList<FileItem>& items, bool newTab) {
    if (items.isEmpty()) return;
    QList<FileItem> folders, others;
    for (const FileItem& item : items) {
        // What counts is the item's own kind, so a link to a folder lands in `others`, where
        // `resolve` follows it.
        if (item.kind == FileItem::Kind::folder && !isSavedSearch(item))
            folders.append(item);
        else
            others.append(item);
    }
    // A server's items never reach `openOthers`, whose work is on local paths. Without the servers
    // part, a single folder can still be entered in this pane.
    if (m_session->isRemote()) {
        if (m_services.servers) {
            m_services.servers->open(this, items, newTab);
            return;
        }
        if (folders.size() == 1 && others.isEmpty() && !newTab) goTo(folders.first().url());
        return;
    }
    // The common case, one live folder, is entered at once without a trip through the worker.
    if (folders.size() == 1 && others.isEmpty() && !newTab && itemsAreLive()) {
        goTo(folders.first().url());
        return;
    }
    // Live folders get a tab each and the rest goes on below: two folders and a file make two tabs
    // and one opened file.
    if (itemsAreLive()) {
        for (const FileItem& folder : folders)
            if (m_services.tabs) m_services.tabs->openInTab(folder.url(), this);
    } else {
        // A catalogued folder is entered from its disk when that is connected.
        others = folders + others;
    }
    if (others.isEmpty()) return;
    openOthers(others);
}

// Resolves the items on the worker pool chosen by the first item's URL, then acts on the answers
// in the order of the items.
void FolderViewController::openOthers(const QList<FileItem>& others) {
    // Numbers this request, so that a later one makes its answer stale.
    const quint64 request = ++m_openRequest;
    // A copy, so the worker doesn't touch the session, and the alert below names the disk the
    // items came from even if the pane has moved on.
    const std::optional<CatalogDrive> catalog = m_session->catalog();
    QThreadPool* const pool = WorkPools::forUrl(others.isEmpty() ? QUrl() : others.first().url());
    WorkPools::run(
        pool, this, [others, catalog] { return resolve(others, catalog); },
        [this, request, catalog](const QList<Opening>& openings) {
            // If request 4 was made while 3 was still resolving, the answer to 3 is dropped here
            // and opens nothing.
            if (m_openRequest != request) return;
            for (const Opening& opening : openings) {
                switch (opening.action) {
                case Opening::Action::disconnected: {
                    const QString title =
                        L("“%1” is on “%2”, which isn't connected.", FileName::displayText(opening.name),
                          catalog ? catalog->name : L("a disk"));
                    const QString text = L("Connect the disk to open it. Kestrove remembers what's on it so "
                                           "you can find things while it's away.");
                    if (m_services.alerts)
                        m_services.alerts->alert(title, text);
                    else
                        OperationCenter::shared().alert(title, text);
                    return;
                }
                case Opening::Action::enterFolder:
                    goTo(opening.url);
                    break;
                case Opening::Action::savedSearch:
                    if (m_services.savedSearches)
                        m_services.savedSearches->openSavedSearch(this, opening.url);
                    else
                        QApplication::beep();
                    break;
                case Opening::Action::workspace:
                    // Posted before the file is handed over, with the URL as resolved: for a
                    // catalogued item, its place on the mounted disk.
                    NotificationCenter::shared().post(QStringLiteral("KestrovePaneDidOpenFile"), this,
                                                      {{QStringLiteral("url"), opening.url}});
                    if (m_services.desktop)
                        m_services.desktop->open(opening.url);
                    else
                        openWithDesktop(opening.url);
                    break;
                }
            }
        });
}

void FolderViewController::openSelection() {
    open(selectedItems(), false);
}

// Takes plain folders only; files and links in the selection are passed over.
void FolderViewController::openInNewTab() {
    if (!m_services.tabs) return;
    for (const FileItem& item : selectedItems())
        if (item.kind == FileItem::Kind::folder) m_services.tabs->openInTab(item.url(), this);
}

void FolderViewController::goBack() {
    // A page laid over the pane goes first.
    if (m_pages && m_pages->goBack()) return;
    m_session->goBack();
    announceFolder();
}

// A page over the pane is closed first, so that the folder gone to can be seen. The listeners are
// told after the session has moved, since they need the new folder.
void FolderViewController::goForward() {
    hideOverlay();
    m_session->goForward();
    announceFolder();
}

void FolderViewController::goUp() {
    if (!m_session->canGoUp()) return;
    // Copied before `goTo` moves the session, since the folder left is still needed afterwards.
    const QUrl current = m_session->url();
    QUrl parent;
    if (const auto location = RemoteLocation::fromUrl(current))
        parent = location->parent().url(true);
    else
        parent = FileUrl::parent(current);
    goTo(parent);
    // Marks the folder left for selection once its parent is listed: going up from "/a/b" shows
    // "/a" with "b" selected.
    m_selectAfterLoad = {current};
}

void FolderViewController::hideOverlay() {
    // The page laid over the pane goes; with none shown there is nothing to do.
    if (PagePresenter* presenter = pages()) presenter->hideOverlay();
}

} // namespace kestrove
