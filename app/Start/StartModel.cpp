/*
 * Gathers what the start page shows and publishes it through `changed` and `loaded`. A load reads
 * the workspaces on the calling thread, registers the observers once and hands one job to a
 * worker, which reads the disks, checks the recent folders and merges the loose files with the
 * recently opened ones. The job's result comes back to the main thread as a queued call to
 * `apply`, where a generation number decides whether it still counts. Thumbnails are requested
 * after that and arrive one at a time, stored under the file's decoded path.
 */
#include "Start/StartModel.h"

#include "Browser/PaneMarks/RecentFolders.h"
#include "Browser/ViewSupport/IconItem.h"
#include "FileCore/DirectoryLister.h"
#include "FileCore/DriveInfo.h"
#include "FileCore/Library/RecentlyUsed.h"
#include "FileCore/VolumeSpace.h"
#include "Sidebar/SidebarSections.h"
#include "Sidebar/SidebarServices.h"
#include "Support/DiskSpace.h"
#include "Support/ScriptedRun.h"
#include "Support/Thumbnails.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/NotificationCenter.h"
#include "platform/UDisks.h"
#include "platform/UserFolders.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <algorithm>

namespace kestrove {

namespace {

const QString workspacesChanged = QStringLiteral("KestroveWorkspacesChanged");

// Keeps the order of the sidebar's list, because the page later opens a workspace by its position
// here. Without a workspace service the list is empty.
QList<StartModel::Workspace> savedWorkspaces() {
    QList<StartModel::Workspace> list;
    SidebarWorkspaces* const workspaces = SidebarServices::application().workspaces;
    if (!workspaces) return list;
    const QStringList names = workspaces->names();
    for (int i = 0; i < names.size(); ++i)
        list.append({names.at(i), workspaces->summary(i)});
    return list;
}

QList<QUrl> standardRoots() {
    QList<QUrl> roots;
    for (const auto location : {QStandardPaths::DownloadLocation, QStandardPaths::DesktopLocation,
                                QStandardPaths::DocumentsLocation}) {
        const QString path = UserFolders::writableLocation(location);
        if (path.isEmpty()) continue;
        const QUrl url = FileUrl::fromPath(FileName::encode(path), true);
        if (!roots.contains(url)) roots.append(url); // one listing per folder
    }
    return roots;
}

// The volumes the sidebar lists, with their capacity and free space.
QList<StartModel::Disk> mountedDisks() {
    QList<StartModel::Disk> disks;
    const QList<MountEntry> mounts = SidebarSections::volumeMounts(MountTable::read());
    // Asked for once, before the loop, and used for all mounts.
    const std::optional<UDisks::Objects> objects = UDisks::managedObjects();
    for (const MountEntry& mount : mounts) {
        const QUrl url = FileUrl::fromPath(mount.mountPoint, true);
        const std::optional<VolumeSpace::Values> space = VolumeSpace::read(url);
        // A volume without a readable capacity is left out here, which keeps `Disk::total` at 1 or
        // more.
        if (!space || !space->capacity || *space->capacity < 1) continue;
        SidebarSections::Volume volume;
        volume.mountPoint = mount.mountPoint;
        volume.capacity = space->capacity;
        // Name and hints have to be filled in before `isUserDisk` and `volumeTitle` look at the
        // volume. When UDisks gives no answer or no matching device, both judge it by mount point
        // and capacity alone.
        if (objects)
            if (const auto device = DriveInfo::select(*objects, mount)) {
                volume.name = device->block.value(QStringLiteral("IdLabel")).toString();
                volume.hintIgnore = device->block.value(QStringLiteral("HintIgnore")).toBool();
                volume.hintSystem = device->block.value(QStringLiteral("HintSystem")).toBool();
            }
        if (!SidebarSections::isUserDisk(volume)) continue;
        StartModel::Disk disk;
        disk.id = FileName::decode(mount.mountPoint);
        disk.url = url;
        disk.name = SidebarSections::volumeTitle(volume);
        disk.total = *space->capacity;
        disk.free = VolumeSpace::free(*space).value_or(0);
        disks.append(disk);
    }
    return disks;
}

} // namespace

StartModel::Sources StartModel::systemSources() {
    Sources sources;
    sources.workspaces = savedWorkspaces;
    sources.recentFolders = [] { return RecentFolders::shared().urls; };
    sources.roots = standardRoots;
    sources.demoDisks = [] { return ScriptedRun::demoDisks(); };
    sources.lastFree = [](const QUrl& url) { return DiskSpace::shared().last(url); };
    sources.disks = mountedDisks;
    sources.exists = [](const QUrl& url) { return FileStatus::read(FileUrl::path(url), true).has_value(); };
    sources.list = [](const QUrl& folder) { return DirectoryLister::list(folder); };
    sources.opened = recentlyOpened;
    // An item that wants no preview returns without calling `done`, so nothing is stored for it.
    sources.thumbnail = [](const FileItem& item, QObject* context, std::function<void(const QImage&)> done) {
        if (!IconItem::wantsPreview(item)) return;
        Thumbnails::shared().request(item, thumbnailSize, false, context, std::move(done));
    };
    return sources;
}

StartModel::StartModel(QObject* parent) : StartModel(systemSources(), parent) {}

StartModel::StartModel(Sources sources, QObject* parent) : QObject(parent), m_sources(std::move(sources)) {}

bool StartModel::isLoose(const FileItem& item) {
    return item.kind == FileItem::Kind::file && !item.isHidden();
}

// Works on its arguments alone and touches no model state, which is what allows the worker to call
// it. Listed files are added before opened ones, so a path found in both keeps the listed item.
StartModel::Gathered StartModel::gather(const QList<QUrl>& roots,
                                        const std::function<QList<FileItem>(const QUrl&)>& list,
                                        const QList<Opened>& opened) {
    Gathered result;
    QList<FileItem> kept;
    for (qsizetype i = 0; i < roots.size(); ++i) {
        QList<FileItem> listed;
        try {
            listed = list(roots.at(i));
        } catch (...) {
            listed.clear(); // a folder that cannot be listed counts as empty
        }
        int loose = 0;
        for (FileItem& item : listed)
            if (isLoose(item)) {
                kept.append(std::move(item));
                ++loose;
            }
        if (i == 0) result.looseDownloads = loose;
    }
    // Each file once, at the latest of its dates.
    QHash<QByteArray, Date> used;
    // A path may occur more than once; comparing with the distant past lets the first date in, and
    // after that only a later one replaces it.
    for (const Opened& file : opened)
        if (file.used > used.value(file.item.path(), Date::distantPast()))
            used.insert(file.item.path(), file.used);
    QList<std::pair<Date, FileItem>> dated;
    QSet<QByteArray> seen;
    // Path and date are read before the item is moved into the list. A file modified on Monday and
    // opened on Wednesday is dated Wednesday; one opened before its last change keeps the
    // modification date.
    const auto add = [&](FileItem item) {
        const QByteArray path = item.path();
        if (seen.contains(path)) return;
        seen.insert(path);
        const Date when = std::max(item.modified, used.value(path, Date::distantPast()));
        dated.append({when, std::move(item)});
    };
    for (FileItem& item : kept)
        add(std::move(item));
    for (const Opened& file : opened)
        add(file.item);
    // The sort has to be stable for files of equal date to stay in the order they were added.
    std::stable_sort(dated.begin(), dated.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (dated.size() > fileLimit) dated.resize(fileLimit);
    for (auto& [when, item] : dated)
        result.files.append(std::move(item));
    return result;
}

QList<StartModel::Opened> StartModel::recentlyOpened() {
    const AtomicFile::ReadResult read = AtomicFile::readRegular(RecentlyUsed::filePath());
    if (!read.ok()) return {};
    const QHash<QByteArray, Date> visits = RecentlyUsed::visits(read.data);
    QList<std::pair<QByteArray, Date>> newest(visits.keyValueBegin(), visits.keyValueEnd());
    // The visits come out of a hash in no fixed order, so equal times are ordered by path to give
    // the same list on each run.
    std::sort(newest.begin(), newest.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    constexpr qsizetype looked = 48;
    QList<Opened> files;
    // Both limits bound the work: the loop ends at 12 usable files or after 48 entries. If the
    // first 40 entries are gone from the disk, 8 more are tried and the list stays short.
    for (qsizetype i = 0; i < newest.size() && i < looked && files.size() < fileLimit; ++i) {
        std::optional<FileItem> item = FileItem::make(FileUrl::fromPath(newest.at(i).first));
        if (item && isLoose(*item)) files.append({std::move(*item), newest.at(i).second});
    }
    return files;
}

// A disk without a stored reading keeps the free space it came with, and so do all disks when
// `lastFree` is empty.
QList<StartModel::Disk>
StartModel::withFreshSpace(QList<Disk> disks,
                           const std::function<std::optional<int64_t>(const QUrl&)>& lastFree) {
    for (Disk& disk : disks)
        if (const std::optional<int64_t> free = lastFree ? lastFree(disk.url) : std::nullopt)
            disk.free = *free;
    return disks;
}

// The ids differ but all three URLs are the root folder. Archive has 310 of 4000 GB free, a used
// share of 0.9225, so it appears as nearly full; the other two, at about 0.59 and 0.35, do not.
QList<StartModel::Disk> StartModel::fixtureDisks() {
    const QUrl root = FileUrl::fromPath("/", true);
    return {
        {QStringLiteral("/"), root, QStringLiteral("Computer"), 994'660'000'000, 412'600'000'000},
        {QStringLiteral("/media/Studio SSD"), root, QStringLiteral("Studio SSD"), 2'000'000'000'000,
         1'310'000'000'000},
        {QStringLiteral("/media/Archive"), root, QStringLiteral("Archive"), 4'000'000'000'000,
         310'000'000'000},
    };
}

// Called on each load; the flag keeps a second load from registering the observers again.
void StartModel::observe() {
    if (m_observing) return;
    m_observing = true;
    QPointer<StartModel> weak(this);
    NotificationCenter& center = NotificationCenter::shared();
    center.addObserver(
        workspacesChanged,
        [weak](const Notification&) {
            if (!weak || !weak->m_sources.workspaces) return;
            weak->m_workspaces = weak->m_sources.workspaces();
            Q_EMIT weak->changed();
        },
        this);
    connect(&DiskSpace::shared(), &DiskSpace::changed, this, [this] {
        // The demo disks share the root's URL, so a real reading would give all three the same
        // free space.
        if (m_sources.demoDisks && m_sources.demoDisks()) return;
        m_disks = withFreshSpace(m_disks, m_sources.lastFree);
        Q_EMIT changed();
    });
}

void StartModel::load() {
    if (m_sources.workspaces) m_workspaces = m_sources.workspaces();
    observe();
    const bool demo = m_sources.demoDisks && m_sources.demoDisks();
    if (demo) m_disks = fixtureDisks();
    // Shows the workspaces, and the demo disks if any, without waiting for the worker. On a
    // repeated load the earlier folders and files stay until `apply` replaces them.
    Q_EMIT changed();

    const quint64 generation = ++m_generation;
    const QList<QUrl> recent = m_sources.recentFolders ? m_sources.recentFolders() : QList<QUrl>();
    const QList<QUrl> roots = m_sources.roots ? m_sources.roots() : QList<QUrl>();
    const auto disks = demo ? std::function<QList<Disk>()>() : m_sources.disks;
    const auto exists = m_sources.exists;
    const auto list = m_sources.list;
    const auto opened = m_sources.opened;
    QPointer<StartModel> weak(this);
    // The job works on copies of the sources and lists. It must not use a member, since that would
    // capture `this`, and the model may be destroyed while the job runs.
    WorkPools::forUrls(roots)->start([=] {
        QList<Disk> readDisks = disks ? disks() : QList<Disk>();
        QList<QUrl> folders;
        for (const QUrl& url : recent) {
            // Folders that no longer exist take up no place: of ten recent folders with three
            // missing, seven are shown.
            if (folders.size() == folderLimit) break;
            if (!exists || exists(url)) folders.append(url);
        }
        Gathered gathered = list ? gather(roots, list, opened ? opened() : QList<Opened>()) : Gathered{};
        // Posted to the application object rather than to the model, which may already be gone;
        // `weak` is then checked on the main thread, where the model lives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, generation, demo, readDisks = std::move(readDisks), folders = std::move(folders),
             gathered = std::move(gathered)]() mutable {
                if (!weak) return;
                weak->apply(generation, demo ? weak->m_disks : std::move(readDisks), std::move(folders),
                            std::move(gathered));
            },
            Qt::QueuedConnection);
    });
}

void StartModel::apply(quint64 generation, QList<Disk> disks, QList<QUrl> folders, Gathered gathered) {
    if (generation != m_generation) return; // a later load is under way
    m_disks = std::move(disks);
    m_folders = std::move(folders);
    m_looseDownloads = gathered.looseDownloads;
    // `m_thumbnails` is not cleared with the files, so a file that is still listed has its picture
    // at once.
    m_files.clear();
    for (FileItem& item : gathered.files) {
        // The id is taken first because the next line moves the item away.
        const QString id = FileName::decode(item.path());
        m_files.append({id, std::move(item)});
    }
    // The page makes its file cards on this signal, before their thumbnails are asked for.
    Q_EMIT changed();
    requestThumbnails();
    Q_EMIT loaded();
}

void StartModel::requestThumbnails() {
    if (!m_sources.thumbnail) return;
    QPointer<StartModel> weak(this);
    for (const Recent& recent : m_files) {
        // The id is captured by value, since `m_files` may have been replaced by the time the
        // picture arrives. A null image is dropped and leaves any earlier picture in place.
        m_sources.thumbnail(recent.item, this, [weak, id = recent.id](const QImage& image) {
            if (!weak || image.isNull()) return;
            weak->m_thumbnails.insert(id, image);
            Q_EMIT weak->changed();
        });
    }
}

} // namespace kestrove
