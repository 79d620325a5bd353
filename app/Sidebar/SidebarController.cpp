/*
 * Builds the sidebar, keeps its rows up to date and carries out clicks and drops. Changes from the
 * system or the app end in reload, which checks the favourites on workers; apply then gathers a
 * World, has SidebarSections build m_sections from it and gives that to the outline. Volume facts
 * arrive separately through probeVolumes. Answers come back to the controller's thread, where
 * counters drop those of an older round. attach must connect a window before clicks that show
 * something in it have an effect.
 */
#include "Sidebar/SidebarController.h"
#include "Browser/PaneMarks/TagMenu.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneFileCommands/PaneFiles.h"
#include "Browser/ViewSupport/DragRules.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/HeaderSearch.h"
#include "Design/HeaderView.h"
#include "Design/PagePresenter.h"
#include "Design/Theme.h"
#include "FileCore/DriveInfo.h"
#include "FileCore/FolderWatcher.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/TagLibrary.h"
#include "FileCore/VolumeSpace.h"
#include "Operations/OperationCenter.h"
#include "Sidebar/LiveSidebar.h"
#include "Sidebar/SidebarFavourites.h"
#include "Sidebar/SidebarOutline.h"
#include "Sidebar/StorageCard.h"
#include "Support/DiskSpace.h"
#include "Support/FolderStyles.h"
#include "Support/Preferences.h"
#include "Support/ScriptedRun.h"
#include "Support/Sounds.h"
#include "Support/TrashPlace.h"
#include "platform/DiskImageMount.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/MountObserver.h"
#include "platform/NetworkServices.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialQueue.h"
#include "platform/SupportPaths.h"
#include "platform/UDisks.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeFacts.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QRadialGradient>
#include <QSignalBlocker>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

namespace {

// How long the rows wait for favourites on a slow volume (ms).
constexpr int favouritesWait = 250;

const QStringList& rebuildNotices() {
    static const QStringList names = {
        QStringLiteral("KestroveSmartFoldersChanged"),
        QStringLiteral("KestroveWorkspacesChanged"),
        QStringLiteral("KestroveVolumesChanged"),
    };
    return names;
}

// Facts of one volume, read off the main thread on the volume's own pool.
SidebarSections::Volume probe(const MountEntry& mount, const std::optional<UDisks::Objects>& objects) {
    // Starts from defaults and fills in what each source can tell. A volume that can't be read, or
    // one the disk service doesn't know, still gives a usable entry with its mount point.
    SidebarSections::Volume volume;
    volume.mountPoint = mount.mountPoint;
    if (const std::optional<VolumeFacts> read = VolumeFacts::read(mount.mountPoint)) {
        volume.removable = read->isRemovable;
        volume.internal = read->isInternal;
    }
    if (const auto space = VolumeSpace::read(FileUrl::fromPath(mount.mountPoint, true)))
        volume.capacity = space->capacity;
    // An Apple disk image's APFS volume goes as the images the disk service mounts do.
    if (DiskImageMount::isAppleVolume(mount.mountPoint)) volume.ejectable = true;
    if (objects) {
        if (const auto device = DriveInfo::select(*objects, mount)) {
            volume.name = QString::fromUtf8(device->block.value(QStringLiteral("IdLabel")).toByteArray());
            // When the label gives nothing as bytes, it is read as text.
            if (volume.name.isEmpty())
                volume.name = device->block.value(QStringLiteral("IdLabel")).toString();
            volume.uuid = device->block.value(QStringLiteral("IdUUID")).toString();
            volume.hintIgnore = device->block.value(QStringLiteral("HintIgnore")).toBool();
            volume.hintSystem = device->block.value(QStringLiteral("HintSystem")).toBool();
            // Without an entry for the drive, the earlier facts stand.
            if (!device->drive.isEmpty()) {
                volume.ejectable = device->drive.value(QStringLiteral("Ejectable")).toBool();
                // Either source can make a volume removable: the drive is asked only when the
                // first reading said no.
                if (!volume.removable)
                    volume.removable = device->drive.value(QStringLiteral("Removable")).toBool();
            }
        }
    }
    return volume;
}

} // namespace

