/*
 * Decides what a file drag does when dropped, and packs and unpacks the data it carries. The drop
 * decision collects the sources from the drag, then hands them to the installed server rules if a
 * source or the destination is a server location, and to the local path rules otherwise. Both sets
 * of rules refuse pointless drops, then obey held keys, and only then choose a default. The
 * installed rules are the one piece of state kept here, and server drags are refused while there
 * are none.
 */
#include "Browser/ViewSupport/DragRules.h"

#include "Browser/ViewSupport/DirectSaveDrop.h"
#include "FileCore/FileItem.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "Support/KeyboardProfile.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>
#include <utility>

namespace kestrove::DragRules {

namespace {

// Returns a reference to the pointer, so the setter can replace it in place. It starts null and
// owns nothing.
RemoteRules*& remoteRules() {
    static RemoteRules* rules = nullptr;
    return rules;
}

bool isServerLocation(const QUrl& url) {
    return url.scheme() == QLatin1String(RemoteLocation::scheme);
}

// Sources and destinations both go through this, so their paths can be compared byte by byte.
QByteArray standardPath(const QUrl& url) {
    return FileUrl::standardizedPath(FileUrl::path(url));
}

} // namespace

// A caller can keep the returned pointer to put the earlier rules back; passing null leaves none
// installed.
RemoteRules* setRemoteRules(RemoteRules* rules) {
    return std::exchange(remoteRules(), rules);
}

RemoteRules* installedRemoteRules() {
    return remoteRules();
}

QList<QUrl> urls(const QMimeData* data) {
    QList<QUrl> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files.append(url);
    return files;
}

const QString& remoteType() {
    static const QString type = QStringLiteral("application/x-kestrove-remote-url");
    return type;
}

// The result has no parent, so it belongs to the caller. A mixed selection carries both kinds of
// data, unless the installed rules supply their own, for which they are given the whole list,
// local items included.
QMimeData* dragData(const QList<FileItem>& items) {
    QList<QUrl> files;
    QByteArray remote;
    for (const FileItem& item : items) {
        if (RemoteLocation::isRemote(item.parent))
            remote += item.url().toEncoded() + "\r\n";
        else
            files.append(item.url());
    }
    if (files.isEmpty() && remote.isEmpty()) return nullptr;
    if (!remote.isEmpty())
        if (RemoteRules* rules = remoteRules())
            if (QMimeData* data = rules->dragData(items)) return data;
    auto* data = new QMimeData;
    if (!files.isEmpty()) data->setUrls(files);
    if (!remote.isEmpty()) data->setData(remoteType(), remote);
    return data;
}

QList<QUrl> remoteURLs(const QMimeData* data) {
    QList<QUrl> found;
    if (!data || !data->hasFormat(remoteType())) return found;
    for (const QByteArray& line : data->data(remoteType()).split('\n')) {
        // Lines are written ending in "\r\n", so splitting at "\n" leaves a "\r" to trim and an
        // empty last piece to skip.
        const QByteArray text = line.trimmed();
        if (text.isEmpty()) continue;
        const QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
        if (url.isValid() && RemoteLocation::fromUrl(url)) found.append(url);
    }
    return found;
}

Qt::DropAction remoteOperation(const QList<QUrl>& sources, const QUrl& destination, Qt::DropActions allowed,
                               Qt::KeyboardModifiers modifiers) {
    bool allThere = true;
    for (const QUrl& source : sources) {
        const RemoteListing::Check check = RemoteListing::check(source, destination);
        // One such source refuses the whole drop, whereas sources already there refuse it only
        // when all of them are.
        if (check == RemoteListing::Check::intoItself) return Qt::IgnoreAction;
        if (check != RemoteListing::Check::alreadyThere) allThere = false;
    }
    if (allThere) return Qt::IgnoreAction; // also for no sources at all
    const bool canMove = allowed & Qt::MoveAction;
    const bool alt = modifiers & Qt::AltModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    // Servers take no links.
    if (currentDragKeys() == DragKeys::desktop) {
        if (ctrl) return shift ? Qt::IgnoreAction : Qt::CopyAction;
        // An explicit move that the source doesn't allow is refused rather than turned into a
        // copy; only a drop without keys falls back to copying.
        if (shift) return canMove ? Qt::MoveAction : Qt::IgnoreAction;
    } else {
        if (alt) return ctrl ? Qt::IgnoreAction : Qt::CopyAction;
        if (ctrl) return canMove ? Qt::MoveAction : Qt::IgnoreAction;
    }
    const std::optional<RemoteLocation> target = RemoteLocation::fromUrl(destination);
    if (!target) return Qt::CopyAction;
    // A single source that is local or on another server makes the whole drop a copy.
    const bool sameServer = std::all_of(sources.begin(), sources.end(), [&](const QUrl& source) {
        const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(source);
        return location && location->server() == target->server();
    });
    return sameServer && canMove ? Qt::MoveAction : Qt::CopyAction;
}

// An unknown mount on either side counts as a different volume, so a plain drag then copies rather
// than moves.
bool sameVolume(const QUrl& item, const QUrl& folder) {
    if (!item.isLocalFile() || !folder.isLocalFile()) return false;
    const std::optional<MountEntry> a = WorkPools::mountOf(FileUrl::path(item));
    const std::optional<MountEntry> b = WorkPools::mountOf(FileUrl::path(folder));
    return a && b && a->device == b->device;
}

Qt::DropAction operation(const QMimeData* data, Qt::DropActions allowed, Qt::KeyboardModifiers modifiers,
                         const std::optional<QUrl>& destination) {
    if (!destination) return Qt::IgnoreAction;
    RemoteRules* remote = remoteRules();
    // Local file URLs are read only when the rules find nothing in the drag.
    QList<QUrl> sources = remote ? remote->urls(data) : QList<QUrl>{};
    if (sources.isEmpty()) sources = urls(data);
    // A file the dragging program writes itself lands as a new copy.
    if (sources.isEmpty())
        return DirectSaveDrop::offered(data) && destination->isLocalFile() ? Qt::CopyAction
                                                                           : Qt::IgnoreAction;
    const bool involvesServer =
        isServerLocation(*destination) || std::any_of(sources.begin(), sources.end(), isServerLocation);
    if (involvesServer)
        return remote ? remote->operation(sources, *destination, allowed, modifiers) : Qt::IgnoreAction;
    return localOperation(
        sources, *destination, allowed, modifiers, [](const QUrl& a, const QUrl& b) { return sameVolume(a, b); },
        currentDragKeys());
}

Qt::DropAction operation(const QDropEvent* event, const std::optional<QUrl>& destination) {
    if (!event) return Qt::IgnoreAction;
    return operation(event->mimeData(), event->possibleActions(), event->modifiers(), destination);
}

bool dropFromAnotherProgram() {
    // A drag of this program lives as a child of the widget it started from
    // until it ends, which is after its drop.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (!window->findChildren<QDrag*>().isEmpty()) return false;
    return true;
}

bool plainDropAsks() {
    // The variable is a colon-separated list matched by whole entries: "KDE" or "x:kde" asks,
    // while "ubuntu:GNOME" or an unset variable doesn't.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    return desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
}

DragKeys currentDragKeys() {
    return KeyboardProfiles::current() == KeyboardProfile::finder ? DragKeys::mac : DragKeys::desktop;
}

Qt::DropAction localOperation(const QList<QUrl>& sources, const QUrl& destination, Qt::DropActions allowed,
                              Qt::KeyboardModifiers modifiers,
                              const std::function<bool(const QUrl&, const QUrl&)>& sameVolume, DragKeys keys) {
    if (sources.isEmpty()) return Qt::IgnoreAction;
    const QByteArray target = standardPath(destination);
    // Never onto itself or into a folder inside itself ("b" into "bc" is fine).
    for (const QUrl& source : sources) {
        const QByteArray path = standardPath(source);
        if (path == target || target.startsWith(path == "/" ? path : path + '/')) return Qt::IgnoreAction;
    }
    // Held keys get exactly the operation they name or none, never a substitute.
    const auto only = [allowed](Qt::DropAction action) { return allowed & action ? action : Qt::IgnoreAction; };
    const bool alt = modifiers & Qt::AltModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    // Keys are settled before the check for items already in place, so a copy key still copies an
    // item within its own folder.
    if (keys == DragKeys::desktop) {
        if (ctrl && shift) return only(Qt::LinkAction);
        if (ctrl) return only(Qt::CopyAction);
        if (shift) return only(Qt::MoveAction);
    } else {
        if (alt) return only(ctrl ? Qt::LinkAction : Qt::CopyAction);
        if (ctrl) return only(Qt::MoveAction);
    }
    // The first item that is not already in the destination decides.
    for (const QUrl& source : sources) {
        // With /a/x and /b/y dropped into /a, x is passed over and y decides for both. If every
        // item is already there, the loop runs out and the drop does nothing.
        if (FileUrl::standardizedPath(FileUrl::parentPath(FileUrl::path(source))) == target) continue;
        if ((allowed & Qt::MoveAction) && sameVolume(source, destination)) return Qt::MoveAction;
        return allowed & Qt::CopyAction ? Qt::CopyAction : Qt::IgnoreAction;
    }
    return Qt::IgnoreAction;
}

} // namespace kestrove::DragRules
