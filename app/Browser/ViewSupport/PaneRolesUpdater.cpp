/*
 * Turns the rows a view shows into requests to the shared size, peek, thumbnail and Git services,
 * and their answers, with cloud state news, into dataChanged signals on the model. The setters
 * record a wish and start the timer m_soon; update() then works out the band, drops requests that
 * fell out of it and calls ask() row by row. m_requested, m_peeking and m_drawing hold an entry
 * while an answer is awaited: the entry stops a second request, and an answer without one is
 * ignored. cancelAll() empties them before the model resets, so old answers cannot reach new rows.
 */
#include "Browser/ViewSupport/PaneRolesUpdater.h"

#include "Browser/ViewSupport/FolderPeek.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "Support/CloudStates.h"
#include "Support/FolderSizes.h"
#include "Support/GitBadges.h"
#include "Support/Preferences.h"
#include "Support/Thumbnails.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace kestrove {

PaneRolesUpdater::PaneRolesUpdater(PaneItemModel* model, QObject* parent) : QObject(parent), m_model(model) {
    // A single shot at interval 0 fires when control returns to the event loop, so a burst of row
    // signals and setter calls ends in one update().
    m_soon = new QTimer(this);
    m_soon->setSingleShot(true);
    m_soon->setInterval(0);
    connect(m_soon, &QTimer::timeout, this, &PaneRolesUpdater::update);
    // New rows (a new folder): nothing asked for the old ones is wanted.
    // Nothing of the new rows is shown until the view says which are.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // This runs before the rows go. With m_first at 0 and m_last at -1 the next update() finds
        // an empty band and asks for nothing until setVisibleRange() is called.
        cancelAll();
        m_first = 0;
        m_last = -1;
        // The list is emptied but the optional stays set: the view still names its own items, so
        // the band's rows do not start to get pictures in the meantime.
        if (m_shownItems) m_shownItems->clear();
    });
    connect(m_model, &QAbstractItemModel::modelReset, m_soon, qOverload<>(&QTimer::start));
    connect(m_model, &QAbstractItemModel::rowsInserted, m_soon, qOverload<>(&QTimer::start));
    connect(m_model, &QAbstractItemModel::rowsRemoved, m_soon, qOverload<>(&QTimer::start));
    connect(m_model, &QAbstractItemModel::layoutChanged, m_soon, qOverload<>(&QTimer::start));
    // A changed file (a new version) needs its picture and state afresh.
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                // An empty role list means that anything may have changed. The signals sent from
                // here for pictures, peeks and badges name their role, so they do not start
                // another pass.
                if (roles.isEmpty()) m_soon->start();
            });
    connect(&FolderSizes::shared(), &FolderSizes::measured, this, &PaneRolesUpdater::measured);
    connect(&FolderSizes::shared(), &FolderSizes::invalidated, this, &PaneRolesUpdater::forgetSizes);
    connect(&FolderPeek::shared(), &FolderPeek::peeked, this, &PaneRolesUpdater::peeked);
    connect(&GitCache::shared(), &GitCache::updated, this, &PaneRolesUpdater::gitUpdated);
    connect(&CloudStates::shared(), &CloudStates::updated, this, &PaneRolesUpdater::cloudUpdated);
}

PaneRolesUpdater::~PaneRolesUpdater() {
    cancelAll();
}

void PaneRolesUpdater::setVisibleRange(int first, int last) {
    // The reset handler sets the range back to 0 and -1, so a new folder that shows the same row
    // numbers as the old one still gets past this test.
    if (first == m_first && last == m_last) return;
    m_first = first;
    m_last = last;
    m_soon->start();
}

void PaneRolesUpdater::setWantsPeeks(bool wants) {
    if (wants == m_wantsPeeks) return;
    m_wantsPeeks = wants;
    // Nothing is cancelled at FolderPeek; without an entry here, peeked() ignores the answer.
    if (!wants) m_peeking.clear();
    m_soon->start();
}

void PaneRolesUpdater::setWantsSizes(bool wants) {
    if (wants == m_wantsSizes) return;
    m_wantsSizes = wants;
    if (!wants) {
        // Rows' requests go; folders asked for outside the rows stay.
        QList<QUrl> dropped;
        for (auto it = m_requested.begin(); it != m_requested.end();) {
            // Both kinds of row request match: the band's have isRow set, those of drawn rows have
            // isRow false but a valid index. An outside folder has neither.
            if (it.value().isRow || it.value().row.isValid()) {
                dropped.append(it.value().folder);
                it = m_requested.erase(it);
            } else {
                ++it;
            }
        }
        if (!dropped.isEmpty()) FolderSizes::shared().cancel(dropped);
    }
    m_soon->start();
}

