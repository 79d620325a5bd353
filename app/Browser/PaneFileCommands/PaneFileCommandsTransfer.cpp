// The pane's commands that move files without naming them: the clipboard,
// drops, the other pane and links.

#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneFileCommands/PaneFileCommands.h"
#include "Browser/PaneFileCommands/PaneFiles.h"
#include "Browser/ViewSupport/DragRules.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "Operations/Clipboard.h"
#include "Operations/OperationCenter.h"
#include "Support/TrashPlace.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QPointer>

namespace kestrove {

using namespace PaneFileCommands;

void PaneFiles::cut() {
    FileClipboard::write(m_pane.selection(), true);
}

void PaneFiles::copy() {
    // A server pane's items go on the clipboard as server items: a paste
    // transfers them, as a drop of them would.
    FileClipboard::write(session().isRemote() ? m_pane.selectedURLs() : m_pane.selection(), false);
}

void PaneFiles::paste() {
    QPointer<FolderViewController> weak(&m_pane);
    FileClipboard::paste(
        OperationCenter::shared(), m_pane.targetFolder(), false,
        [weak](const QList<QUrl>& results) {
            if (weak) weak->selectAfterReload(results);
        },
        [weak, this] {
            if (weak) beep(); // (the commands live as long as their pane)
        });
}

void PaneFiles::pasteAndMove() {
    QPointer<FolderViewController> weak(&m_pane);
    FileClipboard::paste(
        OperationCenter::shared(), m_pane.targetFolder(), true,
        [weak](const QList<QUrl>& results) {
            if (weak) weak->selectAfterReload(results);
        },
        [weak, this] {
            if (weak) beep(); // (the commands live as long as their pane)
        });
}

bool PaneFiles::drop(const QList<QUrl>& urls, const QUrl& into, Qt::DropAction operation) {
    const QList<QUrl> items = acceptedDrops(urls);
    if (items.isEmpty()) return false;
    // Into the Trash place: local items go to the Trash, with their info files.
    if (TrashPlace::isPlace(into)) {
        QList<QUrl> local;
        for (const QUrl& item : items)
            if (!FolderSession::isRemoteLocation(item) && !TrashPlace::holdsItem(FileUrl::path(item)))
                local.append(item);
        if (local.isEmpty()) return false;
        sendToTrash(local);
        return true;
    }
    QPointer<FolderViewController> weak(&m_pane);
    // A server's paths are no local paths: its items are neither linked nor
    // measured against a local volume, they are transferred.
    bool involvesServer = FolderSession::isRemoteLocation(into);
    for (const QUrl& item : items)
        involvesServer = involvesServer || FolderSession::isRemoteLocation(item);
    if (involvesServer) {
        // Without the server subsystem nothing can reach a server.
        if (!m_services.serverListing) return false;
        const bool move = operation & (Qt::MoveAction | Qt::TargetMoveAction);
        OperationCenter::shared().transfer(move ? TransferEngine::Mode::move : TransferEngine::Mode::copy,
                                           items, into, std::nullopt,
                                           [weak, into](const QList<QUrl>& results) {
                                               if (weak && sameFolder(into, weak->session().url()))
                                                   weak->selectAfterReload(results);
                                           });
        return true;
    }
    // Links are made where the items are dropped, under the items' own names.
    if (operation & Qt::LinkAction) {
        OperationCenter::Change change;
        change.title = L("Making links");
        change.items = {into};
        change.refusedTitle = L("The links couldn't be made.");
        change.work = [items, into](const auto&) {
            OperationCenter::Outcome outcome;
            outcome.record = BasicOperations::makeLink(BasicOperations::LinkKind::symlink, items, into);
            return outcome;
        };
        OperationCenter::shared().perform(std::move(change));
        return true;
    }
    // Whether the items share the destination's volume is read off the main thread.
    offMain(
        WorkPools::forUrl(into),
        [items, into, operation] {
            Outcome outcome;
            outcome.answer = dropMode(operation, [&] {
                                 return DragRules::sameVolume(items.first(), into);
                             }) == DropMode::move;
            return outcome;
        },
        [weak, items, into](const Outcome& outcome) {
            const auto mode = outcome.answer ? TransferEngine::Mode::move : TransferEngine::Mode::copy;
            OperationCenter::shared().transfer(mode, items, into, std::nullopt,
                                               [weak, into](const QList<QUrl>& results) {
                                                   // A drop on a subfolder selects nothing.
                                                   if (weak && sameFolder(into, weak->session().url()))
                                                       weak->selectAfterReload(results);
                                               });
        });
    return true;
}

void PaneFiles::copyToOtherPane() {
    sendToOtherPane(TransferEngine::Mode::copy);
}

void PaneFiles::moveToOtherPane() {
    sendToOtherPane(TransferEngine::Mode::move);
}

void PaneFiles::sendToOtherPane(TransferEngine::Mode mode) {
    // The view's own selection: server items may go to a local pane and back.
    const QList<QUrl> items = m_pane.selectedURLs();
    FolderViewController* other = m_pane.otherPane();
    if (!other || items.isEmpty()) {
        beep();
        return;
    }
    const QUrl into = other->targetFolder();
    bool involvesServer = FolderSession::isRemoteLocation(into);
    for (const QUrl& item : items)
        involvesServer = involvesServer || FolderSession::isRemoteLocation(item);
    // Without the server subsystem nothing can reach a server.
    if (involvesServer && !m_services.serverListing) {
        beep();
        return;
    }
    QPointer<FolderViewController> weakOther(other);
    OperationCenter::shared().transfer(mode, items, into, std::nullopt,
                                       [weakOther](const QList<QUrl>& results) {
                                           if (weakOther) weakOther->selectAfterReload(results);
                                       });
}

namespace {

// Alias files don't exist on this system: both commands make symbolic links.
void makeLinks(FolderViewController* pane, const QList<QUrl>& items) {
    if (items.isEmpty()) return;
    QPointer<FolderViewController> weak(pane);
    OperationCenter::Change change;
    change.title = L("Making links");
    change.items = items;
    change.refusedTitle = L("The links couldn't be made.");
    change.work = [items](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.record = BasicOperations::makeLink(BasicOperations::LinkKind::symlink, items);
        return outcome;
    };
    OperationCenter::shared().perform(std::move(change), [weak](const OperationCenter::Outcome& outcome) {
        if (weak && outcome.record) weak->selectAfterReload(outcome.record->results());
    });
}

} // namespace

void PaneFiles::makeAlias() {
    makeLinks(&m_pane, m_pane.selection());
}

void PaneFiles::makeSymlink() {
    makeLinks(&m_pane, m_pane.selection());
}

} // namespace kestrove
