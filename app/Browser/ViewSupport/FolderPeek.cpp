/*
 * Turns a background listing of a folder into a small summary that views can draw without opening
 * it. request() hands the listing and summarize() to a worker pool, and finish() stores the answer
 * on the main thread and announces it; info() then gives it out as long as the folder's date still
 * matches. m_pending and m_cache share the text made by key(), so a folder is in work at most once
 * at a time. The summarizing functions are static and touch no members, which lets them run on the
 * pool without a lock.
 */
#include "Browser/ViewSupport/FolderPeek.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/NameKey.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "Support/IgnoredError.h"
#include "Support/Thumbnails.h"
#include "platform/FileName.h"
#include "platform/SerialQueue.h"
#include "platform/WorkPools.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

namespace kestrove {

// Uses the same test as samples(), so for a summarized folder this is the picture part at the
// front of `samples`.
QList<FileItem> FolderPeek::Info::pictures() const {
    QList<FileItem> out;
    for (const FileItem& item : samples)
        if (Thumbnails::wants(item)) out.append(item);
    return out;
}

FolderPeek& FolderPeek::shared() {
    // Made on first use and not deleted, so the destructor does not run for this one at exit.
    static FolderPeek* instance = new FolderPeek();
    return *instance;
}

FolderPeek::FolderPeek() = default;

FolderPeek::~FolderPeek() {
    m_queues.clear();
    m_queues.waitForDone();
}

QString FolderPeek::key(const FileItem& folder) {
    if (RemoteLocation::isRemote(folder.parent)) {
        QString path = folder.url().path(QUrl::FullyDecoded);
        // A server path may end in slashes: "/a/b//" becomes "/a/b", while a lone "/" stays as it
        // is.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return path;
    }
    return FileName::decode(folder.path());
}

std::optional<FolderPeek::Info> FolderPeek::info(const FileItem& folder) const {
    if (RemoteLocation::isRemote(folder.parent)) return std::nullopt;
    const auto it = m_cache.constFind(key(folder));
    if (it == m_cache.constEnd() || it->stamp != folder.modified) return std::nullopt;
    return it->info;
}

void FolderPeek::request(const FileItem& folder, bool showHidden) {
    if (RemoteLocation::isRemote(folder.parent)) return;
    if (info(folder)) return;
    const QString k = key(folder);
    if (m_pending.contains(k)) return;
    // Entered before the job starts, so a second request during the listing stops at the check
    // above; finish() takes it out.
    m_pending.insert(k);
    ++m_started;
    const QUrl url = folder.url();
    // Taken now, not when the answer comes: if the folder changes while it is being listed, info()
    // finds a different date later and the folder can be listed again.
    const Date stamp = folder.modified;
    // Listed on the folder's volume, two at a time there, so a mount that
    // hangs holds back only its own peeks and its pool keeps threads for the
    // views' listings; the answer is dropped when this object goes first.
    const QByteArray path = folder.path();
    runInOrder(
        m_queues.forPath(path), WorkPools::forPath(path), this,
        [url, showHidden] {
            QList<FileItem> listed;
            try {
                listed = DirectoryLister::list(url);
            } catch (...) {
                // A folder that cannot be listed reads as empty.
                noteIgnoredError("A peeked folder couldn't be listed", true);
            }
            return summarize(listed, showHidden);
        },
        [this, k, stamp](Info result) { finish(k, stamp, std::move(result)); });
}

void FolderPeek::finish(const QString& key, Date stamp, Info info) {
    // Taken out before the signal, so a slot that asks for the same folder again isn't turned away
    // as pending.
    m_pending.remove(key);
    m_cache.insert(key, Entry{stamp, std::move(info)});
    if (m_cache.size() > cacheLimit) m_cache.clear();
    Q_EMIT peeked(key);
}

QList<FileItem> FolderPeek::visibleItems(const QList<FileItem>& listed, bool showHidden) {
    if (showHidden) return listed;
    QList<FileItem> out;
    out.reserve(listed.size());
    for (const FileItem& item : listed)
        if (!item.isHidden()) out.append(item);
    return out;
}

QList<FileItem> FolderPeek::samples(const QList<FileItem>& visible) {
    std::vector<qsizetype> pictures;
    std::vector<qsizetype> others;
    for (qsizetype i = 0; i < visible.size(); ++i)
        (Thumbnails::wants(visible[i]) ? pictures : others).push_back(i);
    std::stable_sort(pictures.begin(), pictures.end(),
                     [&](qsizetype a, qsizetype b) { return visible[a].modified > visible[b].modified; });
    // Only as many others as the pictures leave room for are needed; their
    // keys are made once each.
    QList<FileItem> out;
    for (qsizetype i : pictures) {
        if (out.size() == sampleLimit) return out;
        out.append(visible[i]);
    }
    // Exactly four pictures leave through `room` being 0, five or more through the check in the
    // loop. With two pictures and ten others, `room` is 2 and two others are added.
    const qsizetype room = sampleLimit - out.size();
    if (room <= 0 || others.empty()) return out;
    std::vector<NameKey> keys;
    keys.reserve(others.size());
    for (qsizetype i : others)
        keys.emplace_back(visible[i].name);
    std::vector<size_t> order(others.size());
    std::iota(order.begin(), order.end(), size_t(0));
    const size_t wanted = std::min(order.size(), size_t(room));
    // A stable partial sort: the index breaks ties, so equal names keep
    // their listing order.
    std::partial_sort(order.begin(), order.begin() + qsizetype(wanted), order.end(), [&](size_t a, size_t b) {
        if (keys[a] < keys[b]) return true;
        if (keys[b] < keys[a]) return false;
        return a < b;
    });
    for (size_t n = 0; n < wanted; ++n)
        out.append(visible[others[order[n]]]);
    return out;
}

QList<std::pair<Theme::Category, int>> FolderPeek::mix(const QList<FileItem>& visible) {
    // Indexed by the category's number, so each number must lie below the size of `allCategories`.
    std::array<int, Theme::allCategories.size()> counts{};
    const qsizetype limit = std::min<qsizetype>(visible.size(), mixLimit);
    for (qsizetype i = 0; i < limit; ++i)
        ++counts[size_t(Theme::category(visible[i]))];
    QList<std::pair<Theme::Category, int>> out;
    for (Theme::Category category : Theme::allCategories)
        if (counts[size_t(category)] > 0) out.append({category, counts[size_t(category)]});
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

FolderPeek::Info FolderPeek::summarize(const QList<FileItem>& listed, bool showHidden) {
    const QList<FileItem> visible = visibleItems(listed, showHidden);
    Info info;
    // Counted in full, while mix() stops at its limit: of 12000 visible items all are counted
    // here, but just 5000 go into the mix.
    info.count = visible.size();
    info.samples = samples(visible);
    info.mix = mix(visible);
    return info;
}

} // namespace kestrove