void PaneRolesUpdater::watchPeek(int row) {
    if (row < 0 || row >= m_model->rowCount()) return;
    const FileItem& item = m_model->item(row);
    if (item.kind != FileItem::Kind::folder) return;
    FolderPeek& peeks = FolderPeek::shared();
    const QString key = FolderPeek::key(item);
    // A peek that is known or under way is not asked for again.
    if (m_peeking.contains(key) || peeks.info(item)) return;
    peeks.request(item, Preferences::shared().showHidden());
    // Only a request that is still pending gets an entry, because peeked() is what would remove
    // it. The true marks it as drawn, so update() keeps it when the row leaves the band.
    if (peeks.isPending(item)) m_peeking.insert(key, {QPersistentModelIndex(m_model->index(row, 0)), true});
}

void PaneRolesUpdater::thumbnailsCancelled() {
    // Only the bookkeeping is dropped, as the requests are already gone. Left in place, the keys
    // would make askThumbnail() take these pictures for under way and skip them.
    m_drawing.clear();
    m_soon->start();
}

void PaneRolesUpdater::cancelThumbnails() {
    for (auto it = m_drawing.cbegin(); it != m_drawing.cend(); ++it)
        Thumbnails::shared().cancel(it.key(), this);
    m_drawing.clear();
}

void PaneRolesUpdater::setThumbnailSize(double points) {
    if (points == m_thumbnailSize) return;
    // Requests at the old size go. Pictures in m_pictures may stay, since they are looked up by a
    // key made with the size.
    cancelThumbnails();
    m_thumbnailSize = points;
    m_soon->start();
}

void PaneRolesUpdater::setThumbnailRule(ThumbnailRule wants) {
    // Two std::function values cannot be compared, so unlike the other setters this one treats
    // each call as a change.
    cancelThumbnails();
    m_thumbnailRule = std::move(wants);
    m_soon->start();
}

void PaneRolesUpdater::setShownItems(std::optional<QList<ShownItem>> items) {
    m_shownItems = std::move(items);
    m_soon->start();
}

bool PaneRolesUpdater::wantsThumbnail(const FileItem& item) const {
    return m_thumbnailRule ? m_thumbnailRule(item) : Thumbnails::wants(item);
}

std::optional<QImage> PaneRolesUpdater::thumbnail(const FileItem& item) const {
    // Written as a negation so that a NaN size counts as no size too.
    if (!(m_thumbnailSize > 0)) return std::nullopt;
    // The cache owns its pictures and may delete one at a later insert, so the caller gets a copy,
    // which shares the pixels.
    if (const QImage* picture = m_pictures.object(Thumbnails::key(item, m_thumbnailSize, false))) return *picture;
    return std::nullopt;
}

QStringList PaneRolesUpdater::pendingThumbnails() const {
    QStringList paths;
    for (const Drawing& drawing : m_drawing)
        paths.append(drawing.url.path());
    // A hash has no fixed order; sorting makes the result repeatable.
    paths.sort();
    return paths;
}

std::optional<PaneRolesUpdater::ShownPictures> PaneRolesUpdater::shownPictures() const {
    // The range may be older than the rows: with m_last at 40 and 10 rows left, counting ends at
    // row 9.
    const int last = std::min(m_last, m_model->rowCount() - 1);
    if (!(m_thumbnailSize > 0) || m_shownItems || last < m_first) return std::nullopt;
    ShownPictures shown;
    for (int row = std::max(0, m_first); row <= last; ++row) {
        const FileItem& item = m_model->item(row);
        if (!wantsThumbnail(item)) continue;
        // A row counts as waiting as long as no picture is cached for it, whether or not a request
        // is under way.
        if (m_pictures.contains(Thumbnails::key(item, m_thumbnailSize, false)))
            ++shown.arrived;
        else
            ++shown.waiting;
    }
    return shown;
}

void PaneRolesUpdater::setWantsGitBadges(bool wants) {
    if (wants == m_wantsGit) return;
    m_wantsGit = wants;
    // With the record empty, ask() notes the state of each band row anew in the next pass.
    m_gitShown.clear();
    m_soon->start();
}

void PaneRolesUpdater::requestOutside(const QUrl& folder) {
    FolderSizes& sizes = FolderSizes::shared();
    // Asks at once, without the timer, and whatever setWantsSizes() said. The entry has no index
    // and isRow false, so update() does not drop it when the band moves; cancelAll() does.
    if (sizes.sizeOf(folder)) return;
    const QString key = FolderSizes::key(folder);
    if (m_requested.contains(key)) return;
    sizes.request(folder);
    if (sizes.isInFlight(folder)) m_requested.insert(key, {folder, {}, false});
}