// Widgets and layout come first, then the outline's callbacks, then the subscriptions, and last
// the first load, so an answer finds the outline and the card in place.
SidebarController::SidebarController(QWidget* parent, SidebarServices& services)
    : QWidget(parent), m_settings(UserDefaults::standard()), m_services(services) {
    setObjectName(QStringLiteral("Sidebar"));
    setAttribute(Qt::WA_StyledBackground, false);
    m_jump = new JumpButton(this);
    m_outline = new SidebarOutline(this);
    m_card = new StorageCard(this);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 6, 0, 12);
    box->setSpacing(0);
    auto* jumpRow = new QHBoxLayout;
    jumpRow->setContentsMargins(12, 0, 12, 0);
    jumpRow->addWidget(m_jump);
    box->addLayout(jumpRow);
    box->addSpacing(8);
    // The stretch of 1 gives the outline the spare height; the jump button and the storage card
    // keep theirs.
    box->addWidget(m_outline, 1);
    box->addSpacing(6);
    auto* cardRow = new QHBoxLayout;
    cardRow->setContentsMargins(12, 0, 12, 0);
    cardRow->addWidget(m_card);
    box->addLayout(cardRow);

    // The callbacks live in other objects and could be called when the sidebar is gone, so they
    // hold a QPointer and test it.
    QPointer<SidebarController> self(this);
    m_outline->onClick = [self](const SidebarPlace& place) {
        if (self) self->click(place);
    };
    m_outline->onEject = [self](const SidebarPlace& place) {
        if (self) self->perform(SidebarActions::Command::eject, &place);
    };
    m_outline->onContextMenu = [self](const SidebarPlace* place, const QPoint& global) {
        if (!self) return;
        // The row may go in a rebuild while the menu is open: keep a copy.
        std::optional<SidebarPlace> row = place ? std::optional<SidebarPlace>(*place) : std::nullopt;
        QMenu* menu = self->menuFor(row ? &*row : nullptr, self);
        // A server row without its service has an empty menu, and no empty popup is opened for it.
        if (!menu->isEmpty()) menu->exec(global);
        delete menu;
    };
    m_outline->onValidate = [self](const QMimeData* data, Qt::DropActions allowed, Qt::KeyboardModifiers keys,
                                   const SidebarActions::Proposal& p) {
        return self ? self->validateDrop(data, allowed, keys, p) : SidebarActions::Decision{};
    };
    m_outline->onAccept = [self](const QMimeData* data, const SidebarActions::Decision& d,
                                 const SidebarActions::Proposal& p) {
        return self && self->acceptDrop(data, d, p);
    };
    // Only a local row held by Places can be dragged out, and the Trash row stays put. The data
    // carries the row's path under placeType alone: validateDrop knows a favourite by that format,
    // and acceptDrop reads the path back to move it.
    m_outline->onDragOut = [self](const SidebarPlace& place) -> QMimeData* {
        if (!self || place.isTag() || !place.url.isLocalFile()) return nullptr;
        const SidebarSection* places = self->placesSection();
        if (!places || !places->items.contains(place) || place.symbol == u"trash") return nullptr;
        auto* data = new QMimeData;
        data->setData(placeType, FileUrl::path(place.url));
        return data;
    };

    for (const QString& name : rebuildNotices())
        m_observers.append(NotificationCenter::shared().addObserver(
            name,
            [self](const Notification&) {
                if (self) self->reload();
            },
            this));
    connect(&DiskSpace::shared(), &DiskSpace::changed, this, [this] { m_card->refresh(false); });
    m_observers.append(NotificationCenter::shared().addObserver(
        FolderViewController::paneDidNavigate,
        [self](const Notification& note) {
            // Panes of every window send this notice. The highlight follows only the active pane
            // of this sidebar's own window, and there is none before attach.
            if (!self || !self->m_window) return;
            FolderViewController* active = self->m_window->folder();
            if (active && note.object == active) self->highlightPane(active);
        },
        this));
    connect(&LiveSearches::shared(), &LiveSearches::listChanged, this, &SidebarController::reload);
    if (m_services.phones) m_services.phones->watch(this, [this] { reload(); });
    connect(&RemoteServerStore::shared(), &RemoteServerStore::changed, this, &SidebarController::reload);
    connect(&NetworkServices::shared(), &NetworkServices::changed, this, &SidebarController::reload);
    connect(&FolderStyles::notifier(), &FolderStyles::Notifier::changed, this, &SidebarController::reload);
    // A new count leaves the set of rows as it is, so the rows of that search are repainted
    // without a rebuild.
    connect(&LiveSearches::shared(), &LiveSearches::countChanged, this,
            [this](const QString& id) { redrawRows(LiveSidebar::url(id)); });
    MountObserver& mounts = MountObserver::shared();
    // The rows are rebuilt at once with the facts already known. The probe then asks for another
    // rebuild if it learns something new about a volume.
    connect(&mounts, &MountObserver::tableChanged, this, [this] {
        reload();
        probeVolumes();
    });
    watchSharedPlaces();
    // The rows don't wait for the probe: a volume without facts yet shows with the defaults and is
    // filled in later.
    reload();
    probeVolumes();
}

SidebarController::~SidebarController() {
    // Gives back the tokens gathered in the constructor: those of the rebuild notices and the one
    // for pane navigation.
    for (quint64 token : std::as_const(m_observers))
        NotificationCenter::shared().removeObserver(token);
}

