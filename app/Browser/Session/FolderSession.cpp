#include "Browser/Session/FolderSessionWork.h"

#include "Design/Theme.h"
#include "FileCore/DirectoryLister.h"
#include "FileCore/FolderPins.h"
#include "FileCore/FolderWatcher.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileOps/Finders/PictureIndex.h"
#include "FileOps/Trash/FreedesktopTrash.h"
#include "Support/FolderSizes.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/TrashPlace.h"
#include "Support/ViewSettings.h"
#include "platform/Accounts.h"
#include "platform/CustomIcon.h"
#include "platform/FileCalls.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/MountTable.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QHash>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace kestrove {

using FolderSessionWork::ContentsSettings;
using FolderSessionWork::onMain;
using FolderSessionWork::readyMainHeap;

namespace {

// The device and inode of a folder (links followed), or none.
std::optional<std::pair<uint64_t, uint64_t>> folderIdentity(int fd) {
    const std::optional<FileStatus> st = FileStatus::read(fd, ".", true);
    if (!st || !st->isDirectory()) return std::nullopt;
    return std::make_pair(st->device, st->inode);
}


// The names of a folder's items that can make it a project.
QList<QByteArray> projectNames(const QList<FileItem>& items) {
    QList<QByteArray> names;
    for (const FileItem& item : items) {
        // Only short names and bundles can concern a project: spare encoding the rest.
        const qsizetype length = item.name.size();
        if (length > 16 && !item.name.endsWith(QLatin1String(".xcodeproj")) &&
            !item.name.endsWith(QLatin1String(".xcworkspace")))
            continue;
        // A short name of plain text is its own bytes: read in place.
        if (length <= 16) {
            char bytes[16];
            const QChar* text = item.name.constData();
            qsizetype at = 0;
            for (; at < length && text[at].unicode() < 0x80; ++at)
                bytes[at] = char(text[at].unicode());
            if (at == length) {
                const QByteArrayView name(bytes, length);
                if (ProjectInfo::concerns(name)) names.append(name.toByteArray());
                continue;
            }
        }
        const QByteArray name = FileName::encode(item.name);
        if (ProjectInfo::concerns(name)) names.append(name);
    }
    return names;
}

// The project a listed folder belongs to: the folder itself from its items,
// the folders above it (up to eight in all, below `home`) from their listings.
std::optional<ProjectInfo> projectOf(const QUrl& folder, const QList<FileItem>& items, const QUrl& home) {
    return ProjectInfo::detect(folder, home, 8, projectNames(items));
}

} // namespace

uint8_t FolderSession::kindTag(const FileItem& item) {
    return uint8_t(Theme::category(item));
}

FolderSession::FolderSession(const QUrl& url, const Services& services)
    : m_services(services), m_queue(std::make_shared<SerialQueue>()), m_anchor(std::make_shared<Anchor>()),
      m_mirror(std::make_shared<Mirror>()) {
    m_anchor->session = this;
    m_contents = FolderContents({}, Preferences::shared().defaultSortOrder(),
                                Preferences::shared().showHidden(), QString(), Format::kindText, kindTag);
    m_url = standardizedLocation(url);
    if (m_services.search) m_searcher = m_services.search->makeSearchDriver();
}

FolderSession::~FolderSession() {
    m_anchor->session = nullptr;
    ++m_anchor->latest;
    if (m_searcher) m_searcher->stop();
}

bool FolderSession::isRemoteLocation(const QUrl& url) {
    return RemoteLocation::isRemote(url);
}

QUrl FolderSession::standardizedLocation(const QUrl& url) {
    if (isRemoteLocation(url)) return RemoteLocation::standardize(url);
    return FileUrl::asDirectory(FileUrl::standardized(url));
}

void FolderSession::changed(ChangeReason reason) {
    if (onChange) onChange(reason);
}