QList<QUrl> PaneRolesUpdater::pending() const {
    QList<QUrl> folders;
    for (const Request& request : m_requested)
        folders.append(request.folder);
    return folders;
}

void PaneRolesUpdater::update() {
    const int rows = m_model->rowCount();
    if (m_last < m_first || rows == 0) {
        m_bandFirst = 0;
        m_bandLast = -1;
    } else {
        // One screenful ahead on either side.
        const int height = m_last - m_first + 1;
        // With 100 rows and 20 to 29 shown, the height is 10 and the band is 10 to 39. With 0 to 9
        // shown it is cut at the top to 0 to 19.
        m_bandFirst = std::clamp(m_first - height, 0, rows - 1);
        m_bandLast = std::clamp(m_last + height, 0, rows - 1);
    }
    // Rows that left the band give up their place in the queue.
    QList<QUrl> dropped;
    for (auto it = m_requested.begin(); it != m_requested.end();) {
        const QPersistentModelIndex& row = it.value().row;
        // A persistent index follows its row when rows move and turns invalid when the row is
        // removed, so both cases are judged by the present state. Drawn rows and outside folders
        // have isRow false and stay.
        if (it.value().isRow && (!row.isValid() || row.row() < m_bandFirst || row.row() > m_bandLast)) {
            dropped.append(it.value().folder);
            it = m_requested.erase(it);
        } else {
            ++it;
        }
    }
    FolderSizes& sizes = FolderSizes::shared();
    if (!dropped.isEmpty()) sizes.cancel(dropped);
    // A peek has no queue place to give up; its answer is no longer wanted.
    for (auto it = m_peeking.begin(); it != m_peeking.end();) {
        const QPersistentModelIndex& row = it.value().first;
        if (!it.value().second && (!row.isValid() || row.row() < m_bandFirst || row.row() > m_bandLast))
            it = m_peeking.erase(it);
        else
            ++it;
    }
    if (m_shownItems) {
        updateShownItems();
    } else {
        for (auto it = m_drawing.begin(); it != m_drawing.end();) {
            const QPersistentModelIndex& row = it.value().row;
            if (!it.value().drawn && (!row.isValid() || row.row() < m_bandFirst || row.row() > m_bandLast)) {
                Thumbnails::shared().cancel(it.key(), this);
                it = m_drawing.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The states drawn are those of the band's rows.
    if (m_wantsGit) {
        // gitUpdated() compares only rows in the band, so a state kept for a row outside it would
        // go stale. Forgotten here, it is read again by ask() when the row returns.
        QHash<QUrl, int> kept;
        for (int row = m_bandFirst; row <= m_bandLast; ++row) {
            const QUrl url = m_model->item(row).url();
            if (const auto shown = m_gitShown.constFind(url); shown != m_gitShown.cend()) kept.insert(url, *shown);
        }
        m_gitShown = std::move(kept);
    }
    // The shown rows first, then the band below and above them.
    if (m_bandLast < m_bandFirst) return;
    // For a band of 10 to 39 with 20 to 29 shown, the order is 20 to 29, then 30 to 39, then 19
    // down to 10, nearest first.
    for (int row = std::max(m_first, m_bandFirst); row <= std::min(m_last, m_bandLast); ++row)
        ask(row, false);
    for (int row = m_last + 1; row <= m_bandLast; ++row)
        ask(row, false);
    // The minimum matters when rows vanished below the range. With 50 to 59 shown and 30 rows
    // left, the band is row 29 alone; the two loops above ask nothing and this one starts at 29
    // instead of 49, which has no item.
    for (int row = std::min(m_first, m_bandLast + 1) - 1; row >= m_bandFirst; --row)
        ask(row, false);
}

void PaneRolesUpdater::updateShownItems() {
    // Pictures of items no longer shown are not wanted; those shown are asked for in order.
    QSet<QString> shown;
    // Without a size the set stays empty, and the loop below cancels whatever is still under way.
    if (m_thumbnailSize > 0)
        for (const ShownItem& one : std::as_const(*m_shownItems))
            shown.insert(Thumbnails::key(one.item, m_thumbnailSize, false));
    for (auto it = m_drawing.begin(); it != m_drawing.end();) {
        // The drawn flag does not count here: the items the view names decide alone.
        if (!shown.contains(it.key())) {
            Thumbnails::shared().cancel(it.key(), this);
            it = m_drawing.erase(it);
        } else {
            ++it;
        }
    }
    // A row number outside the model is passed on as -1. The picture then has no index, and its
    // arrival is told by URL.
    if (m_thumbnailSize > 0)
        for (const ShownItem& one : std::as_const(*m_shownItems))
            askThumbnail(one.row >= 0 && one.row < m_model->rowCount() ? one.row : -1, one.item, false);
}

void PaneRolesUpdater::drawn(int row) {
    // Asks straight away, not through m_soon. The range is checked here because
    // PaneItemModel::item() does not check it.
    if (row >= 0 && row < m_model->rowCount()) ask(row, true);
}

// Each part first looks whether its answer is known or awaited, so update() can call this for the
// whole band on every pass and only what is missing is requested.
void PaneRolesUpdater::ask(int row, bool drawn) {
    const FileItem& item = m_model->item(row);
    if (m_thumbnailSize > 0 && !m_shownItems) askThumbnail(row, item, drawn);
    if (m_wantsGit && !m_gitShown.contains(item.url())) {
        // Starts the read of the folder's repository once; its answer comes
        // as an update.
        m_gitShown.insert(item.url(), gitState(item));
    }
    if (item.kind != FileItem::Kind::folder) return;
    if (m_wantsPeeks) {
        FolderPeek& peeks = FolderPeek::shared();
        const QString peekKey = FolderPeek::key(item);
        if (!m_peeking.contains(peekKey) && !peeks.info(item)) {
            peeks.request(item, Preferences::shared().showHidden());
            if (peeks.isPending(item)) m_peeking.insert(peekKey, {QPersistentModelIndex(m_model->index(row, 0)), drawn});
        }
    }
    if (!m_wantsSizes) return;
    FolderSizes& sizes = FolderSizes::shared();
    const QUrl folder = item.url();
    if (sizes.sizeOf(folder)) return;
    const QString key = FolderSizes::key(folder);
    if (m_requested.contains(key)) return;
    // The entry depends on isInFlight() after the request: if nothing is under way, no entry is
    // left to block a later pass.
    sizes.request(folder);
    // A drawn row's request is not the band's to drop (the band may not
    // have been reported yet); a new folder still cancels it.
    if (sizes.isInFlight(folder))
        m_requested.insert(key, {folder, QPersistentModelIndex(m_model->index(row, 0)), !drawn});
}

void PaneRolesUpdater::askThumbnail(int row, const FileItem& item, bool drawn) {
    if (!wantsThumbnail(item)) return;
    const QString key = Thumbnails::key(item, m_thumbnailSize, false);
    if (m_pictures.contains(key) || m_drawing.contains(key)) return;
    // The entry goes in before the request, so pictureArrived() finds it even if the answer were
    // to come during request() itself.
    m_drawing.insert(key,
                     {row >= 0 ? QPersistentModelIndex(m_model->index(row, 0)) : QPersistentModelIndex(), drawn,
                      item.url()});
    const QPointer<PaneRolesUpdater> self = this;
    Thumbnails::shared().request(item, m_thumbnailSize, false, this, [self, key](const QImage& image) {
        if (self) self->pictureArrived(key, image);
    });
}

void PaneRolesUpdater::pictureArrived(const QString& key, const QImage& image) {
    // A missing entry means the picture was given up meanwhile, by a new folder, size or rule or
    // by scrolling on.
    const auto it = m_drawing.constFind(key);
    if (it == m_drawing.cend()) return;
    // Index and URL are copied because erasing the entry ends the iterator. The entry goes before
    // the signals, so a slot that calls back in sees the request as finished.
    const QPersistentModelIndex row = it.value().row;
    const QUrl url = it.value().url;
    m_drawing.erase(it);
    // The cost is in kilobytes: 256 by 256 pixels at 4 bytes make 262144 bytes, cost 256. An empty
    // image costs 1 and is stored too, so an item without a picture is not asked for again while
    // it stays cached.
    m_pictures.insert(key, new QImage(image), std::max<int>(1, int(image.sizeInBytes() / 1024)));
    // The index is invalid for an item that was no row and for a row removed since.
    if (row.isValid())
        Q_EMIT m_model->dataChanged(m_model->index(row.row(), 0),
                                    m_model->index(row.row(), PaneItemModel::numberOfColumns - 1), {thumbnailRole});
    else if (m_shownItems)
        Q_EMIT shownItemPictureArrived(url);
}

// The result is the item's own state as a number, 0 for a folder without one that contains
// changes, and -1 for no badge, which includes a status that is not there yet.
int PaneRolesUpdater::gitState(const FileItem& item) {
    if (item.parent.scheme() != QLatin1String("file")) return -1;
    const std::optional<GitStatus> status = GitCache::shared().status(item.parent);
    if (!status) return -1;
    if (const std::optional<GitStatus::State> state = status->stateOf(item.url())) return int(*state);
    if (item.kind == FileItem::Kind::folder && status->containsChanges(item.url())) return 0;
    return -1;
}

void PaneRolesUpdater::gitUpdated() {
    if (!m_wantsGit || m_bandLast < m_bandFirst) return;
    // Only the rows whose badge differs from the one drawn are told.
    for (int row = m_bandFirst; row <= m_bandLast && row < m_model->rowCount(); ++row) {
        const FileItem& item = m_model->item(row);
        const int state = gitState(item);
        const auto shown = m_gitShown.find(item.url());
        // The state last noted equals the new one, so the row needs no repaint.
        if (shown != m_gitShown.end() && *shown == state) continue;
        m_gitShown.insert(item.url(), state);
        if (shown == m_gitShown.end() && state < 0) continue;
        Q_EMIT m_model->dataChanged(m_model->index(row, 0),
                                    m_model->index(row, PaneItemModel::numberOfColumns - 1), {gitRole});
    }
}

void PaneRolesUpdater::cloudUpdated(const QByteArray& wanted) {
    // The rows drawn with that item (every local row when all states went)
    // draw anew; items on servers have no such state.
    for (int row = m_bandFirst; row <= m_bandLast && row < m_model->rowCount(); ++row) {
        const FileItem& item = m_model->item(row);
        if (item.parent.scheme() != QLatin1String("file")) continue;
        QByteArray itemPath = item.path();
        // A folder's path may end in a slash while the path compared does not: "/a/b/" becomes
        // "/a/b". The size test keeps the root "/" whole.
        if (itemPath.size() > 1 && itemPath.endsWith('/')) itemPath.chop(1);
        if (!wanted.isEmpty() && itemPath != wanted) continue;
        Q_EMIT m_model->dataChanged(m_model->index(row, 0),
                                    m_model->index(row, PaneItemModel::numberOfColumns - 1), {cloudRole});
    }
}

void PaneRolesUpdater::cancelAll() {
    // The folders are collected before m_requested is cleared, since pending() reads them from
    // there.
    QList<QUrl> folders = pending();
    m_requested.clear();
    m_peeking.clear();
    cancelThumbnails();
    m_gitShown.clear();
    if (!folders.isEmpty()) FolderSizes::shared().cancel(folders);
}

void PaneRolesUpdater::measured(const QString& key) {
    const auto it = m_requested.constFind(key);
    // FolderSizes is shared, so this also hears of folders that this pane never asked for or has
    // given up.
    if (it == m_requested.cend()) return;
    const QPersistentModelIndex row = it.value().row;
    m_requested.erase(it);
    // An outside folder has no row to repaint; sizeMeasured tells the view about it, and is sent
    // for rows as well.
    if (row.isValid()) m_model->lateDataChanged(row.row());
    Q_EMIT sizeMeasured(key);
}

void PaneRolesUpdater::forgetSizes(const QSet<QString>& keys) {
    // Rows in the band whose sizes went are asked for again; the rows and
    // the views' other folders draw the new answers as they come.
    if (m_wantsSizes)
        for (int row = m_bandFirst; row <= m_bandLast && row < m_model->rowCount(); ++row) {
            const FileItem& item = m_model->item(row);
            // One match is enough, because update() goes through the whole band anyway.
            if (item.kind == FileItem::Kind::folder && keys.contains(FolderSizes::key(item.url()))) {
                m_soon->start();
                break;
            }
        }
    // Sent even when this pane wants no sizes or has no such row, as a view may show these folders
    // elsewhere.
    if (!keys.isEmpty()) Q_EMIT sizesForgotten(keys);
}

void PaneRolesUpdater::peeked(const QString& key) {
    const auto it = m_peeking.constFind(key);
    // Entries dropped by update(), cancelAll() or setWantsPeeks() end here, as do peeks that other
    // users of FolderPeek asked for.
    if (it == m_peeking.cend()) return;
    const QPersistentModelIndex row = it.value().first;
    m_peeking.erase(it);
    // The rows hold no peeks of their own: the change says only that the
    // row's late data is there.
    if (row.isValid())
        Q_EMIT m_model->dataChanged(m_model->index(row.row(), 0),
                                    m_model->index(row.row(), PaneItemModel::numberOfColumns - 1), {peekRole});
}

} // namespace kestrove