// Connects the sidebar to its window, which must not be null. The callbacks keep a weak pointer
// and do nothing once the window is gone.
void SidebarController::attach(BrowserWindowController* window) {
    m_window = window;
    QPointer<BrowserWindowController> weak(window);
    onSelect = [weak](const QUrl& url) {
        if (!weak || !weak->folder()) return;
        // The overlay is put away first, so it doesn't stay in front of the location about to be
        // shown.
        weak->folder()->hideOverlay();
        weak->folder()->goTo(url);
    };
    onStart = [weak] {
        if (weak) weak->showStart();
    };
    onLibrary = [weak] {
        if (weak) weak->showLibrary();
    };
    onSearchTag = [weak](const FileTag& tag) {
        if (!weak) return;
        if (FolderViewController* pane = weak->folder(); pane && pane->header()) {
            // A plain set of the field's text: the search that follows replaces the filter.
            const QSignalBlocker quiet(pane->header()->filter());
            pane->header()->filter()->setText(QString());
        }
        // A tag without a colour passes an invalid QColor, Qt's way of saying none.
        weak->searchTag(tag.name, tag.color == FileTag::Color::none ? QColor() : TagMenu::color(tag.color));
    };
    onSmartFolder = [weak](const QUrl& file) {
        if (!weak || !weak->folder()) return;
        if (SavedSearchOpener* const opener = weak->folder()->services().savedSearches)
            opener->openSavedSearch(weak->folder(), file);
    };
    // The catalogue is read from the services at the moment of the click, so one that is set after
    // attach still counts.
    onCatalog = [weak, &services = m_services](const SidebarSections::Drive& drive) {
        DriveCatalogueRows* const catalogue = services.catalogue;
        if (weak && weak->folder() && catalogue) catalogue->show(weak->folder(), drive.id);
    };
    onDrop = [](const QList<QUrl>& urls, const QUrl& target, Qt::DropAction action) {
        return SidebarActions::transfer(OperationCenter::shared(), urls, target, action);
    };
    onOpenInNewTab = [weak](const QUrl& url) {
        if (weak) BrowserWindowController::open(url, weak, false);
    };
    QPointer<SidebarController> self(this);
    // Both this signal and the title change below read the pane afresh in highlightPane, so it
    // doesn't matter which comes first.
    connect(window, &BrowserWindowController::activePaneChanged, this, [self](FolderViewController* pane) {
        if (self && pane) self->highlightPane(pane);
    });
    connect(window, &BrowserWindowController::activePaneTitleChanged, this,
            [self](FolderViewController* pane) {
                if (self && pane) self->highlightPane(pane);
            });
    // No signal comes for the pane that is already active, so its row is highlighted here.
    if (window->folder()) highlightPane(window->folder());
}

// --- Rebuilding ---

void SidebarController::findCloudFolders() {
    // The paths and the mount table are read here and copied into the worker, which then doesn't
    // touch the controller's state.
    const QByteArray home = FileUrl::path(ScriptedRun::home());
    const QByteArray config = SupportPaths::configHome();
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QList<MountEntry> mounts = MountObserver::shared().table();
    // The desktop's cloud mounts may hang: the look runs on their volume's pool.
    WorkPools::run(
        WorkPools::forPath(runtime.isEmpty() ? home : runtime + "/gvfs"), this,
        [home, config, runtime, mounts] { return CloudFolders::find(home, config, runtime, mounts); },
        [this](const QList<CloudFolders::Folder>& found) {
            // This test ends a circle: reload starts this look, and a changed result calls reload.
            // The second round finds the same list and stops here.
            if (found == m_cloud) return;
            m_cloud = found;
            reload();
        });
}

void SidebarController::findSharedPlaces() {
    WorkPools::run(
        WorkPools::forPath(SupportPaths::configHome()), this, [] { return SharedPlaces::read(); },
        [this](const QList<SharedPlaces::Place>& found) {
            // reload starts this look as well, so an unchanged list must end here or the two would
            // call each other without end.
            if (found == m_shared) return;
            m_shared = found;
            reload();
        });
}