void FolderSession::watch(const QList<QUrl>& urls) {
    if (!m_watcher) {
        std::weak_ptr<Anchor> weak = m_anchor;
        m_watcher =
            std::make_shared<FolderWatcher>(watcherLatency, [weak](const FolderWatcher::Changes& changes) {
                // One folder is watched: its change is the whole report.
                FolderWatcher::Change change;
                for (const FolderWatcher::Change& each : changes)
                    change.merge(each);
                onMain([weak, change] {
                    if (auto anchor = weak.lock(); anchor && anchor->session)
                        anchor->session->entriesChanged(change.names, change.rescan);
                });
            });
    }
    // Starting a watch resolves and opens the folder, which can wait on a
    // hung mount: it runs in the session's queue, ahead of the listing that
    // follows, so no change after the listing began goes unseen.
    if (!urls.isEmpty()) m_queue->setFolder(urls.constFirst());
    m_queue->async([watcher = m_watcher, urls] { watcher->watch(urls); });
}

void FolderSession::foldersChanged(const QSet<QString>&) {
    entriesChanged({}, true);
}

void FolderSession::entriesChanged(const QSet<QByteArray>& names, bool rescan) {
    // The sizes of the folder, of those above it and of every changed entry
    // (a folder by a changed name may be another folder now) are measured
    // again; a report that names nothing may concern any of its entries.
    if (m_url.isLocalFile()) {
        QList<QUrl> changed;
        if (rescan) {
            changed.append(m_url);
        } else {
            for (const QByteArray& name : names)
                if (!name.isEmpty() && name != "." && name != ".." && !name.contains('/'))
                    changed.append(FileUrl::appendingBytes(m_url, name));
            if (changed.isEmpty()) FolderSizes::shared().invalidate(m_url);
        }
        FolderSizes::shared().invalidateTrees(changed);
    }
    // While a search runs the folder's changes leave the results alone.
    if (m_search) return;
    // The names of ".hidden" hide other entries: everything is read again.
    if (rescan || names.contains(QByteArrayLiteral(".hidden")) || isRemote()) {
        m_pendingNames.clear();
        // A change during a listing is listed once that listing has landed,
        // so a folder that keeps changing still gets shown.
        if (m_isLoading && !isRemote()) {
            m_relistPending = true;
            return;
        }
        reload(ChangeReason::refreshed);
        return;
    }
    m_pendingNames.unite(names);
    // Names that arrive while the worker is busy go as one batch after it.
    if (!m_isLoading && !m_updating) sendPendingNames();
}

