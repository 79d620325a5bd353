#pragma once

#include "FileCore/CloudFolders.h"
#include "FileCore/Remote/RemoteServer.h"
#include "Sidebar/SidebarPlace.h"
#include "platform/MountTable.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>

namespace kestrove {

// The sections of the sidebar, in display order, built from a snapshot of
// the world (favourites, volumes, servers, tags …) by one pure rule, and the
// URLs of the application's own sidebar destinations.
namespace SidebarSections {

// The fixed URLs of the application's own rows.
QUrl startURL();   // "kestrove-start:"
QUrl libraryURL(); // "kestrove-library:"
QUrl workspaceURL(int index);
QUrl newWorkspaceURL(); // "kestrove-workspace:new"
QUrl catalogURL(const QString& driveID);
QUrl addServerURL(); // "kestrove-remote:add"
// The workspace number of a workspace row; none for any other URL and for
// the "Save Windows…" row.
std::optional<int> workspaceIndex(const QUrl& url);
// The drive identifier of an offline disk row; none for any other URL.
std::optional<QString> catalogID(const QUrl& url);

// A mounted volume as the Devices section sees it. Unknown facts stay none.
struct Volume {
    QByteArray mountPoint{};
    QString name{}; // the volume's label; empty when it has none
    QString uuid{}; // the file system's identifier; empty when unknown
    std::optional<bool> ejectable{};
    std::optional<bool> removable{};
    std::optional<bool> internal{};
    bool browsable = true;
    std::optional<int64_t> capacity{}; // bytes, when it could be read
    bool hintIgnore = false;         // UDisks2 says not to show it
    bool hintSystem = false;         // UDisks2 says it belongs to the system
    bool operator==(const Volume&) const = default;
};

// A catalogued disk (its catalogue lives on while the disk is away).
struct Drive {
    QString id;
    QString name;
    QString volumeUUID; // tells whether it is mounted now; empty: the id is the UUID
    bool operator==(const Drive&) const = default;
};

// Everything a rebuild reads.
struct World {
    QList<QUrl> favourites;    // in stored order
    QSet<QByteArray> existing; // standardised paths of the favourites that exist now
    QHash<QByteArray, QString> labels; // a favourite's own name, by standardised path
    QStringList workspaces;    // names in stored order
    QList<Volume> volumes;     // in mount order
    bool demoDisks = false;    // a screenshot run: only the startup volume
    QList<SidebarPlace> phones;
    QHash<QString, QString> networkHosts; // name → address text
    QList<SidebarPlace> servers;          // the saved servers' rows, then the add row
    QList<Drive> drives;
    QList<SidebarPlace> liveSearches; // the "Searches" section's rows, add row last
    QList<QUrl> smartFolders;
    QList<FileTag> tags;
    QList<CloudFolders::Folder> cloud; // the folders kept in sync with a cloud service
    QByteArray home;           // the home folder's standardised path: its row reads "Home"
    std::optional<QUrl> trash; // the Trash place's row after the favourites
};

QList<SidebarSection> build(const World& world);

// The mounts of a table that the Devices section lists: the root and what is
// mounted under /media, /run/media and /mnt, one per device (the first mount
// of it), and the APFS volumes of Apple disk images (mounted through FUSE in
// their private folder), in kernel order. The system's own mounts are none of the user's
// disks and are left out: file systems in memory or of the kernel (tmpfs,
// squashfs images such as snaps, overlays …), loop devices other than those
// the desktop mounted for the user under /media or /run/media, and
// /boot, /boot/efi and /snap mounts.
QList<MountEntry> volumeMounts(const QList<MountEntry>& table);
// Whether what was learnt of a volume makes it one of the user's disks: the
// root always is; otherwise not when UDisks2 says to ignore it, not when it
// marks it a system device mounted outside the desktop's own places (/media,
// /run/media), and not when it holds less than a megabyte.
bool isUserDisk(const Volume& volume);
inline constexpr int64_t smallestDisk = 1024 * 1024;
// A volume's row: ejectable when it is removable-like and not the root.
SidebarPlace volumePlace(const Volume& volume);
// The title a volume's row takes: its label, else its folder's name, else
// "Computer" for the root.
QString volumeTitle(const Volume& volume);

// The Servers section's rows: one per saved server at its root (symbol
// "remote:" and the kind's symbol), then "Add Server…".
QList<SidebarPlace> serverPlaces(const QList<RemoteServer>& servers);

// The display name of a folder path (its last component; "/" for the root).
QString displayName(const QByteArray& path);

} // namespace SidebarSections
} // namespace kestrove
