/*
 * Gathers the local folders of cloud clients and cloud mounts into one ordered list. The parsers
 * work on bytes or names already read and never touch the disk; find() loads each settings file,
 * hands it to its parser, and passes the resulting paths to one shared lambda. That lambda drops a
 * path that is empty, already listed or not a folder now, so the first source to name a folder
 * also gives its title. A source that can't be read counts as empty, and the others still run.
 */
#include "FileCore/CloudFolders.h"

#include "platform/AtomicFile.h"
#include "platform/FileStatus.h"
#include "platform/FolderEntries.h"
#include "platform/KeyFile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>

namespace kestrove::CloudFolders {

namespace {

constexpr int64_t settingsLimit = 1024 * 1024;

// A file that gives no value counts as empty text, so find() needs no branch for a client that
// isn't installed.
QByteArray readSettings(const QByteArray& path) {
    return AtomicFile::read(path, settingsLimit).value_or(QByteArray());
}

bool isFolder(const QByteArray& path) {
    const std::optional<FileStatus> status = FileStatus::read(path, true);
    return status && status->isDirectory();
}

QByteArray withoutTrailingSlash(QByteArray path) {
    // The size test keeps the root: "/home/jo//" becomes "/home/jo", but "/" stays "/".
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

} // namespace

QList<QByteArray> syncClientFolders(const QByteArray& settings) {
    QList<QByteArray> folders;
    for (const KeyFile::Entry& entry : KeyFile::entries(settings)) {
        if (entry.group != "Accounts") continue;
        // "0\Folders\1\localPath", also "…\FoldersWithPlaceholders\…" and "…\Multifolders\…".
        if (!entry.key.endsWith("\\localPath") || !entry.key.contains("Folders")) continue;
        QByteArray value = entry.value;
        // At least two characters are needed, or a lone quote would count as both the opening and
        // the closing one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        value = withoutTrailingSlash(value);
        // Compared after the slash is cut, so "/data/a" and "/data/a/" are one folder, kept at its
        // first place. Relative and empty values are dropped.
        if (value.startsWith('/') && !folders.contains(value)) folders.append(value);
    }
    return folders;
}

// Text that isn't JSON, a missing account and a path of the wrong type all end as an empty string,
// which fails the test for a leading slash and adds nothing.
QList<std::pair<QString, QByteArray>> dropboxFolders(const QByteArray& infoJson) {
    QList<std::pair<QString, QByteArray>> folders;
    const QJsonObject info = QJsonDocument::fromJson(infoJson).object();
    const std::pair<const char*, QString> kinds[] = {{"personal", QStringLiteral("Dropbox")},
                                                     {"business", QStringLiteral("Dropbox (Business)")}};
    for (const auto& [key, title] : kinds) {
        const QString path =
            info.value(QLatin1String(key)).toObject().value(QStringLiteral("path")).toString();
        if (path.startsWith(u'/')) folders.append({title, withoutTrailingSlash(path.toUtf8())});
    }
    return folders;
}

std::optional<QString> gvfsTitle(const QByteArray& name) {
    if (name.startsWith("google-drive:")) return QStringLiteral("Google Drive");
    if (name.startsWith("onedrive:")) return QStringLiteral("OneDrive");
    return std::nullopt;
}

QList<Folder> find(const QByteArray& home, const QByteArray& configHome, const QByteArray& runtimeFolder,
                   const QList<MountEntry>& mounts) {
    QList<Folder> found;
    QSet<QByteArray> seen;
    const auto add = [&](const QByteArray& path, const QString& title) {
        if (path.isEmpty() || seen.contains(path) || !isFolder(path)) return;
        seen.insert(path);
        found.append({path, title});
    };
    const std::pair<const char*, QString> clients[] = {
        {"/Nextcloud/nextcloud.cfg", QStringLiteral("Nextcloud")},
        {"/ownCloud/owncloud.cfg", QStringLiteral("ownCloud")}};
    for (const auto& [file, title] : clients) {
        QList<QByteArray> folders = syncClientFolders(readSettings(configHome + file));
        // Filtered before the titles are chosen, because the count decides their form: if one of
        // two configured folders is gone, the other is plain "Nextcloud", while two that remain
        // read like "Nextcloud (Work)".
        folders.removeIf(
            [&](const QByteArray& folder) { return seen.contains(folder) || !isFolder(folder); });
        for (const QByteArray& folder : folders)
            // Several folders of one client are told apart by their names.
            add(folder, folders.size() == 1
                            ? title
                            : title + QStringLiteral(" (") +
                                  QString::fromUtf8(folder.mid(folder.lastIndexOf('/') + 1)) + u')');
    }
    for (const auto& [title, path] : dropboxFolders(readSettings(home + "/.dropbox/info.json")))
        add(path, title);

    if (!runtimeFolder.isEmpty()) {
        const QByteArray gvfs = runtimeFolder + "/gvfs";
        // Only a running GVfs is listed: its folder is a FUSE mount.
        const bool mounted = std::any_of(mounts.begin(), mounts.end(), [&](const MountEntry& m) {
            return m.mountPoint == gvfs && m.fsType.startsWith("fuse.gvfs");
        });
        if (mounted)
            for (const QByteArray& name : FolderEntries::names(gvfs).value_or(QList<QByteArray>()))
                if (const std::optional<QString> title = gvfsTitle(name)) add(gvfs + '/' + name, *title);
    }
    for (const MountEntry& mount : mounts) {
        if (mount.fsType != "fuse.rclone") continue;
        // The source is "remote:" or "remote:path"; the remote's name titles the row.
        QByteArray remote = mount.source;
        // "work:photos" gives "work". A source with no colon, or with one in first place, is used
        // whole, so the title isn't cut to nothing.
        if (const qsizetype colon = remote.indexOf(':'); colon > 0) remote.truncate(colon);
        add(mount.mountPoint, remote.isEmpty() ? QStringLiteral("rclone") : QString::fromUtf8(remote));
    }
    return found;
}

} // namespace kestrove::CloudFolders
