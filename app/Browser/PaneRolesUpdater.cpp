/*
 * Decides which folder rows need a size or a peek, asks the shared FolderSizes and FolderPeek for
 * them, and passes the answers on to the model. Changes of the range, the peek setting or the
 * model start a zero-delay timer, whose update() moves the band, drops requests that left it and
 * calls ask() for the rest. Answers come back as notifications carrying a key, which measured()
 * and peeked() look up in the two tables of open requests. An entry must therefore stay in its
 * table until it is answered or given up.
 */
#include "Browser/PaneRolesUpdater.h"

#include "Browser/FolderPeek.h"
#include "Browser/PaneItemModel.h"
#include "Support/Preferences.h"
#include "Support/FolderSizes.h"
#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace kestrove {

PaneRolesUpdater::PaneRolesUpdater(PaneItemModel* model, QObject* parent) : QObject(parent), m_model(model) {
    // Several signals in one turn of the event loop restart the same timer and end in a single
    // update, which runs after the model has finished changing.
    m_soon = new QTimer(this);
    m_soon->setSingleShot(true);
    m_soon->setInterval(0);
    connect(m_soon, &QTimer::timeout, this, &PaneRolesUpdater::update);
    // New rows (a new folder): nothing asked for the old ones is wanted.
    // Nothing of the new rows is shown until the view says which are.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // This has to happen before the reset, while the entries still stand for the old rows. The
        // empty range set next keeps the update after the reset from asking for new rows at the
        // old scroll position.
        cancelAll();
        m_first = 0;
        m_last = -1;
    });
    connect(m_model, &QAbstractItemModel::modelReset, m_soon, qOverload<>(&QTimer::start));
    connect(m_model, &QAbstractItemModel::rowsInserted, m_soon, qOverload<>(&QTimer::start));
    connect(m_model, &QAbstractItemModel::rowsRemoved, m_soon, qOverload<>(&QTimer::start));
    connect(m_model, &QAbstractItemModel::layoutChanged, m_soon, qOverload<>(&QTimer::start));
    // The observers hold the updater weakly, so a notification that reaches them after it has gone
    // does nothing.
    QPointer<PaneRolesUpdater> weak(this);
    m_sizeObserver = NotificationCenter::shared().addObserver(
        FolderSizes::didMeasure,
        [weak](const Notification& note) {
            if (weak) weak->measured(note.userInfo.value(QStringLiteral("path")).toString());
        },
        this);
    m_peekObserver = NotificationCenter::shared().addObserver(
        FolderPeek::didPeek,
        [weak](const Notification& note) {
            if (weak) weak->peeked(note.userInfo.value(QStringLiteral("path")).toString());
        },
        this);
}

// The observers go first, so that no answer calls back in while the remaining requests are
// cancelled.
PaneRolesUpdater::~PaneRolesUpdater() {
    NotificationCenter::shared().removeObserver(m_sizeObserver);
    NotificationCenter::shared().removeObserver(m_peekObserver);
    cancelAll();
}

void PaneRolesUpdater::setVisibleRange(int first, int last) {
    if (first == m_first && last == m_last) return;
    m_first = first;
    m_last = last;
    m_soon->start();
}

void PaneRolesUpdater::setWantsPeeks(bool wants) {
    if (wants == m_wantsPeeks) return;
    m_wantsPeeks = wants;
    // Answers still on their way then find no entry, and peeked() ignores them.
    if (!wants) m_peeking.clear();
    m_soon->start();
}

