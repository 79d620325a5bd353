#pragma once

#include "platform/MountTable.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace kestrove {

// The folders the user keeps in sync with a cloud service: those the
// Nextcloud, ownCloud and Dropbox clients name in their settings, the
// cloud accounts the desktop mounts through GVfs (Google Drive, OneDrive),
// and rclone mounts. Reading them waits on the disk: call on a worker.
namespace CloudFolders {

struct Folder {
    QByteArray path;
    QString title;
    bool operator==(const Folder&) const = default;
};

// The local folders in a Nextcloud or ownCloud client's settings file
// (the "localPath" of each sync folder of each account), in file order.
QList<QByteArray> syncClientFolders(const QByteArray& settings);
// The folders in the Dropbox client's info.json ("personal", then "business").
QList<std::pair<QString, QByteArray>> dropboxFolders(const QByteArray& infoJson);
// The title of a GVfs mount's folder name ("google-drive:host=gmail.com,user=jo"
// is Google Drive); none for a mount that is no cloud account.
std::optional<QString> gvfsTitle(const QByteArray& name);

// Every cloud folder that exists now, each once, in this order: Nextcloud,
// ownCloud, Dropbox, the desktop's cloud accounts, rclone mounts.
// `runtimeFolder` is $XDG_RUNTIME_DIR (GVfs mounts lie in its "gvfs" folder).
QList<Folder> find(const QByteArray& home, const QByteArray& configHome, const QByteArray& runtimeFolder,
                   const QList<MountEntry>& mounts);

} // namespace CloudFolders
} // namespace kestrove