void FolderSession::sendPendingNames() {
    if (m_pendingNames.isEmpty() || m_search || isRemote() || m_relistPending) return;
    const QSet<QByteArray> names = std::exchange(m_pendingNames, {});
    m_updating = true;
    const quint64 generation = m_generation;
    ContentsSettings settings = ContentsSettings::of(m_contents);
    if (m_pendingOrder) settings.order = *m_pendingOrder;
    const int settingsVersion = m_settingsVersion;
    const QUrl home = FileUrl::fromPath(SupportPaths::home(), true);
    std::weak_ptr<Anchor> weak = m_anchor;
    std::shared_ptr<Mirror> mirror = m_mirror;
    m_queue->async([weak, mirror, generation, names, settings, settingsVersion, home] {
        // The entries found gone, as the picture index knows them.
        QList<QUrl> goneUrls;
        // Reads the named entries of the listed folder; none when only a new
        // listing can tell (the folder is gone or another one, an entry unreadable).
        const auto read = [&]() -> std::optional<std::pair<QList<FileItem>, QList<QString>>> {
            if (mirror->generation != generation) return std::nullopt;
            const FileDescriptor fd(FileCalls::openFolder(FileUrl::path(mirror->folder)));
            if (!fd.isOpen()) return std::nullopt;
            const auto identity = folderIdentity(fd.fd());
            if (!identity || *identity != std::make_pair(mirror->device, mirror->inode)) return std::nullopt;
            // Records start from the folder opened, as the listing's do.
            QByteArray real = LocalFolder::pathOf(fd.fd());
            if (real.isEmpty()) real = FileUrl::standardizedPath(FileUrl::path(mirror->folder));
            const QUrl base = FileUrl::fromPath(real, true);
            const QSet<QByteArray> hidden = HiddenFile::namesIn(fd.fd());
            const QHash<QByteArray, QString> icons = CustomIcon::readFolder(fd.fd(), real);
            QList<FileItem> present;
            QList<QString> gone;
            for (const QByteArray& name : names) {
                if (name.isEmpty() || name == "." || name == ".." || name.contains('/')) continue;
                const std::optional<FileStatus> st = FileStatus::read(fd.fd(), name.constData());
                if (st) {
                    present.append(
                        FileItem::fromStatus(base, FileName::decode(name), *st, hidden.contains(name)));
                    present.last().customIcon = icons.value(name);
                } else if (errno == ENOENT) {
                    gone.append(FileName::decode(name));
                    goneUrls.append(FileUrl::fromPath(FileUrl::joinPath(real, name)));
                } else
                    return std::nullopt;
            }
            return std::make_pair(std::move(present), std::move(gone));
        };
        auto entries = read();
        // What the picture index kept of pictures deleted here goes too.
        if (entries) PictureIndex::shared().forgetLater(goneUrls);
        std::shared_ptr<FolderContents> result;
        std::optional<std::optional<ProjectInfo>> project;
        if (entries) {
            FolderContents& contents = mirror->contents;
            const uint64_t before = contents.serial();
            settings.applyTo(contents);
            contents.update(std::move(entries->first), entries->second);
            if (contents.serial() != before) result = std::make_shared<FolderContents>(contents);
            const bool concernsProject = std::any_of(names.begin(), names.end(), [](const QByteArray& name) {
                return ProjectInfo::concerns(name);
            });
            if (concernsProject) project = projectOf(mirror->folder, contents.all(), home);
        }
        const bool relist = !entries;
        onMain([weak, generation, result, relist, project, settingsVersion] {
            auto a = weak.lock();
            FolderSession* s = a ? a->session : nullptr;
            if (!s || s->m_generation != generation) return;
            s->m_updating = false;
            if (relist) {
                s->reload(ChangeReason::refreshed);
                return;
            }
            if (project) s->m_project = *project;
            if (result) {
                // Settings changed here meanwhile hold.
                if (s->m_settingsVersion != settingsVersion)
                    ContentsSettings::of(s->m_contents).applyTo(*result);
                s->m_contents = std::move(*result);
                ++s->m_contentsVersion;
                s->changed(ChangeReason::refreshed);
                if (!a->session) return; // the observer let the session go
            }
            s->sendPendingNames();
        });
    });
}

void FolderSession::dropSearch() {
    if (!m_search) return;
    if (m_searcher) m_searcher->stop();
    m_search.reset();
    m_catalog.reset();
    m_searchFinished = true;
}

void FolderSession::goTo(const QUrl& target) {
    const QUrl location = standardizedLocation(target);
    dropSearch();
    if (location != m_url) {
        m_back.append(m_url);
        if (m_back.size() > historyLimit) m_back.removeFirst();
        m_forward.clear();
        m_url = location;
        if (!isRemoteLocation(location) && m_services.recentFolders)
            m_services.recentFolders->noteFolder(location);
    }
    reload(ChangeReason::navigated);
}

void FolderSession::goBack() {
    if (m_back.isEmpty()) return;
    // Leaving the folder ends a search in it, as going anywhere does.
    dropSearch();
    m_forward.append(m_url);
    m_url = m_back.takeLast();
    reload(ChangeReason::navigated);
}

void FolderSession::goForward() {
    if (m_forward.isEmpty()) return;
    dropSearch();
    m_back.append(m_url);
    m_url = m_forward.takeLast();
    reload(ChangeReason::navigated);
}

void FolderSession::jump(int steps) {
    bool moved = false;
    for (; steps < 0 && !m_back.isEmpty(); ++steps, moved = true) {
        m_forward.append(m_url);
        m_url = m_back.takeLast();
    }
    for (; steps > 0 && !m_forward.isEmpty(); --steps, moved = true) {
        m_back.append(m_url);
        m_url = m_forward.takeLast();
    }
    if (!moved) return;
    dropSearch();
    reload(ChangeReason::navigated);
}