void PaneRolesUpdater::requestOutside(const QUrl& folder) {
    FolderSizes& sizes = FolderSizes::shared();
    if (sizes.sizeOf(folder)) return;
    const QString key = FolderSizes::key(folder);
    if (m_requested.contains(key)) return;
    sizes.request(folder);
    // Recorded only if the request is really under way. An entry that no answer will clear would
    // stay in the table and block later requests for the same folder. The false flag keeps the
    // band from dropping it; cancelAll() still does.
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
        // With rows 20 to 29 of 100 shown, the height is 10 and the band is 10 to 39. With rows 0
        // to 9 of 15 shown, it is 0 to 14.
        m_bandFirst = std::clamp(m_first - height, 0, rows - 1);
        m_bandLast = std::clamp(m_last + height, 0, rows - 1);
    }
    // Rows that left the band give up their place in the queue.
    QList<QUrl> dropped;
    for (auto it = m_requested.begin(); it != m_requested.end();) {
        const QPersistentModelIndex& row = it.value().row;
        // A persistent index follows its row through sorting and insertions and turns invalid when
        // the row is removed, so a removed row counts as having left the band.
        if (it.value().isRow && (!row.isValid() || row.row() < m_bandFirst || row.row() > m_bandLast)) {
            dropped.append(it.value().folder);
            it = m_requested.erase(it);
        } else {
            ++it;
        }
    }
    FolderSizes& sizes = FolderSizes::shared();
    // Cancelled before the new rows are asked for below, so that old requests don't stay ahead of
    // them.
    if (!dropped.isEmpty()) sizes.cancel(dropped);
    // A peek has no queue place to give up; its answer is no longer wanted.
    for (auto it = m_peeking.begin(); it != m_peeking.end();) {
        const QPersistentModelIndex& row = it.value().first;
        if (!it.value().second && (!row.isValid() || row.row() < m_bandFirst || row.row() > m_bandLast))
            it = m_peeking.erase(it);
        else
            ++it;
    }
    // The shown rows first, then the band below and above them.
    if (m_bandLast < m_bandFirst) return;
    for (int row = std::max(m_first, m_bandFirst); row <= std::min(m_last, m_bandLast); ++row)
        ask(row, false);
    for (int row = m_last + 1; row <= m_bandLast; ++row)
        ask(row, false);
    // Goes upwards from the row above the shown ones: for 20 to 29 shown, the order is 20 to 29,
    // 30 to 39, then 19 down to 10. The minimum matters when the model has shrunk below the range:
    // with 5 rows left the band is row 4 alone, and the loop starts at 4 instead of 19.
    for (int row = std::min(m_first, m_bandLast + 1) - 1; row >= m_bandFirst; --row)
        ask(row, false);
}

// A row outside the model is ignored, since ask() reads the item without a check of its own.
void PaneRolesUpdater::drawn(int row) {
    if (row >= 0 && row < m_model->rowCount()) ask(row, true);
}

// Peek and size are independent: a known or requested peek doesn't stop the size from being asked
// for. An entry already in a table keeps the flag it was given first, even if the row is drawn
// later.
void PaneRolesUpdater::ask(int row, bool drawn) {
    const FileItem& item = m_model->item(row);
    if (item.kind != FileItem::Kind::folder) return;
    if (m_wantsPeeks) {
        FolderPeek& peeks = FolderPeek::shared();
        const QString peekKey = FolderPeek::key(item);
        if (!m_peeking.contains(peekKey) && !peeks.info(item)) {
            peeks.request(item, Preferences::shared().showHidden());
            if (peeks.isPending(item)) m_peeking.insert(peekKey, {QPersistentModelIndex(m_model->index(row, 0)), drawn});
        }
    }
    FolderSizes& sizes = FolderSizes::shared();
    const QUrl folder = item.url();
    if (sizes.sizeOf(folder)) return;
    const QString key = FolderSizes::key(folder);
    if (m_requested.contains(key)) return;
    sizes.request(folder);
    // A drawn row's request is not the band's to drop (the band may not
    // have been reported yet); a new folder still cancels it.
    if (sizes.isInFlight(folder))
        m_requested.insert(key, {folder, QPersistentModelIndex(m_model->index(row, 0)), !drawn});
}

// The folders are copied out before the table is cleared, because the cancel call still needs
// them. Peeks are merely forgotten.
void PaneRolesUpdater::cancelAll() {
    QList<QUrl> folders = pending();
    m_requested.clear();
    m_peeking.clear();
    if (!folders.isEmpty()) FolderSizes::shared().cancel(folders);
}

// The notification is shared, so sizes asked for elsewhere arrive here too and are skipped when
// this pane has no entry for the key. An outside folder has an invalid row: the model is left
// alone and just the signal goes out.
void PaneRolesUpdater::measured(const QString& key) {
    const auto it = m_requested.constFind(key);
    if (it == m_requested.cend()) return;
    // Copied first, since erasing the entry ends the iterator.
    const QPersistentModelIndex row = it.value().row;
    m_requested.erase(it);
    if (row.isValid()) m_model->lateDataChanged(row.row());
    Q_EMIT sizeMeasured(key);
}

void PaneRolesUpdater::peeked(const QString& key) {
    const auto it = m_peeking.constFind(key);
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
