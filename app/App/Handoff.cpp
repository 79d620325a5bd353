/*
 * Turns a file URL into a path with an optional home-relative part, writes that pair as a map or
 * an address, and picks a local folder from such a map on the receiving side. The home-relative
 * part lets a folder be found under a home directory with another path. receive() learns which
 * folders exist only through the isFolder callback.
 */
#include "App/Handoff.h"

#include "platform/FileName.h"
#include "platform/FileUrl.h"

namespace kestrove::Handoff {

std::optional<Place> place(const QUrl& url, const QString& home) {
    if (!url.isLocalFile() && url.scheme() != u"file") return std::nullopt;
    QByteArray bytes = FileUrl::standardizedPath(FileUrl::path(url));
    // The size check keeps "/" itself from becoming an empty path.
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    Place p;
    p.path = FileName::decode(bytes);
    // The slash added to the home path makes the match end at a whole name: with the home
    // /home/me, /home/me/Music gives "Music", while /home/me2 gets no fromHome.
    QString h = home;
    if (h.size() > 1 && h.endsWith(u'/')) h.chop(1);
    if (p.path == h)
        p.fromHome = QString();
    else if (p.path.startsWith(h + u'/'))
        p.fromHome = p.path.mid(h.size() + 1);
    return p;
}

QVariantMap userInfo(const Place& place) {
    QVariantMap info{{QStringLiteral("path"), place.path}};
    if (place.fromHome) info.insert(QStringLiteral("fromHome"), *place.fromHome);
    return info;
}

QUrl address(const Place& place) {
    // Escaped from the bytes, so a name that is no UTF-8 arrives as it is.
    QByteArray query = "path=" + FileName::encode(place.path).toPercentEncoding("/");
    if (place.fromHome) query += "&fromHome=" + FileName::encode(*place.fromHome).toPercentEncoding("/");
    QUrl url;
    url.setScheme(QStringLiteral("kestrove"));
    url.setHost(QStringLiteral("continue"));
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

std::optional<QString> receive(const QString& type, const QVariantMap& info, const QString& home,
                               const std::function<bool(const QString&)>& isFolder) {
    if (type != activityType) return std::nullopt;
    const QVariant path = info.value(QStringLiteral("path"));
    if (path.typeId() != QMetaType::QString) return std::nullopt;
    QStringList candidates;
    const QVariant fromHome = info.value(QStringLiteral("fromHome"));
    if (fromHome.typeId() == QMetaType::QString) {
        const QString rest = fromHome.toString();
        candidates.append(rest.isEmpty() ? home
                                         : FileName::decode(FileUrl::joinPath(FileName::encode(home),
                                                                              FileName::encode(rest))));
    }
    candidates.append(path.toString());
    // Both exact places are tried before any parent, so an exact absolute path wins over a mere
    // parent of the home-relative one.
    for (const QString& candidate : candidates)
        if (isFolder(candidate)) return candidate;
    // Climbs one name at a time: /srv/a/b tries /srv/a, then /srv, and ends at "/". A candidate
    // without a slash becomes "/" at once, which also ends its climb.
    for (QString candidate : candidates) {
        while (candidate.size() >= 2) {
            const qsizetype slash = candidate.lastIndexOf(u'/');
            candidate = slash <= 0 ? QStringLiteral("/") : candidate.left(slash);
            if (candidate == u"/" || candidate == u"/home") {
                if (candidate == u"/") break;
                continue;
            }
            if (isFolder(candidate)) return candidate;
        }
    }
    return home;
}

} // namespace kestrove::Handoff
