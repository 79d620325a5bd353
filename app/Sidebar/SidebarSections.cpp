/*
 * Decides which sections and rows the sidebar has, and in what order, from a snapshot of the
 * system passed in as a World. Small helpers make and read the application's own URLs, by which
 * rows without a folder are recognised later. Mounts are narrowed in two steps: volumeMounts picks
 * entries from the mount table, and isUserDisk judges the volumes that build is given. build then
 * goes through the sections in display order, and the disks it lists under Devices determine which
 * known drives count as offline.
 */
#include "Sidebar/SidebarSections.h"

#include "FileCore/Remote/RemoteLocation.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "platform/DiskImageMount.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QSet>
#include <algorithm>

namespace kestrove::SidebarSections {

namespace {

const QString workspacePrefix = QStringLiteral("kestrove-workspace:");
const QString catalogPrefix = QStringLiteral("kestrove-catalog:");

SidebarPlace place(const QUrl& url, const QString& title, const QString& symbol = {}) {
    SidebarPlace p;
    p.url = url;
    p.title = title;
    p.symbol = symbol;
    return p;
}

// The folder must be given with its closing slash, or "/media" would also match "/mediafoo". The
// folder itself isn't under itself: "/media/usb" passes, "/media/" does not.
bool under(const QByteArray& path, const QByteArray& folder) {
    return path.startsWith(folder) && path.size() > folder.size();
}

} // namespace

QUrl startURL() {
    static const QUrl url(QStringLiteral("kestrove-start:"));
    return url;
}

QUrl libraryURL() {
    static const QUrl url(QStringLiteral("kestrove-library:"));
    return url;
}

// The number is the workspace's position in World's list, so the URL means another workspace once
// that list is reordered.
QUrl workspaceURL(int index) {
    return QUrl(workspacePrefix + QString::number(index));
}

QUrl newWorkspaceURL() {
    return QUrl(workspacePrefix + QStringLiteral("new"));
}

QUrl catalogURL(const QString& driveID) {
    return QUrl(catalogPrefix + driveID);
}

QUrl addServerURL() {
    return QUrl(QStringLiteral("kestrove-remote:add"));
}

// Undoes workspaceURL: "kestrove-workspace:3" gives 3, while the "new" row's URL fails at its
// first letter and gives nothing.
std::optional<int> workspaceIndex(const QUrl& url) {
    if (url.scheme() != u"kestrove-workspace") return std::nullopt;
    const QString text = url.toString();
    if (!text.startsWith(workspacePrefix)) return std::nullopt;
    const QString rest = text.mid(workspacePrefix.size());
    if (rest.isEmpty()) return std::nullopt;
    // Checked by hand because toInt would also take a sign or surrounding spaces.
    for (QChar c : rest)
        if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    // Digits alone can still be too large for an int; ok is then false and the URL counts as no
    // workspace.
    const int n = rest.toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

// Undoes catalogURL. A URL with nothing after the prefix gives an empty id, not a missing one.
std::optional<QString> catalogID(const QUrl& url) {
    if (url.scheme() != u"kestrove-catalog") return std::nullopt;
    const QString text = url.toString();
    if (!text.startsWith(catalogPrefix)) return std::nullopt;
    return text.mid(catalogPrefix.size());
}

QString displayName(const QByteArray& path) {
    const QByteArray standard = FileUrl::standardizedPath(path);
    // The root has no last component to show, so it is handled before the split.
    if (standard == "/") return QStringLiteral("/");
    return DisplayName::visible(FileName::decode(FileUrl::lastPathComponent(standard)));
}

namespace {

// Where the desktop mounts the user's disks.
bool inDesktopPlace(const QByteArray& point) {
    return under(point, "/media/") || under(point, "/run/media/");
}

// File systems that live in memory or belong to the kernel or a package
// system: never one of the user's disks.
bool isSystemType(const QByteArray& type) {
    static const QSet<QByteArray> types = {
        "autofs",   "tmpfs",  "devtmpfs",   "ramfs",           "squashfs",    "overlay",       "proc",
        "sysfs",    "devpts", "cgroup",     "cgroup2",         "fusectl",     "securityfs",    "debugfs",
        "tracefs",  "pstore", "bpf",        "efivarfs",        "mqueue",      "hugetlbfs",     "binfmt_misc",
        "configfs", "nsfs",   "rpc_pipefs", "fuse.gvfsd-fuse", "fuse.portal", "fuse.snapfuse",
    };
    // Names are compared whole, so "fuse.portal" is left out while another FUSE type such as
    // "fuse.sshfs" still passes.
    return types.contains(type);
}

bool isSystemPlace(const QByteArray& point) {
    return point == "/boot" || under(point, "/boot/") || point == "/snap" || under(point, "/snap/");
}

} // namespace

// The order of the tests matters: the root is shown whatever its hints say, an ignore hint beats
// the mount point, and a system hint is overruled where the desktop mounts disks. An unknown
// capacity passes, so only a disk known to be smaller than smallestDisk is dropped for its size.
bool isUserDisk(const Volume& volume) {
    if (volume.mountPoint == "/") return true;
    if (volume.hintIgnore) return false;
    if (volume.hintSystem && !inDesktopPlace(volume.mountPoint)) return false;
    return !volume.capacity || *volume.capacity >= smallestDisk;
}

QList<MountEntry> volumeMounts(const QList<MountEntry>& table) {
    QList<MountEntry> result;
    QSet<uint64_t> devices;
    for (const MountEntry& entry : table) {
        const QByteArray& point = entry.mountPoint;
        // The APFS volumes of Apple disk images are mounted in a private folder of their own.
        const bool listed = point == "/" || under(point, "/media/") || under(point, "/run/media/") ||
                            under(point, "/mnt/") || DiskImageMount::isAppleVolume(point);
        if (!listed) continue;
        if (point != "/") {
            // An automounter's trigger is not a volume of its own, nor is
            // anything in memory or the system's own.
            if (isSystemType(entry.fsType) || isSystemPlace(point)) continue;
            // Loop devices count only where the desktop mounts them: an image at /media/user/iso
            // is listed, the same one at /mnt/iso is not.
            if (entry.source.startsWith("/dev/loop") && !inDesktopPlace(point)) continue;
        }
        // The first listed mount of a device wins, so a disk bound to a second folder shows once.
        // The device is noted only after the filters above, so a mount that was left out can't
        // hide a listed one.
        if (devices.contains(entry.device)) continue;
        devices.insert(entry.device);
        result.append(entry);
    }
    // A later mount at the same point covers an earlier one: keep the last.
    QList<MountEntry> visible;
    for (qsizetype i = 0; i < result.size(); ++i) {
        bool covered = false;
        // If one disk is mounted at /mnt/a and another later at the same point, only the second
        // can be reached there, so the first is dropped.
        for (qsizetype j = i + 1; j < result.size(); ++j)
            covered = covered || result.at(j).mountPoint == result.at(i).mountPoint;
        if (!covered) visible.append(result.at(i));
    }
    return visible;
}

// Falls back from the volume's own name to a fixed word for the root, then to the folder's name:
// /media/user/USB gives "USB".
QString volumeTitle(const Volume& volume) {
    if (!volume.name.isEmpty()) return volume.name;
    if (volume.mountPoint == "/") return L("Computer");
    return displayName(volume.mountPoint);
}

SidebarPlace volumePlace(const Volume& volume) {
    const bool root = volume.mountPoint == "/";
    // Unknown answers count against ejecting: a volume is taken as not ejectable, not removable
    // and internal unless it says otherwise. One known only to be external still gets the button,
    // the root never does.
    const bool removableLike = volume.ejectable.value_or(false) || volume.removable.value_or(false) ||
                               (!volume.internal.value_or(true) && !root);
    SidebarPlace p = place(FileUrl::fromPath(volume.mountPoint, true), volumeTitle(volume));
    p.ejectable = removableLike && !root;
    return p;
}

QList<SidebarPlace> serverPlaces(const QList<RemoteServer>& servers) {
    QList<SidebarPlace> rows;
    for (const RemoteServer& server : servers) {
        QString symbol;
        switch (server.kind) {
        case RemoteServer::Kind::webdav:
            symbol = QStringLiteral("globe");
            break;
        case RemoteServer::Kind::s3:
            symbol = QStringLiteral("shippingbox.fill");
            break;
        case RemoteServer::Kind::sftp:
            symbol = QStringLiteral("terminal.fill");
            break;
        }
        rows.append(place(RemoteLocation(server.id, QStringLiteral("/")).url(true), server.displayName(),
                          QStringLiteral("remote:") + symbol));
    }
    // Added after the servers, so the list has this row even when no server is set up.
    rows.append(place(addServerURL(), L("Add Server…"), QStringLiteral("remote:plus")));
    return rows;
}

QList<SidebarSection> build(const World& world) {
    QList<SidebarSection> sections;

    sections.append({QStringLiteral("Kestrove"),
                     {place(startURL(), QStringLiteral("Start"), QStringLiteral("start")),
                      place(libraryURL(), QStringLiteral("Library"), QStringLiteral("library"))}});

    // The outline looks for this title to place its drop line, so the two must be changed
    // together.
    SidebarSection places{QStringLiteral("Places"), {}};
    for (const QUrl& url : world.favourites) {
        // The standardised path is the key for existing, labels and home alike, so the entries in
        // World must be in the same form to match. A favourite whose folder isn't in existing is
        // skipped here, not removed from the user's list.
        const QByteArray path = FileUrl::standardizedPath(FileUrl::path(url));
        if (!world.existing.contains(path)) continue;
        // The user's own label wins, even for the home folder; "Home" and the folder's name are
        // only used when it is empty.
        QString title = world.labels.value(path);
        if (title.isEmpty())
            title = !world.home.isEmpty() && path == world.home ? QStringLiteral("Home") : displayName(path);
        places.items.append(place(FileUrl::fromPath(path, true), title));
    }
    if (world.trash)
        places.items.append(place(*world.trash, QStringLiteral("Trash"), QStringLiteral("trash")));
    // Appended even when empty, unlike sections such as Cloud or Network, which are left out when
    // they have no rows.
    sections.append(places);

    SidebarSection workspaces{QStringLiteral("Workspaces"), {}};
    for (qsizetype i = 0; i < world.workspaces.size(); ++i)
        workspaces.items.append(
            place(workspaceURL(int(i)), world.workspaces.at(i), QStringLiteral("workspace")));
    // Stands in only while there is no workspace, so the section always has a row.
    if (workspaces.items.isEmpty())
        workspaces.items.append(
            place(newWorkspaceURL(), QStringLiteral("Save Windows…"), QStringLiteral("workspace-new")));
    sections.append(workspaces);

    SidebarSection cloud{QStringLiteral("Cloud"), {}};
    for (const CloudFolders::Folder& folder : world.cloud)
        cloud.items.append(place(FileUrl::fromPath(folder.path, true), folder.title, QStringLiteral("cloud")));
    if (!cloud.items.isEmpty()) sections.append(cloud);

    SidebarSection devices{QStringLiteral("Devices"), {}};
    QSet<QString> mountedIDs;
    for (const Volume& volume : world.volumes) {
        if (!volume.browsable || !isUserDisk(volume)) continue;
        // With demoDisks only the root is listed. The skipped volumes don't reach mountedIDs
        // either, so their drives can still appear as offline.
        if (world.demoDisks && volume.mountPoint != "/") continue;
        devices.items.append(volumePlace(volume));
        // Empty ids are kept out, as they identify no disk. This set has to be complete before the
        // offline section below is built.
        if (!volume.uuid.isEmpty()) mountedIDs.insert(volume.uuid);
    }
    sections.append(devices);

    if (!world.phones.isEmpty()) sections.append({QStringLiteral("Phones"), world.phones});

    SidebarSection network{QStringLiteral("Network"), {}};
    QStringList names = world.networkHosts.keys();
    std::sort(names.begin(), names.end()); // by code point, case-sensitive
    for (const QString& name : names) {
        const QUrl url(world.networkHosts.value(name), QUrl::StrictMode);
        // Strict parsing turns a malformed address into an invalid URL, and text without a scheme
        // would be a relative one; neither could be opened, so the host gets no row.
        if (!url.isValid() || url.scheme().isEmpty()) continue;
        network.items.append(place(url, name, QStringLiteral("network")));
    }
    if (!network.items.isEmpty()) sections.append(network);

    sections.append({QStringLiteral("Servers"), world.servers});

    SidebarSection offline{QStringLiteral("Offline Disks"), {}};
    for (const Drive& drive : world.drives) {
        // A drive is matched by its volume's UUID, or by its own id if it has none. Any match with
        // a listed disk means it is connected and already under Devices.
        const QString volumeID = drive.volumeUUID.isEmpty() ? drive.id : drive.volumeUUID;
        if (mountedIDs.contains(volumeID)) continue;
        offline.items.append(place(catalogURL(drive.id), drive.name, QStringLiteral("offline")));
    }
    if (!offline.items.isEmpty()) sections.append(offline);

    sections.append({QStringLiteral("Searches"), world.liveSearches});

    SidebarSection smart{QStringLiteral("Smart Folders"), {}};
    for (const QUrl& file : world.smartFolders) {
        QString name = FileUrl::lastComponent(file);
        // Only the ending goes, so "Invoices.savedSearch" shows as "Invoices"; a file without it
        // keeps its full name.
        if (name.endsWith(QStringLiteral(".savedSearch"))) name.chop(int(qstrlen(".savedSearch")));
        smart.items.append(place(file, DisplayName::visible(name), QStringLiteral("gearshape.2")));
    }
    if (!smart.items.isEmpty()) sections.append(smart);

    SidebarSection tags{QStringLiteral("Tags"), {}};
    for (const FileTag& tag : world.tags) {
        // Tag rows all have the root's URL, the same as the root disk's row, so code that tells
        // rows apart must look at the tag and not at the URL alone.
        SidebarPlace row = place(FileUrl::fromPath("/", true), tag.name);
        row.tag = tag;
        tags.items.append(row);
    }
    sections.append(tags);
    return sections;
}

} // namespace kestrove::SidebarSections