// Watches the two places files that other programs write, and reads them again when one changes.
void SidebarController::watchSharedPlaces() {
    const QByteArray gtk = SharedPlaces::gtkBookmarksPath();
    const QByteArray kde = SharedPlaces::kdePlacesPath();
    QPointer<SidebarController> self(this);
    m_sharedWatch =
        std::make_shared<FolderWatcher>(0.3, [self, gtk, kde](const FolderWatcher::Changes& changes) {
            // On the watcher's thread: only a change of one of the two files counts.
            bool touched = false;
            // A rescan counts as a touch whatever names it carries, since either file may have
            // changed unseen.
            for (const FolderWatcher::Change& change : changes)
                touched = touched || change.rescan ||
                          change.names.contains(FileUrl::lastPathComponent(gtk)) ||
                          change.names.contains(FileUrl::lastPathComponent(kde));
            if (!touched) return;
            // The rows belong to the main thread, so the look is queued there. The QPointer is
            // tested when it runs, in case the sidebar has gone in between.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self] {
                    if (self) self->findSharedPlaces();
                },
                Qt::QueuedConnection);
        });
    // The folders are watched, not the files, so a file that is replaced by a new one or doesn't
    // exist yet is noticed too. The worker holds its own share of the watcher, which keeps it
    // alive until the watches are open.
    const QList<QUrl> folders = {FileUrl::fromPath(FileUrl::parentPath(gtk), true),
                                 FileUrl::fromPath(FileUrl::parentPath(kde), true)};
    // Opening the watches may wait on the disk: on a worker.
    WorkPools::run(WorkPools::forPath(SupportPaths::configHome()),
                   [watch = m_sharedWatch, folders] { watch->watch(folders); });
}

void SidebarController::reload() {
    // Each reload makes the ones before it stale. Their late answers and timers compare this
    // number and do nothing, so older favourites can't overwrite newer rows.
    const quint64 generation = ++m_generation;
    findCloudFolders();
    findSharedPlaces();
    // Each favourite is looked at on its own volume's pool. The rows show
    // once every answer is in, or after a moment with the favourites still
    // unanswered taken as present (a hung mount never answers); a late
    // answer that one is missing shows them again.
    struct Check {
        QList<QUrl> favourites;
        QSet<QByteArray> existing;
        qsizetype unanswered = 0;
        bool shown = false;
    };
    // Shared by the answers and the timer, which run after reload has returned.
    auto check = std::make_shared<Check>();
    check->favourites = favourites();
    QList<QByteArray> paths;
    for (const QUrl& url : std::as_const(check->favourites))
        paths.append(SidebarFavourites::identity(url));
    // Starts with every favourite present and takes out those found missing. With three favourites
    // and one on a hung mount, two answers leave unanswered at 1, and the timer shows all three
    // after 250 ms. If the third then turns out missing, it is taken out and the rows are shown
    // again.
    check->existing = QSet<QByteArray>(paths.begin(), paths.end());
    check->unanswered = paths.size();
    const auto show = [this, generation, check] {
        if (generation != m_generation) return;
        check->shown = true;
        apply(check->favourites, check->existing);
    };
    // With no favourites no answer would come to trigger the rows, so they are shown at once.
    if (paths.isEmpty()) return show();
    WorkPools::statusOfEach(
        this, paths,
        [this, generation, check, show](const QByteArray& path, const std::optional<FileStatus>& status) {
            if (generation != m_generation) return;
            --check->unanswered;
            if (!status) check->existing.remove(path);
            // Before the first showing, the last answer triggers it. Afterwards only a missing
            // favourite does, because a present one was already assumed.
            if (check->shown ? !status : check->unanswered == 0) show();
        });
    // When the answers came in time, shown is set and the timer does nothing. For an older reload,
    // show itself returns early.
    QTimer::singleShot(favouritesWait, this, [check, show] {
        if (!check->shown) show();
    });
}

// Gathers what the rows are made from and replaces them all. A service that isn't there leaves its
// part of the World empty. The favourites and what exists are passed in, so no favourite is looked
// up on disk at this point.
void SidebarController::apply(const QList<QUrl>& favourites, const QSet<QByteArray>& existing) {
    SidebarSections::World world;
    world.favourites = favourites;
    world.existing = existing;
    world.labels = SidebarFavourites::labels(m_shared);
    world.home = FileUrl::standardizedPath(FileUrl::path(ScriptedRun::home()));
    world.trash = TrashPlace::url();
    world.cloud = m_cloud;
    if (m_services.workspaces) world.workspaces = m_services.workspaces->names();
    for (const MountEntry& mount : SidebarSections::volumeMounts(MountObserver::shared().table())) {
        // A volume not yet probed gives a default entry, which is why the mount point is set again
        // below.
        SidebarSections::Volume volume = m_volumeFacts.value(mount.mountPoint);
        volume.mountPoint = mount.mountPoint;
        world.volumes.append(volume);
    }
    world.demoDisks = ScriptedRun::demoDisks();
    if (m_services.phones) world.phones = m_services.phones->places();
    if (m_services.network) world.networkHosts = m_services.network->hosts();
    world.servers = SidebarSections::serverPlaces(RemoteServerStore::shared().servers());
    if (m_services.catalogue) world.drives = m_services.catalogue->drives();
    if (m_services.smartFolders) world.smartFolders = m_services.smartFolders->smartFolders();
    world.liveSearches = LiveSidebar::section().items;
    world.tags = TagLibrary::all();
    // The old rows are destroyed here. A pointer from placesSection, or to one of its rows, must
    // not be kept past this line.
    m_sections = SidebarSections::build(world);
    m_outline->setSections(m_sections, m_services.eject != nullptr);
    // The row may have moved to another index or only now appeared, so the remembered URL is
    // looked up again.
    if (!m_highlight.isEmpty()) highlight(m_highlight);
    // The card's name stays empty until the root volume has been probed.
    const SidebarSections::Volume root = m_volumeFacts.value("/");
    m_card->setVolumeName(root.name);
    m_card->refresh(true);
    Q_EMIT reloaded();
}

