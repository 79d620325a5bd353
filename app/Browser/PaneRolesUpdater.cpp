#include "Browser/PaneRolesUpdater.h"

#include "Browser/PaneItemModel.h"
#include "Support/FolderSizes.h"
#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace kestrove {

PaneRolesUpdater::PaneRolesUpdater(PaneItemModel* model, QObject* parent) : QObject(parent), m_model(model) {
    m_soon = new QTimer(this);
    m_soon->setSingleShot(true);
    m_soon->setInterval(0);
    connect(m_soon, &QTimer::timeout, this, &PaneRolesUpdater::update);
    // New rows (a new folder): nothing asked for the old ones is wanted.
    // Nothing of the new rows is shown until the view says which are.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        cancelAll();
        m_first = 0;
        m_last = -1;
    });
    connect(m_model, &QAbstractItemModel::modelReset, m_soon, qOverload<>(&QTimer::start));
    connect(m_model, &QAbstractItemModel::rowsInserted, m_soon, qOverload<>(&QTimer::start));
    connect(m_model, &QAbstractItemModel::rowsRemoved, m_soon, qOverload<>(&QTimer::start));
    connect(m_model, &QAbstractItemModel::layoutChanged, m_soon, qOverload<>(&QTimer::start));
    QPointer<PaneRolesUpdater> weak(this);
    m_sizeObserver = NotificationCenter::shared().addObserver(
        FolderSizes::didMeasure,
        [weak](const Notification& note) {
            if (weak) weak->measured(note.userInfo.value(QStringLiteral("path")).toString());
        },
        this);
}

PaneRolesUpdater::~PaneRolesUpdater() {
    NotificationCenter::shared().removeObserver(m_sizeObserver);
    cancelAll();
}

void PaneRolesUpdater::setVisibleRange(int first, int last) {
    if (first == m_first && last == m_last) return;
    m_first = first;
    m_last = last;
    m_soon->start();
}

void PaneRolesUpdater::requestOutside(const QUrl& folder) {
    FolderSizes& sizes = FolderSizes::shared();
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
        m_bandFirst = std::clamp(m_first - height, 0, rows - 1);
        m_bandLast = std::clamp(m_last + height, 0, rows - 1);
    }
    // Rows that left the band give up their place in the queue.
    QList<QUrl> dropped;
    for (auto it = m_requested.begin(); it != m_requested.end();) {
        const QPersistentModelIndex& row = it.value().row;
        if (it.value().isRow && (!row.isValid() || row.row() < m_bandFirst || row.row() > m_bandLast)) {
            dropped.append(it.value().folder);
            it = m_requested.erase(it);
        } else {
            ++it;
        }
    }
    FolderSizes& sizes = FolderSizes::shared();
    if (!dropped.isEmpty()) sizes.cancel(dropped);
    // The shown rows first, then the band below and above them.
    const auto ask = [&](int row) {
        const FileItem& item = m_model->item(row);
        if (item.kind != FileItem::Kind::folder) return;
        const QUrl folder = item.url();
        if (sizes.sizeOf(folder)) return;
        const QString key = FolderSizes::key(folder);
        if (m_requested.contains(key)) return;
        sizes.request(folder);
        if (sizes.isInFlight(folder)) m_requested.insert(key, {folder, QPersistentModelIndex(m_model->index(row, 0)), true});
    };
    if (m_bandLast < m_bandFirst) return;
    for (int row = std::max(m_first, m_bandFirst); row <= std::min(m_last, m_bandLast); ++row)
        ask(row);
    for (int row = m_last + 1; row <= m_bandLast; ++row)
        ask(row);
    for (int row = std::min(m_first, m_bandLast + 1) - 1; row >= m_bandFirst; --row)
        ask(row);
}

void PaneRolesUpdater::cancelAll() {
    QList<QUrl> folders = pending();
    m_requested.clear();
    if (!folders.isEmpty()) FolderSizes::shared().cancel(folders);
}

void PaneRolesUpdater::measured(const QString& key) {
    const auto it = m_requested.constFind(key);
    if (it == m_requested.cend()) return;
    const QPersistentModelIndex row = it.value().row;
    m_requested.erase(it);
    if (row.isValid()) m_model->lateDataChanged(row.row());
    Q_EMIT sizeMeasured(key);
}

} // namespace kestrove