void FolderSession::reload(ChangeReason reason) {
    if (m_search) return;
    const quint64 generation = ++m_generation;
    m_anchor->latest = generation;
    m_relistPending = false;
    // The listing reads every entry: names waiting or under way are in it.
    m_pendingNames.clear();
    m_updating = false;
    ContentsSettings settings = ContentsSettings::of(m_contents);
    // A listing started while a sort is under way takes the order asked for,
    // or it would bring back the old order once the sort has landed.
    if (m_pendingOrder) settings.order = *m_pendingOrder;
    m_isLoading = true;
    const bool remote = isRemoteLocation(m_url);
    if (reason == ChangeReason::navigated) {
        m_error.reset();
        settings.filter = std::exchange(m_filterOnArrival, QString());
        m_remoteError.reset();
        settings.order = ViewSettings::order(m_url).value_or(Preferences::shared().defaultSortOrder());
        watch(remote ? QList<QUrl>{} : QList<QUrl>{m_url});
        m_project.reset();
    }
    if (remote) {
        settings.pinned = QSet<QString>();
        listRemote(reason, generation, settings.make({}, m_url));
        return;
    }
    if (TrashPlace::isPlace(m_url)) {
        settings.pinned = QSet<QString>();
        listTrash(reason, generation, std::make_shared<FolderContents>(settings.make({}, m_url)));
        return;
    }
    settings.pinned.reset(); // the worker reads the folder's pins
    const QUrl folder = m_url;
    const qsizetype batchSize = firstBatchSize;
    const QUrl home = FileUrl::fromPath(SupportPaths::home(), true);
    std::weak_ptr<Anchor> weak = m_anchor;
    std::shared_ptr<Anchor> anchor = m_anchor;
    m_queue->setFolder(folder);
    std::shared_ptr<Mirror> mirror = m_mirror;
    const int filterVersion = m_filterVersion;
    m_queue->async([weak, anchor, mirror, generation, reason, folder, batchSize, settings, home,
                    filterVersion]() mutable {
        const auto current = [&] { return anchor->latest.load() == generation; };
        if (!current()) return;
        const QStringList pinNames = FolderPins::shared().namesIn(folder);
        settings.pinned = QSet<QString>(pinNames.begin(), pinNames.end());
        QList<FileItem> items;
        std::optional<ListingError> error;
        bool partialSent = false;
        // The folder about to be listed: changed names are read from it
        // only while it is still the one there.
        std::optional<std::pair<uint64_t, uint64_t>> identity;
        {
            const FileDescriptor fd(FileCalls::openFolder(FileUrl::path(folder)));
            if (fd.isOpen()) identity = folderIdentity(fd.fd());
        }
        try {
            DirectoryLister::list(folder, batchSize, [&](QList<FileItem>& batch) {
                items.append(std::move(batch));
                // A large folder shows its first entries while the rest is read.
                if (!partialSent && reason == ChangeReason::navigated && items.size() >= batchSize) {
                    partialSent = true;
                    auto partial = std::make_shared<FolderContents>(settings.make(items, folder));
                    onMain([weak, generation, partial, filterVersion] {
                        auto a = weak.lock();
                        FolderSession* s = a ? a->session : nullptr;
                        if (!s || s->m_generation != generation || !s->m_isLoading) return;
                        if (s->m_filterVersion != filterVersion) partial->setFilter(s->m_contents.filter());
                        s->m_contents = std::move(*partial);
                        ++s->m_contentsVersion;
                        s->changed(ChangeReason::navigated);
                    });
                }
                return current();
            });
        } catch (const ListingError& e) {
            items.clear();
            error = e;
        }
        if (!current()) return;
        auto result = std::make_shared<FolderContents>(settings.make(std::move(items), folder));
        // The worker's copy follows the changed names from here.
        mirror->generation = error || !identity ? 0 : generation;
        mirror->folder = folder;
        mirror->device = identity ? identity->first : 0;
        mirror->inode = identity ? identity->second : 0;
        mirror->contents = *result;
        std::optional<ProjectInfo> project;
        if (!error) project = projectOf(folder, result->all(), home);
        if (!current()) return;
        readyMainHeap(result->visible().size());
        onMain([weak, generation, reason, result, error, partialSent, project, filterVersion] {
            auto a = weak.lock();
            FolderSession* s = a ? a->session : nullptr;
            if (!s || s->m_generation != generation) return;
            // A filter typed while the folder was read holds.
            if (s->m_filterVersion != filterVersion) result->setFilter(s->m_contents.filter());
            s->m_contents = std::move(*result);
            ++s->m_contentsVersion;
            s->m_error = error;
            s->m_project = project;
            s->m_isLoading = false;
            // After the first entries were shown the rest arrives as a refresh.
            s->changed(partialSent ? ChangeReason::refreshed : reason);
            if (!a->session) return; // the observer let the session go
            if (std::exchange(s->m_relistPending, false) && !s->m_search && s->m_generation == generation)
                s->reload(ChangeReason::refreshed);
            else
                s->sendPendingNames();
        });
    });
}