// Repaints the rows with this URL where they are. One URL can have rows in several sections, so
// the search doesn't stop at the first.
void SidebarController::redrawRows(const QUrl& url) {
    for (qsizetype s = 0; s < m_sections.size(); ++s) {
        const QList<SidebarPlace>& items = m_sections.at(s).items;
        for (qsizetype r = 0; r < items.size(); ++r)
            if (items.at(r).url == url)
                m_outline->viewport()->update(m_outline->visualRect(m_outline->indexOf(int(s), int(r))));
    }
}

// Reads the facts of the mounted volumes. The mount list is taken once and used for the whole
// round, and a newer call makes this round stale.
void SidebarController::probeVolumes() {
    const quint64 generation = ++m_probeGeneration;
    const QList<MountEntry> mounts = SidebarSections::volumeMounts(MountObserver::shared().table());
    // The disk service is asked once; then each volume is probed on its own
    // pool, so a hung mount leaves only its own row without facts.
    WorkPools::run(
        WorkPools::system(), this, [] { return UDisks::managedObjects(); },
        [this, generation, mounts](const std::optional<UDisks::Objects>& objects) {
            if (generation != m_probeGeneration) return;
            QSet<QByteArray> mounted;
            for (const MountEntry& mount : mounts)
                mounted.insert(mount.mountPoint);
            // Facts of unmounted volumes are dropped, so another disk mounted later at the same
            // point doesn't start with the old one's name.
            if (m_volumeFacts.removeIf([&](auto it) { return !mounted.contains(it.key()); }) > 0)
                reloadSoon();
            for (const MountEntry& mount : mounts)
                WorkPools::run(
                    WorkPools::forPath(mount.mountPoint), this,
                    [mount, objects] { return probe(mount, objects); },
                    [this, generation](const SidebarSections::Volume& volume) {
                        if (generation != m_probeGeneration) return;
                        const auto known = m_volumeFacts.constFind(volume.mountPoint);
                        // The same facts as before change nothing in the rows, so no rebuild is
                        // asked for.
                        if (known != m_volumeFacts.constEnd() && *known == volume) return;
                        m_volumeFacts.insert(volume.mountPoint, volume);
                        reloadSoon();
                    });
        });
}

void SidebarController::reloadSoon() {
    // Joins requests made close together: if four volumes answer before the timer fires, the rows
    // are rebuilt once.
    if (m_reloadQueued) return;
    m_reloadQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the reload, so a request made during it queues another one and isn't
        // lost.
        m_reloadQueued = false;
        reload();
    });
}

void SidebarController::highlightPane(FolderViewController* pane) {
    // The start page and the Library have rows of their own.
    if (PagePresenter* pages = pane->pages(); pages && pages->isShowingStart())
        highlight(SidebarSections::startURL());
    else if (pages && pages->isShowingLibrary())
        highlight(SidebarSections::libraryURL());
    else
        highlight(pane->folder());
}

void SidebarController::highlight(const QUrl& url) {
    // Kept even when no row matches, so that apply can try again after the next rebuild.
    m_highlight = url;
    const bool local = url.isLocalFile();
    // Local URLs are compared by standardized path and the others by their standardized remote
    // form, so two spellings of one place match. A local URL doesn't match a remote row.
    const QByteArray path = local ? FileUrl::standardizedPath(FileUrl::path(url)) : QByteArray();
    const QUrl other = local ? QUrl() : RemoteLocation::standardize(url);
    for (qsizetype s = 0; s < m_sections.size(); ++s) {
        const QList<SidebarPlace>& items = m_sections.at(s).items;
        for (qsizetype r = 0; r < items.size(); ++r) {
            const SidebarPlace& place = items.at(r);
            if (place.isTag()) continue;
            const bool same =
                local ? place.url.isLocalFile() && FileUrl::standardizedPath(FileUrl::path(place.url)) == path
                      : RemoteLocation::standardize(place.url) == other;
            if (!same) continue;
            // The first match in section order wins, so a folder that is both a favourite and a
            // device is marked in whichever section comes first.
            m_outline->setCurrentIndex(m_outline->indexOf(int(s), int(r)));
            return;
        }
    }
    // A location without a row leaves nothing marked; the mark of the previous one would be
    // misleading.
    m_outline->clearSelection();
    m_outline->setCurrentIndex(QModelIndex());
}

