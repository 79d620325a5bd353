#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// The folders above a pane's folder, shown as breadcrumbs: top-most first,
// stopping at the first landmark (the root, the home folder, a server's root
// or a mounted volume's root). A long chain folds its middle into "…".
namespace HeaderCrumbs {

// Server locations, installed once by the remote subsystem (it outlives the
// headers). None: server folders show no crumbs.
class Remote {
public:
    virtual ~Remote() = default;
    // The path on its server of a server location URL ("/a/b"); none for any other URL.
    virtual std::optional<QString> path(const QUrl& url) = 0;
    virtual QUrl parent(const QUrl& url) = 0;
    // The server's display name at its root ("Server" when unknown), else the last path component.
    virtual QString title(const QUrl& url) = 0;
};
void setRemote(Remote* remote);
// The server locations installed now; none until they are set.
Remote* remote();

// The folders that hold mounted volumes: "/mnt", "/media", "/media/<user>", "/run/media/<user>".
QList<QByteArray> volumeParents();

// The chain above `url`, top-most first.
QList<QUrl> chain(const QUrl& url, const QByteArray& home, const QList<QByteArray>& volumeParents);
// With the home the application shows and this user's volume folders.
QList<QUrl> chain(const QUrl& url);

// The crumbs of a chain: all of it up to four folders; from five on the
// first, the overflow crumb (none) and the last two.
QList<std::optional<QUrl>> crumbs(const QList<QUrl>& chain);
// The folders the overflow crumb stands for (empty when there is none).
QList<QUrl> overflowed(const QList<QUrl>& chain);

// "Home" for the home folder, "Computer" for the root, else the folder's name.
QString title(const QUrl& folder, const QByteArray& home);
QString title(const QUrl& folder);

} // namespace HeaderCrumbs
} // namespace kestrove