void FolderSession::listTrash(ChangeReason reason, quint64 generation,
                              std::shared_ptr<FolderContents> working) {
    std::weak_ptr<Anchor> weak = m_anchor;
    std::shared_ptr<Anchor> anchor = m_anchor;
    const QByteArray home = FreedesktopTrash::currentUser().homeTrash;
    m_queue->async([weak, anchor, generation, reason, working, home] {
        if (anchor->latest.load() != generation) return;
        // Every Trash of the user, merged: the items are the real ones, with
        // the date each was deleted as the date it was added.
        const QList<QByteArray> folders =
            FreedesktopTrash::trashFolders(home, MountTable::mountPoints(), Accounts::currentUser());
        QList<FileItem> items;
        QHash<QByteArray, QByteArray> origins;
        for (const FreedesktopTrash::Entry& entry : FreedesktopTrash::entries(folders)) {
            std::optional<FileItem> item = FileItem::make(FileUrl::fromPath(entry.inTrash));
            if (!item) continue;
            item->added = entry.deleted;
            // A link is looked through here, in the Trash's own folders:
            // one whose target is gone is marked as broken.
            if (item->kind == FileItem::Kind::symlink && !FileStatus::read(entry.inTrash, true))
                item->flags |= TrashPlace::brokenLinkFlag;
            if (entry.originalPath) origins.insert(item->path(), *entry.originalPath);
            items.append(std::move(*item));
        }
        QList<QUrl> watched{FileUrl::fromPath(home + "/files", true)};
        for (const QByteArray& folder : folders)
            if (folder != home) watched.append(FileUrl::fromPath(folder + "/files", true));
        working->replace(std::move(items));
        onMain([weak, generation, reason, working, origins, watched] {
            auto a = weak.lock();
            FolderSession* s = a ? a->session : nullptr;
            if (!s || s->m_generation != generation) return;
            TrashPlace::noteOrigins(origins);
            s->m_contents = std::move(*working);
            ++s->m_contentsVersion;
            s->m_error.reset();
            s->m_isLoading = false;
            s->watch(watched);
            s->changed(reason);
            if (!a->session) return;
            if (std::exchange(s->m_relistPending, false) && !s->m_search && s->m_generation == generation)
                s->reload(ChangeReason::refreshed);
        });
    });
}

void FolderSession::listRemote(ChangeReason reason, quint64 generation, FolderContents working) {
    std::weak_ptr<Anchor> weak = m_anchor;
    auto shared = std::make_shared<FolderContents>(std::move(working));
    auto done = [weak, generation, reason, shared](QList<FileItem> items, QString error) {
        auto a = weak.lock();
        FolderSession* s = a ? a->session : nullptr;
        if (!s || s->m_generation != generation) return;
        FolderContents contents = std::move(*shared);
        contents.replace(error.isEmpty() ? std::move(items) : QList<FileItem>());
        s->m_contents = std::move(contents);
        ++s->m_contentsVersion;
        s->m_isLoading = false;
        if (error.isEmpty())
            s->m_remoteError.reset();
        else
            s->m_remoteError = error;
        s->changed(reason);
        if (error.isEmpty() && s->afterRemoteLoad) {
            auto action = std::move(s->afterRemoteLoad);
            s->afterRemoteLoad = nullptr;
            action();
        }
    };
    if (m_services.serverListing)
        m_services.serverListing->list(m_url, done);
    else
        onMain([done] { done({}, L("Server folders can't be listed here.")); });
}

