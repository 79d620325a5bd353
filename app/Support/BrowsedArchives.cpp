/*
 * Maps a folder inside an unpacked archive copy back to that copy's top folder and a readable
 * name. The first path component below the cache root serves as the key: `remember` stores the
 * archive's name under it, and `containing` derives the same key from any depth and looks the name
 * up. The names live in memory only, so a copy left from an earlier run has none.
 */
#include "Support/BrowsedArchives.h"

#include "Support/Preferences.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QHash>

namespace kestrove::BrowsedArchives {

namespace {

// Archive names by the key of their copy, for this run.
QHash<QByteArray, QString>& archiveNames() {
    static QHash<QByteArray, QString> names;
    return names;
}

// The key of the copy `path` lies in, or empty.
QByteArray copyKey(const QByteArray& path) {
    // The slash added to the root keeps a sibling such as "Archives2" from matching and gives the
    // root itself no key; "<root>/k1/docs/a" yields "k1".
    const QByteArray root = FileUrl::standardizedPath(cacheRoot()) + '/';
    if (!path.startsWith(root)) return {};
    const QByteArray rest = path.mid(root.size());
    const qsizetype slash = rest.indexOf('/');
    return slash < 0 ? rest : rest.left(slash);
}

} // namespace

QByteArray cacheRoot() {
    return FileUrl::joinPath(SupportPaths::cacheFolder(), "Archives");
}

void remember(const QUrl& copy, const QString& archiveName) {
    const QByteArray key = copyKey(FileUrl::standardizedPath(FileUrl::path(copy)));
    if (!key.isEmpty() && !archiveName.isEmpty()) archiveNames().insert(key, archiveName);
}

std::optional<Copy> containing(const QUrl& folder) {
    if (!folder.isLocalFile()) return std::nullopt;
    const QByteArray key = copyKey(FileUrl::standardizedPath(FileUrl::path(folder)));
    if (key.isEmpty() || key == "." || key == "..") return std::nullopt;
    const QString name = archiveNames().value(key);
    return Copy{FileUrl::fromPath(FileUrl::joinPath(FileUrl::standardizedPath(cacheRoot()), key), true),
                name.isEmpty() ? L("Archive") : name};
}

QString notice(const QString& archiveName) {
    return L("Inside “%1” — a read-only copy; drag items out to keep them", archiveName);
}

} // namespace kestrove::BrowsedArchives
