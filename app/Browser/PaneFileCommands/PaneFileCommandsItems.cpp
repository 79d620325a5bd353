// The pane's smaller item commands: paths, checksums, locking, originals of
// links, enclosing folders, putting back from the Trash, hidden files and
// the shelf.

#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneFileCommands/PaneFileCommands.h"
#include "Browser/PaneFileCommands/PaneFiles.h"
#include "Browser/Pane/PanePages.h"
#include "FileOps/Transfer/AdminOperations.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/CloudKeep.h"
#include "Operations/LockChange.h"
#include "Operations/OperationCenter.h"
#include "Support/TrashPlace.h"
#include "platform/Error.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

namespace kestrove {

using namespace PaneFileCommands;

// With nothing selected the path of the shown folder is copied. A raw style outside the enum, such
// as 9, falls back to the plain path.
void PaneFiles::copyPath(int style) {
    QList<QUrl> urls = m_pane.selection();
    if (urls.isEmpty()) urls = {session().url()};
    const QByteArray text =
        pathText(urls, copyPathStyleFromRaw(style).value_or(CopyPathStyle::posix), SupportPaths::home());
    // The bytes as they are: a name that is not valid UTF-8 pastes exactly.
    auto* data = new QMimeData;
    // The same bytes are offered under both type names, for programs that ask for either one.
    // QMimeData::setText would need a QString and so a decoding step.
    data->setData(QStringLiteral("text/plain"), text);
    data->setData(QStringLiteral("text/plain;charset=utf-8"), text);
    // setMimeData hands the data over to the clipboard, which deletes it. Only without a clipboard
    // does it stay ours to delete.
    if (QClipboard* board = QGuiApplication::clipboard())
        board->setMimeData(data);
    else
        delete data;
}

// The first plain file in the selection is used and anything before it is skipped: a folder
// followed by two files shows the checksums of the first file.
void PaneFiles::copyChecksum() {
    ChecksumWindows* show = m_services.checksums;
    if (!show || session().isRemote()) return;
    for (const FileItem& item : m_pane.selectedItems()) {
        if (item.kind != FileItem::Kind::file) continue;
        show->showChecksums(item.url(), &m_pane);
        return;
    }
}

// Unlike copyChecksum, this looks at the first item alone. If that is not a file, nothing is
// shown, even when files follow it.
void PaneFiles::showVersions() {
    if (session().isRemote()) return;
    const QList<FileItem> items = m_pane.selectedItems();
    if (items.isEmpty() || items.first().kind != FileItem::Kind::file) return;
    PanePages::shared().showVersions(items.first().url(), m_pane);
}

// One unlocked item is enough to lock the whole selection; it is unlocked only when every item is
// locked already. One locked and one unlocked item therefore both end up locked, and a second call
// unlocks both.
void PaneFiles::lockItems() {
    const QList<QUrl> urls = m_pane.selection();
    if (urls.isEmpty()) return;
    bool lock = false;
    for (const FileItem& item : m_pane.selectedItems())
        if (!item.isLocked()) lock = true;
    QPointer<FolderViewController> weak(&m_pane);
    OperationCenter::shared().perform(lockChange(urls, lock), [weak](const OperationCenter::Outcome&) {
        if (weak) weak->reloadFolder();
    });
}

// The cloud client is asked for the selection; after Remove Download the
// folder is listed again.
void PaneFiles::downloadNow() {
    // A server pane is treated like an empty selection, and both beep.
    const QList<FileItem> items = session().isRemote() ? QList<FileItem>() : m_pane.selectedItems();
    if (items.isEmpty()) return beep();
    OperationCenter::shared().perform(CloudKeep::change(SyncClientStatus::Keep::onThisComputer, items));
}

void PaneFiles::removeDownload() {
    const QList<FileItem> items = session().isRemote() ? QList<FileItem>() : m_pane.selectedItems();
    if (items.isEmpty()) return beep();
    QPointer<FolderViewController> weak(&m_pane);
    OperationCenter::shared().perform(CloudKeep::change(SyncClientStatus::Keep::onlineOnly, items),
                                      [weak](const OperationCenter::Outcome&) {
                                          if (weak) weak->reloadFolder();
                                      });
}

// The path is resolved on the pool of the item's volume, because following a link reads the disk
// and could hold up the main thread. The main thread then shows the result or the alert.
void PaneFiles::revealOriginal() {
    const QList<FileItem> items = session().isRemote() ? QList<FileItem>() : m_pane.selectedItems();
    if (items.isEmpty()) return;
    const FileItem first = items.first();
    const QUrl url = first.url();
    QPointer<FolderViewController> weak(&m_pane);
    offMain(
        WorkPools::forUrl(url),
        [url] {
            // `answer` starts as false and stays so when the link leads nowhere or no item can be
            // made from its target. It becomes true only together with the URL, so the handler may
            // take the first one.
            Outcome outcome;
            // A link followed to its end; any other item is its own original.
            const QByteArray target = FileCalls::realPath(FileUrl::path(url));
            if (target.isEmpty()) return outcome;
            if (const auto original = FileItem::make(FileUrl::fromPath(target))) {
                outcome.urls = {original->url()};
                outcome.answer = true;
            }
            return outcome;
        },
        [this, weak, name = first.name](const Outcome& outcome) {
            // The alert doesn't need the pane and appears even if it has closed. Going to the
            // original does need it.
            if (!outcome.answer) {
                OperationCenter::shared().alert(
                    L("The original item can't be found."),
                    L("\u201C%1\u201D points to something that has been moved or deleted.",
                      FileName::displayText(name)));
                return;
            }
            if (weak) showItemInItsFolder(outcome.urls.first());
        });
}

// Nothing happens when the first item lies directly in the session's folder. With "/a" shown,
// "/a/b/c.txt" leads to "/a/b", while "/a/c.txt" does nothing.
void PaneFiles::showInEnclosingFolder() {
    const QList<QUrl> urls = m_pane.selection();
    if (urls.isEmpty()) return;
    if (sameFolder(folderOf(urls.first()), session().url())) return;
    showItemInItsFolder(urls.first());
}

// If the folder is shown already, the item is only selected. During a search the pane goes to the
// folder anyway, because the search results stand in place of its plain listing.
void PaneFiles::showItemInItsFolder(const QUrl& item) {
    const QUrl folder = folderOf(item);
    if (sameFolder(folder, session().url()) && !session().search()) {
        m_pane.selectMade({item}, false, 30);
        return;
    }
    // The pane has to change folder first, since the selection that follows is meant for the new
    // listing.
    m_pane.goTo(FileUrl::asDirectory(folder));
    m_pane.selectWhenWholeListed({item});
}

// Only local items that lie in a Trash are put back. The rest of a mixed selection is left out
// silently, and if none remain nothing starts.
void PaneFiles::putBack() {
    QList<QUrl> items;
    for (const QUrl& url : m_pane.selection())
        if (url.isLocalFile() && TrashPlace::holdsItem(FileUrl::path(url))) items.append(url);
    if (items.isEmpty()) return;
    OperationCenter::shared().putBack(items);
}

// The shared preference is flipped, not a setting of this pane.
void PaneFiles::toggleHiddenFiles() {
    Preferences::shared().setShowHidden(!Preferences::shared().showHidden());
}

void PaneFiles::dockAddToShelf() {
    const QList<QUrl> items = m_pane.selection();
    if (items.isEmpty()) return;
    PanePages::shared().addToShelf(items, false);
}

} // namespace kestrove