const SidebarSection* SidebarController::placesSection() const {
    // Gives null until the first rows are built. The pointer leads into m_sections and holds only
    // until the next apply.
    for (const SidebarSection& section : m_sections)
        if (section.title == u"Places") return &section;
    return nullptr;
}

bool SidebarController::isVolume(const SidebarPlace& place) const {
    if (!place.url.isLocalFile()) return false;
    for (const SidebarSection& section : m_sections)
        if (section.title == u"Devices" && section.items.contains(place)) return true;
    // The root counts as a volume even when Devices has no row for it.
    return FileUrl::path(place.url) == "/";
}

// --- Favourites ---

QList<QUrl> SidebarController::favourites() const {
    // The stored list isn't the whole story: places shared by other programs are merged in and the
    // dismissed ones are taken into account. Edits start from this merged list, not from the
    // settings.
    return SidebarFavourites::merged(SidebarFavourites::read(m_settings), m_shared,
                                     SidebarFavourites::dismissed(m_settings));
}

// Takes the complete list wanted and works out the difference. From A, B to A, C it finds C added
// and B removed. It stores the result and updates the list shared with other programs, but doesn't
// rebuild the rows; its callers do that.
void SidebarController::setFavourites(const QList<QUrl>& favourites) {
    QSet<QByteArray> before, after;
    // The parameter hides the method of the same name, hence this->.
    for (const QUrl& url : this->favourites())
        before.insert(SidebarFavourites::identity(url));
    QList<QByteArray> added;
    for (const QUrl& url : favourites) {
        const QByteArray path = SidebarFavourites::identity(url);
        after.insert(path);
        if (!before.contains(path)) added.append(path);
    }
    QList<QByteArray> removed;
    for (const QByteArray& path : std::as_const(before))
        if (!after.contains(path)) removed.append(path);
    // A shared place removed here stays out while another program keeps it;
    // one added again comes back.
    QSet<QByteArray> shared;
    for (const SharedPlaces::Place& place : std::as_const(m_shared))
        shared.insert(FileUrl::standardizedPath(place.path));
    QSet<QByteArray> dismissed = SidebarFavourites::dismissed(m_settings);
    const QSet<QByteArray> wasDismissed = dismissed;
    // Adding a place lifts its dismissal. Only shared places are dismissed on removal, since one
    // of the user's own goes simply by being left out of the list.
    for (const QByteArray& path : std::as_const(added))
        dismissed.remove(path);
    for (const QByteArray& path : std::as_const(removed))
        if (shared.contains(path)) dismissed.insert(path);
    if (dismissed != wasDismissed) SidebarFavourites::setDismissed(m_settings, dismissed);

    // The shared places stay the other programs', so one another program
    // drops leaves the sidebar too; only the order the user gave by moving
    // a row is kept whole, shared places included.
    QList<QUrl> own;
    for (const QUrl& url : favourites)
        if (!shared.contains(SidebarFavourites::identity(url))) own.append(url);
    // Say A is the user's own and B is shared. Swapping them stores B, A, since the order can't be
    // kept otherwise. Adding C stores only A, C, and B still comes from the shared list.
    const bool moved = added.isEmpty() && removed.isEmpty();
    SidebarFavourites::write(m_settings, moved ? favourites : own);

    // A new order alone isn't passed on to other programs.
    if (added.isEmpty() && removed.isEmpty()) return;
    // One writer at a time, in the order of the changes, on the pool of the
    // home folder's volume where the shared list is.
    static SerialQueue* const writer = new SerialQueue;
    const ContextPost post(this);
    // The queue is static, so the sidebars of all windows write through it in turn. The lists are
    // copied in, and `this` is used only inside the posted step, back on the controller's side.
    writer->start(WorkPools::forPath(SupportPaths::home()), [added, removed, post, this] {
        if (!added.isEmpty()) SharedPlaces::addToGtk(added);
        for (const QByteArray& path : removed)
            SharedPlaces::removeFromGtk(path);
        // Reads the list back after the write, so m_shared follows it. The rows are rebuilt only
        // if it came out different.
        post([this] { findSharedPlaces(); });
    });
}

// Returns before anything is added: the URLs are checked on a worker first, and those that aren't
// plain folders are left out without a message.
void SidebarController::addToPlaces(const QList<QUrl>& urls, std::optional<int> index) {
    WorkPools::run(
        WorkPools::forUrls(urls), this,
        [urls] {
            QList<QUrl> folders;
            for (const QUrl& url : urls)
                if (SidebarFavourites::isPlainFolder(url)) folders.append(url);
            return folders;
        },
        [this, index](const QList<QUrl>& folders) {
            // favourites() is read now, not when the drop happened, so changes made during the
            // check aren't lost. The test passed in says yes to everything because the worker has
            // already sorted the folders out.
            setFavourites(
                SidebarFavourites::inserting(favourites(), folders, index, [](const QUrl&) { return true; }));
            reload();
        });
}

