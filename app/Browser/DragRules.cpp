/*
 * Decides whether a drop links, copies, moves or does nothing. The sources are taken from the drag
 * data, and a drop that touches a server location goes to the installed remote rules, while one
 * between local folders is settled here from the keys held, the actions the source allows and the
 * volumes involved. The remote rules are shared state, replaced as a whole by setRemoteRules.
 */
#include "Browser/DragRules.h"

#include "FileCore/Remote/RemoteLocation.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <QDropEvent>
#include <QMimeData>

namespace kestrove::DragRules {

namespace {

RemoteRules& remoteRules() {
    static RemoteRules rules;
    return rules;
}

bool isServerLocation(const QUrl& url) {
    return url.scheme() == QLatin1String(RemoteLocation::scheme);
}

QByteArray standardPath(const QUrl& url) {
    return FileUrl::standardizedPath(FileUrl::path(url));
}

} // namespace

void setRemoteRules(RemoteRules rules) {
    remoteRules() = std::move(rules);
}

QList<QUrl> urls(const QMimeData* data) {
    QList<QUrl> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files.append(url);
    return files;
}

// False also when either status can't be read, so an unreadable item is offered as a copy and not
// as a move.
bool sameVolume(const QUrl& item, const QUrl& folder) {
    if (!item.isLocalFile() || !folder.isLocalFile()) return false;
    const std::optional<FileStatus> a = FileStatus::read(FileUrl::path(item), false);
    const std::optional<FileStatus> b = FileStatus::read(FileUrl::path(folder), true);
    return a && b && a->device == b->device;
}

Qt::DropAction operation(const QMimeData* data, Qt::DropActions allowed, Qt::KeyboardModifiers modifiers,
                         const std::optional<QUrl>& destination) {
    if (!destination) return Qt::IgnoreAction;
    const RemoteRules& remote = remoteRules();
    // The remote rule is asked first; plain local files count only when it finds nothing.
    QList<QUrl> sources = remote.urls ? remote.urls(data) : QList<QUrl>{};
    if (sources.isEmpty()) sources = urls(data);
    if (sources.isEmpty()) return Qt::IgnoreAction;
    const bool involvesServer =
        isServerLocation(*destination) || std::any_of(sources.begin(), sources.end(), isServerLocation);
    // One server location among the sources is enough to hand over the whole drop. Without a
    // remote rule such a drop is refused.
    if (involvesServer)
        return remote.operation ? remote.operation(sources, *destination, allowed, modifiers)
                                : Qt::IgnoreAction;
    return localOperation(sources, *destination, allowed, modifiers,
                          [](const QUrl& a, const QUrl& b) { return sameVolume(a, b); });
}

Qt::DropAction operation(const QDropEvent* event, const std::optional<QUrl>& destination) {
    if (!event) return Qt::IgnoreAction;
    return operation(event->mimeData(), event->possibleActions(), event->modifiers(), destination);
}

Qt::DropAction localOperation(const QList<QUrl>& sources, const QUrl& destination, Qt::DropActions allowed,
                              Qt::KeyboardModifiers modifiers,
                              const std::function<bool(const QUrl&, const QUrl&)>& sameVolume) {
    if (sources.isEmpty()) return Qt::IgnoreAction;
    const QByteArray target = standardPath(destination);
    // Never onto itself or into a folder inside itself ("b" into "bc" is fine).
    for (const QUrl& source : sources) {
        // Both paths are standardized, so the comparison is on plain text. The root keeps its
        // single slash: adding another would give "//", which no target starts with.
        const QByteArray path = standardPath(source);
        if (path == target || target.startsWith(path == "/" ? path : path + '/')) return Qt::IgnoreAction;
    }
    // Alt with Ctrl links, Alt alone copies and Ctrl alone moves. If the source doesn't allow the
    // action asked for, the drop is refused instead of falling back to another one.
    const bool alt = modifiers & Qt::AltModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    if (alt) {
        if (ctrl) return allowed & Qt::LinkAction ? Qt::LinkAction : Qt::IgnoreAction;
        return allowed & Qt::CopyAction ? Qt::CopyAction : Qt::IgnoreAction;
    }
    if (ctrl) return allowed & Qt::MoveAction ? Qt::MoveAction : Qt::IgnoreAction;
    // The first item that is not already in the destination decides.
    for (const QUrl& source : sources) {
        // Dropping /a/x and /b/y on /a skips x, and y then decides for the whole drop: a move on
        // the same volume, else a copy. When all items are already there, the loop runs out and
        // nothing happens. Held keys were handled above, so Alt can still copy an item within its
        // own folder.
        if (FileUrl::standardizedPath(FileUrl::parentPath(FileUrl::path(source))) == target) continue;
        if ((allowed & Qt::MoveAction) && sameVolume(source, destination)) return Qt::MoveAction;
        return allowed & Qt::CopyAction ? Qt::CopyAction : Qt::IgnoreAction;
    }
    return Qt::IgnoreAction;
}

} // namespace kestrove::DragRules