void FolderSession::setOrder(const FileSortOrder& order) {
    auto working = std::make_shared<FolderContents>(m_contents);
    const int version = m_contentsVersion;
    const int request = ++m_orderRequest;
    m_pendingOrder = order;
    std::weak_ptr<Anchor> weak = m_anchor;
    m_queue->async([weak, working, order, version, request] {
        working->setOrder(order);
        onMain([weak, working, order, version, request] {
            auto a = weak.lock();
            FolderSession* s = a ? a->session : nullptr;
            if (!s || s->m_orderRequest != request) return;
            s->m_pendingOrder.reset();
            if (s->m_contentsVersion == version)
                s->m_contents = std::move(*working);
            else
                s->m_contents.setOrder(order);
            ++s->m_contentsVersion;
            s->changed(ChangeReason::reordered);
        });
    });
}

void FolderSession::setFilter(const QString& text) {
    ++m_settingsVersion;
    ++m_filterVersion;
    m_contents.setFilter(text);
    ++m_contentsVersion;
    changed(ChangeReason::reordered);
}

void FolderSession::setShowHidden(bool show) {
    ++m_settingsVersion;
    m_contents.setShowHidden(show);
    ++m_contentsVersion;
    changed(ChangeReason::reordered);
}

void FolderSession::setOnly(std::optional<Theme::Category> category) {
    m_onlyCategory = category;
    ++m_settingsVersion;
    if (category) {
        // The kinds the header's chips count by, unless told otherwise.
        ItemCategories* const categories = m_services.categories;
        const std::function<Theme::Category(const FileItem&)> of =
            categories ? std::function<Theme::Category(const FileItem&)>(
                             [categories](const FileItem& item) { return categories->categoryOf(item); })
                       : [](const FileItem& item) { return Theme::category(item); };
        const Theme::Category wanted = *category;
        m_contents.setOnly([of, wanted](const FileItem& item) { return of(item) == wanted; });
    } else {
        m_contents.setOnly({});
    }
    ++m_contentsVersion;
    changed(ChangeReason::reordered);
}

void FolderSession::pinsChanged() {
    if (m_search || isRemote()) return;
    const QStringList names = FolderPins::shared().namesIn(m_url);
    ++m_settingsVersion;
    m_contents.setPinned(QSet<QString>(names.begin(), names.end()));
    ++m_contentsVersion;
    changed(ChangeReason::reordered);
}

QString FolderSession::title() const {
    if (const auto location = RemoteLocation::fromUrl(m_url)) {
        // The server's own name is the server subsystem's to give.
        if (!location->isRoot()) return location->name();
        return (m_services.serverNames ? m_services.serverNames->serverName(m_url) : std::nullopt)
            .value_or(L("Server"));
    }
    return Format::folderTitle(m_url);
}

QString FolderSession::windowTitle(const QUrl& folder) {
    const auto location = RemoteLocation::fromUrl(folder);
    if (!location) return FileName::displayText(Format::folderTitle(folder));
    ServerNames* const names = PaneServices::application().serverNames;
    const QString server = (names ? names->serverName(folder) : std::nullopt).value_or(L("Server"));
    if (location->isRoot()) return server;
    return location->name() + QStringLiteral(" — ") + server;
}

bool FolderSession::canGoUp() const {
    if (const auto location = RemoteLocation::fromUrl(m_url)) return !location->isRoot();
    return FileUrl::path(m_url) != "/";
}

QUrl FolderSession::localURL() const {
    if (!isRemote()) return m_url;
    for (auto it = m_back.crbegin(); it != m_back.crend(); ++it)
        if (!isRemoteLocation(*it)) return *it;
    for (auto it = m_forward.crbegin(); it != m_forward.crend(); ++it)
        if (!isRemoteLocation(*it)) return *it;
    return FileUrl::fromPath(SupportPaths::home(), true);
}

} // namespace kestrove