// --- Clicks ---

void SidebarController::click(const SidebarPlace& place) {
    using Click = SidebarActions::Click;
    // A missing workspace service counts as no workspaces, so such a row resolves to
    // saveWorkspace, which then does nothing without the service.
    SidebarWorkspaces* const workspaceRows = m_services.workspaces;
    const QStringList workspaces = workspaceRows ? workspaceRows->names() : QStringList();
    switch (SidebarActions::click(place, int(workspaces.size()))) {
    case Click::nothing:
        break;
    case Click::tag:
        // Tells both listeners, each of which may be unset.
        if (onTag) onTag(*place.tag);
        if (onSearchTag) onSearchTag(*place.tag);
        break;
    case Click::smartFolder:
        if (onSmartFolder) onSmartFolder(place.url);
        break;
    case Click::catalog: {
        const std::optional<QString> id = SidebarSections::catalogID(place.url);
        if (!id || !m_services.catalogue || !onCatalog) break;
        // The row holds just an id, so the full drive is looked up for onCatalog. A drive
        // forgotten since the rows were built isn't found and nothing happens.
        for (const SidebarSections::Drive& drive : m_services.catalogue->drives()) {
            if (drive.id != *id) continue;
            onCatalog(drive);
            break;
        }
        break;
    }
    case Click::openWorkspace:
        // The index is dereferenced without a test because this case comes only from a row whose
        // number was found and in range.
        if (workspaceRows) workspaceRows->open(*SidebarSections::workspaceIndex(place.url));
        break;
    case Click::saveWorkspace:
        if (workspaceRows) workspaceRows->saveCurrent();
        break;
    case Click::start:
        if (onStart) onStart();
        break;
    case Click::library:
        if (onLibrary) onLibrary();
        break;
    case Click::server: {
        if (m_services.servers) {
            // With the server service present, the decision is its own and the check below is
            // skipped.
            m_services.servers->open(place.url);
            break;
        }
        // Only a saved server opens; a stale row does nothing.
        const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(place.url);
        if (location && RemoteServerStore::shared().server(location->server()) && onSelect)
            onSelect(place.url);
        break;
    }
    case Click::addServer:
        if (m_services.servers) m_services.servers->addServer();
        break;
    case Click::phone:
        if (m_services.phones) m_services.phones->open(place.url);
        break;
    case Click::liveSearch:
        // The pane is null until attach has given the sidebar a window.
        LiveSidebar::open(place.url, m_window ? m_window->folder() : nullptr);
        break;
    case Click::connectHost:
        if (m_services.network) m_services.network->connect(place.url.toString());
        break;
    case Click::select:
        if (onSelect) onSelect(place.url);
        break;
    }
}

// --- Drops ---

SidebarActions::Decision SidebarController::validateDrop(const QMimeData* data, Qt::DropActions allowed,
                                                         Qt::KeyboardModifiers modifiers,
                                                         const SidebarActions::Proposal& proposal) {
    // Gathers the facts about a hovering drag for SidebarActions::decide. The folder check goes to
    // a worker, so a slow disk doesn't stall the drag.
    SidebarActions::DragFacts facts;
    const SidebarSection* places = placesSection();
    facts.hasPlaces = places != nullptr;
    facts.placesCount = places ? int(places->items.size()) : 0;
    // The sidebar's own format marks a dragged favourite, and its URLs are then not examined.
    facts.isFavourite = data && data->hasFormat(placeType);
    if (!facts.isFavourite && data) {
        const QList<QUrl> urls = DragRules::urls(data);
        facts.allPlainFolders = !urls.isEmpty() && dragCarriesFolders(data, urls);
    }
    facts.serverSaved = [this](const QUrl& url) {
        // Without the server subsystem's road there is nothing to copy with.
        if (!m_services.servers) return false;
        const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(url);
        return location && RemoteServerStore::shared().server(location->server()).has_value();
    };
    // Called by decide only for a local folder row that has passed the earlier tests. It captures
    // the drag's data by pointer, so it must not outlive this call.
    facts.operationInto = [data, allowed, modifiers](const QUrl& folder) {
        return DragRules::operation(data, allowed, modifiers, folder);
    };
    return SidebarActions::decide(proposal, facts);
}

