/*
 * Works out what a selection offers its cloud sync clients and builds the undoable change that
 * asks them for it. of() reads the known states to tell which actions apply. change() sorts the
 * items into those refused at once and those to hand over, then stores both lists in a closure
 * that runs later. That closure, its undo and its redo all go through askClients().
 */
#include "Operations/CloudKeep.h"

#include "Support/CloudStates.h"
#include "Support/Preferences.h"

#include <algorithm>

namespace kestrove {

namespace {

using Keep = SyncClientStatus::Keep;

// The dataless flag is enough by itself, so an item without a known state can still count as
// online only.
bool keptOnline(const FileItem& item, const std::optional<CloudStatus>& state) {
    return CloudStatus::isDataless(item.flags) || (state && state->kind == CloudStatus::Kind::cloudOnly);
}

// Asks for `keep`; the failures of the items the clients didn't take.
QList<OperationCenter::Failure> askClients(Keep keep, const QList<QUrl>& urls, const QList<QByteArray>& paths) {
    if (paths.isEmpty() || CloudStates::shared().keep(keep, paths)) return {};
    // A false answer covers the whole batch, so each URL gets the same reason. The command is
    // built again only to learn which: none can be made from these paths, or one could but wasn't
    // taken.
    const bool nameless = !SyncClientStatus::command(keep, paths);
    QList<OperationCenter::Failure> failures;
    for (const QUrl& url : urls)
        failures.append({url, nameless ? L("A name in the selection can't be handed to the sync client.")
                                       : L("The sync client isn't running, so it couldn't be asked.")});
    return failures;
}

} // namespace

CloudKeep::Offer CloudKeep::of(const QList<FileItem>& items) {
    Offer offer;
    for (const FileItem& item : items) {
        const std::optional<CloudStatus> state = CloudStates::shared().status(item);
        if (!state && !CloudStatus::isDataless(item.flags)) continue;
        offer.touchesCloud = true;
        // A folder offers a download whatever its own state; unless it is online only itself, it
        // offers removal too, so one folder can set both flags.
        if (keptOnline(item, state) || item.kind == FileItem::Kind::folder) offer.canDownload = true;
        if (!keptOnline(item, state)) offer.canRemoveLocal = true;
    }
    return offer;
}

OperationCenter::Change CloudKeep::change(Keep keep, const QList<FileItem>& items) {
    QList<OperationCenter::Failure> refused;
    QList<QUrl> urls;
    QList<QByteArray> paths;
    for (const FileItem& item : items) {
        const std::optional<CloudStatus> state = CloudStates::shared().status(item);
        if (!state) {
            refused.append({item.url(), L("It isn't a cloud item, so it has no cloud copy.")});
            continue;
        }
        if (keep == Keep::onlineOnly && state->kind == CloudStatus::Kind::uploading) {
            refused.append({item.url(), L("It hasn't finished uploading yet, so its only copy is on this computer.")});
            continue;
        }
        if (keep == Keep::onlineOnly && state->kind == CloudStatus::Kind::conflict) {
            refused.append({item.url(), L("It has unresolved versions. Open it to choose one first.")});
            continue;
        }
        urls.append(item.url());
        paths.append(item.path());
    }
    OperationCenter::Change change;
    change.title = keep == Keep::onThisComputer ? L("Downloading items") : L("Removing downloads");
    change.items = urls;
    const Keep opposite = keep == Keep::onThisComputer ? Keep::onlineOnly : Keep::onThisComputer;
    change.work = [keep, opposite, urls, paths, refused](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.failures = refused + askClients(keep, urls, paths);
        // Equal sizes mean askClients() added no failure. With 2 refused and 3 handed over, 2
        // failures mean the request was taken; 5 mean it wasn't, and there is nothing to undo.
        if (outcome.failures.size() == refused.size() && !paths.isEmpty()) {
            outcome.undo = [opposite, urls, paths] { return askClients(opposite, urls, paths); };
            outcome.redo = [keep, urls, paths] { return askClients(keep, urls, paths); };
        }
        return outcome;
    };
    return change;
}

} // namespace kestrove
