/*
 * Maps a server and a path on it to one URL and back, and uses that mapping to build a folder's
 * rows and to check where an item may go. In the URL's path the fixed first component is followed
 * by the server's id and then the server path; url() writes this form and fromUrl() must be
 * changed together with it. A trailing slash is the only mark of a folder.
 */
#include "FileCore/Remote/RemoteLocation.h"

#include "FileCore/FileItem.h"
#include "FileCore/Remote/RemoteFileItem.h"

namespace kestrove {

namespace {

const QString& schemeText() {
    static const QString text = QString::fromLatin1(RemoteLocation::scheme);
    return text;
}

bool hasDirectoryPath(const QUrl& url) {
    // Looks at the encoded text so that an escaped slash (%2F) at the end doesn't make the URL a
    // folder.
    return url.path(QUrl::FullyEncoded).endsWith(u'/');
}

} // namespace

QString remoteServerIdText(const QUuid& id) {
    // This spelling is both part of every location URL and the account under which RemoteKeychain
    // files a secret; with another one, stored secrets would no longer be found.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

RemoteLocation::RemoteLocation(const QUuid& server, const QString& path)
    : m_server(server), m_path(RemotePath::normalize(path)) {}

bool RemoteLocation::isRemote(const QUrl& url) {
    // Asked for every row a view lays out: a local file answers without
    // its scheme being copied out.
    if (url.isLocalFile() || url.isEmpty()) return false;
    return url.scheme() == schemeText();
}

std::optional<RemoteLocation> RemoteLocation::fromUrl(const QUrl& url) {
    if (!isRemote(url)) return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(u'/')) return std::nullopt;
    const QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
    if (pieces.size() < 2 || pieces[0] != u".kestrove-remote") return std::nullopt;
    // Only the standard 36-character form (either letter case) names a server.
    if (pieces[1].size() != 36) return std::nullopt;
    const QUuid server = QUuid::fromString(pieces[1]);
    // A failed parse also yields the null id, so that id is accepted only when it was written out
    // in full.
    if (server.isNull() && pieces[1] != u"00000000-0000-0000-0000-000000000000") return std::nullopt;
    // With nothing after the id the joined text is empty, and the constructor turns it into "/",
    // the server's root.
    return RemoteLocation(server, pieces.mid(2).join(u'/'));
}

QUrl RemoteLocation::standardize(const QUrl& url) {
    const auto location = fromUrl(url);
    if (!location) return url;
    return location->url(hasDirectoryPath(url) || location->isRoot());
}

QUrl RemoteLocation::url(bool isFolder) const {
    QString path = QStringLiteral("/.kestrove-remote/") + remoteServerIdText(m_server);
    // The root's path is itself "/", so it is left out here and the next line adds the single
    // closing slash.
    if (!isRoot()) path += m_path;
    if (isFolder || isRoot()) path += u'/';
    QUrl result;
    result.setScheme(schemeText());
    // Decoded mode takes the path as plain text, so a "%", "?" or "#" in a name is escaped and
    // fromUrl() gets it back unchanged.
    result.setPath(path, QUrl::DecodedMode);
    return result;
}

bool RemoteLocation::operator==(const RemoteLocation& other) const {
    return m_server == other.m_server && RemotePath::equal(m_path, other.m_path);
}

size_t qHash(const RemoteLocation& location, size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, location.server());
    return combine(seed, location.path().normalized(QString::NormalizationForm_C));
}

std::optional<RemoteItem> RemoteItem::fromUrl(const QUrl& url) {
    const auto location = RemoteLocation::fromUrl(url);
    if (!location) return std::nullopt;
    return RemoteItem(location->path(), hasDirectoryPath(url) || location->isRoot(), 0);
}

namespace RemoteListing {

QList<FileItem> items(const QList<RemoteItem>& items, const RemoteLocation& folder) {
    QList<FileItem> result;
    result.reserve(items.size());
    for (const RemoteItem& item : items) {
        const QString name = item.name();
        if (name.isEmpty() || name == u"/" || name == u"." || name == u"..") continue;
        // Keeps direct children only; an entry for the folder itself or for something deeper has
        // another parent.
        if (!RemotePath::equal(RemotePath::parent(item.path), folder.path())) continue;
        result.append(RemoteFileItem::make(item, folder));
    }
    return result;
}

Check check(const QUrl& url, const QUrl& folder) {
    const auto item = RemoteLocation::fromUrl(url);
    const auto target = RemoteLocation::fromUrl(folder);
    if (!item || !target || item->server() != target->server()) return Check::ok;
    if (RemotePath::equal(RemotePath::parent(item->path()), target->path())) return Check::alreadyThere;
    // isInside() also holds for equal paths, so the folder "/a/" is refused for "/a" as well as
    // for "/a/b". Without the trailing slash the item counts as a file, which can't contain the
    // target.
    if (hasDirectoryPath(url) && RemotePath::isInside(target->path(), item->path())) return Check::intoItself;
    return Check::ok;
}

} // namespace RemoteListing

} // namespace kestrove