// Answers from memory whether everything dragged is a plain folder. The first call for a drag
// starts the check and says no; a later one gives the real answer once it has come. Until then
// folders are treated like other items.
bool SidebarController::dragCarriesFolders(const QMimeData* data, const QList<QUrl>& urls) {
    // Both are compared, because a new drag could reuse the address of the old data.
    if (data != m_dragAsked || urls != m_dragURLs) {
        m_dragAsked = data;
        m_dragURLs = urls;
        m_dragFolders.reset();
        const quint64 ask = ++m_dragAsk;
        WorkPools::run(
            WorkPools::forUrls(urls), this,
            [urls] { return std::all_of(urls.begin(), urls.end(), SidebarFavourites::isPlainFolder); },
            [this, ask](bool folders) {
                // The number drops the answer of an earlier drag that arrives late.
                if (ask == m_dragAsk) m_dragFolders = folders;
            });
    }
    return m_dragFolders.value_or(false);
}

// Carries out the decision and says whether the drop was taken. The proposal must be the one the
// decision was made for: server and intoPlace use its row without a test, since decide gives them
// only for a drop onto a row.
bool SidebarController::acceptDrop(const QMimeData* data, const SidebarActions::Decision& decision,
                                   const SidebarActions::Proposal& proposal) {
    using What = SidebarActions::Decision::What;
    if (!data) return false;
    switch (decision.what) {
    case What::refuse:
        return false;
    case What::moveFavourite: {
        // The bytes are the path that onDragOut stored. Without a result from the move, the drop
        // is turned down and the settings stay as they were.
        const std::optional<QList<QUrl>> moved =
            SidebarFavourites::moving(favourites(), data->data(placeType), decision.childIndex);
        if (!moved) return false;
        setFavourites(*moved);
        reload();
        return true;
    }
    case What::addFavourites:
        // An index of -1 becomes no index, while 2 is passed on as 2. True is returned before the
        // folders have been checked.
        addToPlaces(DragRules::urls(data),
                    decision.childIndex < 0 ? std::nullopt : std::optional<int>(decision.childIndex));
        return true;
    case What::server:
        return m_services.servers && m_services.servers->drop(DragRules::urls(data), proposal.place->url);
    case What::intoPlace: {
        const QList<QUrl> urls = DragRules::urls(data);
        // Onto the Trash row: local items go to the Trash.
        if (TrashPlace::isPlace(proposal.place->url)) {
            // Remote items and those already in the Trash are left out, and the rest still go. If
            // none remain, the drop is turned down. The decision's action plays no part here.
            QList<QUrl> local;
            for (const QUrl& url : urls)
                if (url.isLocalFile() && !TrashPlace::holdsItem(FileUrl::path(url))) local.append(url);
            if (local.isEmpty()) return false;
            PaneFiles::sendToTrash(local);
            return true;
        }
        // Until attach has set onDrop, the drop is turned down.
        return onDrop && onDrop(urls, proposal.place->url, decision.action);
    }
    }
    return false;
}

// --- The wash behind the rows ---

void SidebarController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor stage = Theme::stage();
    stage.setAlphaF(0.55);
    painter.fillRect(rect(), stage);
    // The glow is centred on the top edge, 30% across, with a radius of 70% of the height. At 240
    // by 1000 that is the point (72, 0) and a radius of 700.
    QRadialGradient glow(QPointF(0.3 * width(), 0), 0.7 * height());
    QColor a = Theme::stageGlowA();
    // The fade ends in the same colour with no opacity, so only the strength changes along the
    // radius, not the hue.
    QColor clear = a;
    clear.setAlphaF(0);
    glow.setColorAt(0, a);
    glow.setColorAt(1, clear);
    painter.fillRect(rect(), glow);
}

// --- Test hooks ---

QHash<QString, QStringList> SidebarController::contentsForTesting() const {
    QHash<QString, QStringList> contents;
    for (const SidebarSection& section : m_sections) {
        QStringList titles;
        for (const SidebarPlace& place : section.items)
            titles.append(place.title);
        // Keyed by title: if two sections shared one, the later would replace the earlier.
        contents.insert(section.title, titles);
    }
    return contents;
}

QList<QUrl> SidebarController::placesForTesting() const {
    QList<QUrl> urls;
    // The Trash row sits in Places but is no favourite, so it is left out.
    if (const SidebarSection* places = placesSection())
        for (const SidebarPlace& place : places->items)
            if (place.symbol != u"trash") urls.append(place.url);
    return urls;
}

void SidebarController::removeFromPlacesForTesting(const QUrl& url) {
    // Takes the same two steps as the Remove from Sidebar command: store the shorter list, then
    // rebuild.
    setFavourites(SidebarFavourites::removing(favourites(), url));
    reload();
}

QStringList SidebarController::emptySpaceMenuForTesting() {
    m_outline->clearSelection();
    QMenu* menu = menuFor(nullptr);
    QStringList titles;
    // Separators become empty strings so their positions can be seen. The texts are those of the
    // menu, with a literal "&" doubled.
    for (QAction* action : menu->actions())
        titles.append(action->isSeparator() ? QString() : action->text());
    delete menu;
    return titles;
}

} // namespace kestrove
