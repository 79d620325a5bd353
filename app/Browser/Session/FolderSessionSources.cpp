// A folder session's other sources: searches, saved searches and the
// catalog of offline drives, shown in the pane in place of a folder.

#include "Browser/Session/FolderSessionWork.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

namespace kestrove {

using FolderSessionWork::ContentsSettings;
using FolderSessionWork::onMain;

// The old driver is stopped before it is replaced. The results callback is set on the driver
// itself by beginSearch(), so a new driver reports nothing until the next search begins.
void FolderSession::setSearchDriver(std::unique_ptr<SearchDriver> driver) {
    if (m_searcher) m_searcher->stop();
    m_searcher = std::move(driver);
}

// Clears the rows of the previous place at once, pins included, so they don't stand in for results
// still being gathered. The version goes up before changed() so that whoever reacts to the change
// finds the new number.
void FolderSession::emptyForSource(ChangeReason reason) {
    m_contents.setPinned({});
    m_contents.replace({});
    ++m_contentsVersion;
    changed(reason);
}

void FolderSession::startSearch(const QString& text, SearchDriver::Scope scope) {
    if (isRemote()) {
        // In a server folder a search only filters the listing by name.
        setFilter(text);
        return;
    }
    if (!m_searcher) return;
    // A text that asks for nothing counts as leaving the search: the folder is loaded again
    // instead of an empty result being shown.
    if (m_searcher->asksForNothing(text)) {
        endSearch();
        return;
    }
    // Each batch clears the filter and the kind restriction.
    beginSearch(Search{text, scope, false, {}}, true);
    m_searcher->start(text, scope, m_url);
}

void FolderSession::beginSearch(Search search, bool clearsRestrictions) {
    m_search = std::move(search);
    m_catalog.reset();
    m_searchFinished = false;
    // A new generation outdates all work still under way. The main thread compares m_generation,
    // while workers read the anchor's copy, so both must move together.
    const quint64 generation = ++m_generation;
    m_anchor->latest = generation;
    std::weak_ptr<Anchor> weak = m_anchor;
    std::shared_ptr<SerialQueue> queue = m_queue;
    // The callback reads the session directly and so belongs on the main thread. It holds the
    // anchor weakly: a search doesn't keep a closed session alive, and a late batch finds no
    // session and ends.
    m_searcher->onResults = [weak, queue, generation, clearsRestrictions](const QList<FileItem>& items,
                                                                          bool finished) {
        auto a = weak.lock();
        FolderSession* s = a ? a->session : nullptr;
        if (!s || s->m_generation != generation) return;
        ContentsSettings settings = ContentsSettings::of(s->m_contents);
        if (clearsRestrictions) {
            settings.filter.clear();
            settings.only = {};
        }
        // An empty set means no pins. Leaving the value unset would make settings.make() read the
        // folder's own pins and apply them to search results.
        settings.pinned = QSet<QString>();
        const QUrl folder = s->m_url;
        // Contents are built on the serial queue, so batches land in the order they arrived. Each
        // batch replaces the whole listing, and one overtaking another would bring back older
        // results.
        queue->async([weak, generation, settings, items, finished, folder, clearsRestrictions] {
            auto result = std::make_shared<FolderContents>(settings.make(items, folder));
            onMain([weak, generation, result, finished, clearsRestrictions] {
                auto a = weak.lock();
                FolderSession* s = a ? a->session : nullptr;
                // Checked a second time because the user may have moved on while the batch waited
                // in the queue or was being built.
                if (!s || s->m_generation != generation) return;
                s->m_contents = std::move(*result);
                if (clearsRestrictions) s->m_onlyCategory.reset();
                ++s->m_contentsVersion;
                s->m_searchFinished = finished;
                s->changed(ChangeReason::refreshed);
            });
        });
    };
    emptyForSource(ChangeReason::navigated);
}

void FolderSession::endSearch() {
    if (!m_search) return;
    dropSearch();
    reload(ChangeReason::navigated);
}

// Leaves a search but keeps its text as a name filter. With no search running the listing is
// already the folder's, so the filter is set directly; otherwise the text is stored before the
// reload starts.
void FolderSession::endSearchFiltering(const QString& text) {
    if (!m_search) {
        setFilter(text);
        return;
    }
    dropSearch();
    m_filterOnArrival = text;
    reload(ChangeReason::navigated);
}

// Steps from a server to the local folder as a navigation would: the server location goes onto the
// back list and the forward list is emptied. It loads nothing itself; the callers fill the pane.
void FolderSession::leaveServer() {
    if (!isRemote()) return;
    m_back.append(m_url);
    m_forward.clear();
    m_url = localURL();
    m_remoteError.reset();
}

// The server is left first, since startSearch() would only filter the listing there. For a text
// search, the computer scope alone searches everything, another scope list makes its first entry
// the session's folder, and an empty list keeps the current one.
void FolderSession::startSaved(const SavedSearch& saved, const QString& title) {
    leaveServer();
    if (saved.kestroveText) {
        const bool computer = saved.scopes == QStringList{computerScope};
        if (!computer && !saved.scopes.isEmpty())
            m_url = standardizedLocation(FileUrl::fromPath(FileName::encode(saved.scopes.first()), true));
        startSearch(*saved.kestroveText, computer ? SearchDriver::Scope::mac : SearchDriver::Scope::folder);
        return;
    }
    if (!m_searcher) return;
    // Unlike a typed search, a raw query leaves the filter and the kind restriction in force for
    // its results.
    beginSearch(Search{title, SearchDriver::Scope::mac, true, {}}, false);
    m_searcher->startRaw(saved.rawQuery, saved.scopes);
}

void FolderSession::setSearchTagColor(const QColor& color) {
    if (m_search) m_search->tagColor = color;
}

void FolderSession::showCatalog(const CatalogDrive& drive, std::function<QList<CatalogEntry>()> entries,
                                std::function<bool(const FileItem&)> matches) {
    leaveServer();
    if (m_searcher) m_searcher->stop();
    // A catalog is also recorded as a search, so endSearch() leaves it and reloads the folder in
    // the same way.
    m_search = Search{L("Disk: %1", drive.name), SearchDriver::Scope::mac, false, {}};
    m_catalog = drive;
    const quint64 generation = ++m_generation;
    m_anchor->latest = generation;
    std::weak_ptr<Anchor> weak = m_anchor;
    ContentsSettings settings = ContentsSettings::of(m_contents);
    settings.pinned = QSet<QString>();
    const QUrl folder = m_url;
    QThreadPool* const pool = WorkPools::forPath(SupportPaths::supportFolder());
    pool->start([weak, generation, drive, entries, matches, settings, folder] {
        QList<CatalogEntry> all = entries ? entries() : QList<CatalogEntry>();
        // The limit counts entries before the selection below, not the items kept.
        if (all.size() > catalogLimit) all.resize(catalogLimit);
        QList<FileItem> kept;
        for (const CatalogEntry& entry : all) {
            if (!matches) {
                // Without a matcher just the top level of the drive is shown: "Photos" is kept,
                // "Photos/a.jpg" is passed over.
                if (entry.path.contains(u'/')) continue;
                kept.append(catalogItem(drive, entry));
            } else {
                FileItem item = catalogItem(drive, entry);
                if (matches(item)) kept.append(std::move(item));
            }
        }
        auto result = std::make_shared<FolderContents>(settings.make(std::move(kept), folder));
        onMain([weak, generation, result] {
            auto a = weak.lock();
            FolderSession* s = a ? a->session : nullptr;
            if (!s || s->m_generation != generation) return;
            s->m_contents = std::move(*result);
            ++s->m_contentsVersion;
            s->m_searchFinished = true;
            s->changed(ChangeReason::navigated);
        });
    });
}

// Splits the catalog path at its last slash. With mount path "/mnt/disk", the entry
// "Photos/2020/a.jpg" becomes the name "a.jpg" in "/mnt/disk/Photos/2020"; an entry without a
// slash lies directly in the mount path. The item's id is hashed from the whole entry path, not
// the name, because equal names occur in different folders.
FileItem FolderSession::catalogItem(const CatalogDrive& drive, const CatalogEntry& entry) {
    const qsizetype slash = entry.path.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : entry.path.left(slash);
    const QString name = slash < 0 ? entry.path : entry.path.mid(slash + 1);
    QByteArray parentPath = drive.mountPath;
    if (!folder.isEmpty()) parentPath = FileUrl::joinPath(parentPath, FileName::encode(folder));
    const Date modified = Date::fromUnix(entry.modified);
    return FileItem(uint64_t(qHash(entry.path)), FileUrl::fromPath(parentPath, true), name,
                    entry.isFolder ? FileItem::Kind::folder : FileItem::Kind::file, entry.size, entry.size,
                    modified, modified, std::nullopt, 0, std::nullopt);
}

} // namespace kestrove
