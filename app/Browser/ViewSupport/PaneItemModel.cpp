#include "Browser/ViewSupport/PaneItemModel.h"

#include "FileCore/NameKey.h"
#include "Support/FolderSizes.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/WorkPools.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace kestrove {

namespace {

// An item's identity across listings: its file identifier and name within
// its folder; a second entry with the same identity counts separately. A
// renamed item keeps its identifier and creation date, so it is matched by
// those (a file that merely reused a deleted file's identifier is not).
struct Identity {
    uint64_t id;
    size_t parent;
    size_t name;
    uint32_t occurrence;
    bool operator==(const Identity&) const = default;
};
size_t qHash(const Identity& key, size_t seed = 0) noexcept {
    return qHashMulti(seed, key.id, key.parent, key.name, key.occurrence);
}

bool sameText(const QString& a, const QString& b) {
    return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
}

// Compares the items of two values that both stay alive while it is used.
// The items of one folder share their parent's data, and so do an item's
// copies (a listing read in parallel has one per reader): a pair of parents
// found equal once is not compared again.
class Comparer {
public:
    bool sameURL(const QUrl& a, const QUrl& b) {
        const void* left = const_cast<QUrl&>(a).data_ptr();
        const void* right = const_cast<QUrl&>(b).data_ptr();
        if (left == right || (left == m_left && right == m_right)) return true;
        const std::pair<const void*, const void*> pair(left, right);
        if (!m_equal.contains(pair)) {
            if (!(a == b)) return false;
            m_equal.insert(pair);
        }
        m_left = left;
        m_right = right;
        return true;
    }
    // FileItem's equality, field by field with the cheap fields first: a
    // watcher tick compares every row.
    bool sameItem(const FileItem& a, const FileItem& b) {
        static_assert(sizeof(FileItem) == 144, "a new field of FileItem belongs in sameItem()");
        return a.id == b.id && a.kind == b.kind && a.size == b.size && a.allocatedSize == b.allocatedSize &&
               a.created == b.created && a.modified == b.modified && a.added == b.added && a.flags == b.flags &&
               a.entryCount == b.entryCount && a.customIcon == b.customIcon && sameText(a.name, b.name) &&
               sameURL(a.parent, b.parent);
    }
    bool sameIdentity(const FileItem& a, const FileItem& b) {
        return a.id == b.id && (sameText(a.name, b.name) || a.created == b.created) &&
               sameURL(a.parent, b.parent);
    }

private:
    const void* m_left = nullptr;
    const void* m_right = nullptr;
    QSet<std::pair<const void*, const void*>> m_equal;
};

// The identities of a list of items in order.
template <typename At> std::vector<Identity> identities(qsizetype count, At at) {
    std::vector<Identity> keys;
    keys.reserve(size_t(count));
    const QUrl* lastParent = nullptr;
    size_t lastHash = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const FileItem& item = at(i);
        if (!lastParent || !(*lastParent == item.parent)) {
            lastParent = &item.parent;
            lastHash = qHash(item.parent);
        }
        keys.push_back(Identity{item.id, lastHash, qHash(item.name), 0});
    }
    // Duplicates are rare; number them only when there are any.
    QHash<Identity, uint32_t> counts;
    counts.reserve(qsizetype(keys.size()));
    for (Identity& key : keys) {
        auto it = counts.find(key);
        if (it == counts.end())
            counts.insert(key, 1);
        else
            key.occurrence = (*it)++;
    }
    return keys;
}

} // namespace

PaneItemModel::PaneItemModel(QObject* parent) : QAbstractTableModel(parent) {
    // Whatever changes the rows changes the names they show; a measured size does not.
    const auto forget = [this] { m_folded.clear(); };
    connect(this, &QAbstractItemModel::modelReset, this, forget);
    connect(this, &QAbstractItemModel::rowsInserted, this, forget);
    connect(this, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(this, &QAbstractItemModel::layoutChanged, this, forget);
    connect(this, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles != QList<int>{measuredSizeRole}) m_folded.clear();
            });
}

void PaneItemModel::setContents(const FolderContents& contents) {
    apply(contents, true);
}

namespace {

// The runs of consecutive numbers in an ascending list, as (first, last).
std::vector<std::pair<qsizetype, qsizetype>> runsOf(const QList<qsizetype>& rows) {
    std::vector<std::pair<qsizetype, qsizetype>> runs;
    for (qsizetype k = 0; k < rows.size();) {
        qsizetype last = k;
        while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1)
            ++last;
        runs.emplace_back(rows[k], rows[last]);
        k = last + 1;
    }
    return runs;
}

// Whether a list holds ascending rows below `count`.
bool ascendingBelow(const QList<qsizetype>& rows, qsizetype count) {
    for (qsizetype k = 0; k < rows.size(); ++k)
        if (rows[k] < 0 || rows[k] >= count || (k > 0 && rows[k] <= rows[k - 1])) return false;
    return true;
}

// What an update did to the rows shown: each changed row with the row it had.
struct RowDelta {
    QList<qsizetype> removed, inserted;
    std::vector<std::pair<qsizetype, qsizetype>> changed; // new row, old row; by new row
    bool orderKept = true;
};

// The place of a row among those kept: its number without the `gaps` before it.
qsizetype keptPlace(const QList<qsizetype>& gaps, qsizetype row) {
    return row - qsizetype(std::lower_bound(gaps.begin(), gaps.end(), row) - gaps.begin());
}

// The rows of an update that kept the order of the rows that stay. A renamed
// item (a row gone and a row come with one file identifier, folder and
// creation date) becomes one changed row, which may move.
RowDelta deltaOf(const FolderContents::RowChanges& given, const std::vector<const FileItem*>& rows,
                 const VisibleItems& next) {
    RowDelta delta;
    // The k-th kept row is the k-th row that was not removed.
    qsizetype before = 0, gone = 0;
    for (const qsizetype row : given.changed) {
        while (before < given.inserted.size() && given.inserted[before] < row)
            ++before;
        const qsizetype place = row - before;
        qsizetype was = place + gone;
        while (gone < given.removed.size() && given.removed[gone] <= was)
            was = place + ++gone;
        delta.changed.emplace_back(row, was);
    }
    QMultiHash<uint64_t, qsizetype> goneIds; // identifier -> position in `removed`
    if (!given.inserted.isEmpty()) {
        goneIds.reserve(given.removed.size());
        for (qsizetype k = 0; k < given.removed.size(); ++k)
            if (const uint64_t id = rows[size_t(given.removed[k])]->id) goneIds.insert(id, k);
    }
    std::vector<uint8_t> removedUsed(size_t(given.removed.size()), 0);
    for (const qsizetype row : given.inserted) {
        const FileItem& now = next.at(row);
        bool renamed = false;
        for (auto it = goneIds.find(now.id); !goneIds.isEmpty() && it != goneIds.end() && it.key() == now.id; ++it) {
            const FileItem& was = *rows[size_t(given.removed[*it])];
            if (was.created != now.created || !(was.parent == now.parent)) continue;
            delta.changed.emplace_back(row, given.removed[*it]);
            removedUsed[size_t(*it)] = 1;
            goneIds.erase(it);
            renamed = true;
            break;
        }
        if (!renamed) delta.inserted.append(row);
    }
    for (qsizetype k = 0; k < given.removed.size(); ++k)
        if (!removedUsed[size_t(k)]) delta.removed.append(given.removed[k]);
    if (qsizetype(delta.changed.size()) > given.changed.size()) {
        delta.orderKept = false;
        std::sort(delta.changed.begin(), delta.changed.end());
    }
    return delta;
}

} // namespace

bool PaneItemModel::apply(const FolderContents& contents, bool reset) {
    const VisibleItems& next = contents.visible();
    if (!reset && m_serial != 0 && contents.serial() == m_serial && next.size() == qsizetype(m_rows.size())) {
        // The value shown (a copy of it): nothing to tell the views.
        m_items = next;
        for (qsizetype row = 0; row < next.size(); ++row)
            m_rows[size_t(row)] = &m_items.at(row);
        return false;
    }
    const auto& changes = contents.rowChanges();
    std::optional<bool> wasReset;
    if (!reset && changes && m_serial != 0 && changes->from == m_serial && !m_rows.empty())
        wasReset = applyRowChanges(next, *changes);
    if (!wasReset) wasReset = apply(next, reset);
    m_serial = contents.serial();
    return *wasReset;
}

std::optional<bool> PaneItemModel::applyRowChanges(const VisibleItems& next,
                                                   const FolderContents::RowChanges& given) {
    const qsizetype oldCount = qsizetype(m_rows.size());
    const qsizetype newCount = next.size();
    // A changed item that moved is found by comparison; so are row changes
    // that do not fit the rows shown.
    if (!given.orderKept || oldCount - given.removed.size() + given.inserted.size() != newCount ||
        !ascendingBelow(given.removed, oldCount) || !ascendingBelow(given.inserted, newCount) ||
        !ascendingBelow(given.changed, newCount))
        return std::nullopt;
    const RowDelta changes = deltaOf(given, m_rows, next);
    const auto removedRuns = runsOf(changes.removed);
    const auto insertedRuns = runsOf(changes.inserted);
    if (qsizetype(removedRuns.size() + insertedRuns.size()) > maximumRuns) {
        resetTo(next);
        return true;
    }
    VisibleItems old = m_items; // keeps the old rows' items alive
    m_items = next;

    // 1. Removed runs, from the end so earlier rows keep their numbers.
    for (auto run = removedRuns.rbegin(); run != removedRuns.rend(); ++run) {
        beginRemoveRows({}, int(run->first), int(run->second));
        m_rows.erase(m_rows.begin() + run->first, m_rows.begin() + run->second + 1);
        endRemoveRows();
    }
    // 2. Renamed items take their new places among the rows kept.
    if (!changes.orderKept) {
        std::vector<std::pair<qsizetype, qsizetype>> moves;
        moves.reserve(changes.changed.size());
        for (const auto& [row, was] : changes.changed)
            moves.emplace_back(keptPlace(changes.removed, was), keptPlace(changes.inserted, row));
        moveKeptRows(moves);
    }
    // 3. Inserted runs, front to back: the rows before each are in place.
    for (const auto& [first, last] : insertedRuns) {
        beginInsertRows({}, int(first), int(last));
        std::vector<const FileItem*> inserted;
        inserted.reserve(size_t(last - first + 1));
        for (qsizetype row = first; row <= last; ++row)
            inserted.push_back(&m_items.at(row));
        m_rows.insert(m_rows.begin() + first, inserted.begin(), inserted.end());
        endInsertRows();
    }
    // 4. Every row now shows the new value; the changed ones say so.
    Q_ASSERT(qsizetype(m_rows.size()) == newCount);
    for (qsizetype row = 0; row < newCount; ++row)
        m_rows[size_t(row)] = &m_items.at(row);
    for (size_t k = 0; k < changes.changed.size();) {
        size_t last = k;
        while (last + 1 < changes.changed.size() && changes.changed[last + 1].first == changes.changed[last].first + 1)
            ++last;
        Q_EMIT dataChanged(index(int(changes.changed[k].first), 0),
                           index(int(changes.changed[last].first), numberOfColumns - 1));
        k = last + 1;
    }
    // The old value is often the last holder of a large folder's records:
    // they are let go of off the main thread.
    WorkPools::cpu()->start([old = std::move(old)] {});
    return false;
}

void PaneItemModel::moveKeptRows(const std::vector<std::pair<qsizetype, qsizetype>>& moves) {
    // Only the span between the first and the last place a moved row leaves
    // or takes is re-ordered.
    qsizetype low = qsizetype(m_rows.size()), high = -1;
    for (const auto& [from, to] : moves) {
        low = std::min({low, from, to});
        high = std::max({high, from, to});
    }
    if (high < low) return;
    const size_t span = size_t(high - low + 1);
    std::vector<qsizetype> target(span, -1); // new place of each place in the span
    std::vector<uint8_t> taken(span, 0);
    for (const auto& [from, to] : moves) {
        target[size_t(from - low)] = to;
        taken[size_t(to - low)] = 1;
    }
    qsizetype free = low;
    bool moved = false;
    for (size_t i = 0; i < span; ++i) {
        if (target[i] < 0) {
            while (taken[size_t(free - low)])
                ++free;
            target[i] = free++;
        }
        moved = moved || target[i] != low + qsizetype(i);
    }
    if (!moved) return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
        const qsizetype row = index.row();
        to.append(row >= low && row <= high ? createIndex(int(target[size_t(row - low)]), index.column())
                                            : index);
    }
    std::vector<const FileItem*> rows(span);
    for (size_t i = 0; i < span; ++i)
        rows[size_t(target[i] - low)] = m_rows[size_t(low) + i];
    std::copy(rows.begin(), rows.end(), m_rows.begin() + low);
    changePersistentIndexList(from, to);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void PaneItemModel::resetTo(const VisibleItems& next) {
    beginResetModel();
    m_items = next;
    // Room for rows that come later, so that one more row does not move them all.
    m_rows.reserve(size_t(m_items.size() + m_items.size() / 16 + 16));
    m_rows.resize(size_t(m_items.size()));
    for (qsizetype i = 0; i < m_items.size(); ++i)
        m_rows[size_t(i)] = &m_items.at(i);
    endResetModel();
}

bool PaneItemModel::apply(const VisibleItems& next, bool reset) {
    m_serial = 0;
    // A value many times larger (a large folder after its first entries)
    // would only end in a reset after matching every item.
    const bool grewMuch = next.size() > 4 * qsizetype(m_rows.size()) + 4 * maximumRuns;
    if (reset || m_rows.empty() || next.isEmpty() || grewMuch) {
        resetTo(next);
        return true;
    }
    const VisibleItems old = m_items; // keeps the old rows' items alive
    m_items = next;
    const qsizetype newCount = next.size();
    const auto newItem = [&](qsizetype i) -> const FileItem& { return m_items.at(i); };

    // The rows that keep their place at either end: only the rows between
    // them are matched by identity (one file added, removed or renamed
    // leaves a window of one row, or of the rows a rename moves across).
    const qsizetype oldCount = qsizetype(m_rows.size());
    const qsizetype shorter = std::min(oldCount, newCount);
    Comparer compare;
    std::vector<qsizetype> changedRows; // rows whose item changed in place, by their new number
    qsizetype first = 0;
    for (; first < shorter; ++first) {
        const FileItem& was = *m_rows[size_t(first)];
        if (compare.sameItem(was, newItem(first))) continue;
        if (!compare.sameIdentity(was, newItem(first))) break;
        changedRows.push_back(first);
    }
    qsizetype tail = 0;
    for (; tail < shorter - first; ++tail) {
        const FileItem& was = *m_rows[size_t(oldCount - 1 - tail)];
        const FileItem& now = newItem(newCount - 1 - tail);
        if (compare.sameItem(was, now)) continue;
        if (!compare.sameIdentity(was, now)) break;
        changedRows.push_back(newCount - 1 - tail);
    }
    const qsizetype oldWindow = oldCount - first - tail;
    const qsizetype newWindow = newCount - first - tail;

    if (oldWindow > 0 || newWindow > 0) {
        // Keys of the window's rows, numbered from `first`.
        std::vector<Identity> newKeys =
            identities(newWindow, [&](qsizetype i) -> const FileItem& { return newItem(first + i); });
        std::vector<Identity> oldKeys = identities(
            oldWindow, [&](qsizetype i) -> const FileItem& { return *m_rows[size_t(first + i)]; });
        QHash<Identity, int> newRow;
        newRow.reserve(newWindow);
        for (qsizetype i = 0; i < newWindow; ++i)
            newRow.insert(newKeys[size_t(i)], int(i));
        QSet<Identity> inOld;
        inOld.reserve(oldWindow);
        for (const Identity& key : oldKeys)
            inOld.insert(key);
        // Renamed items: an old row and a new row left unmatched that share
        // identifier, folder and creation date are one item.
        QMultiHash<uint64_t, size_t> unmatchedOld;
        for (size_t i = 0; i < oldKeys.size(); ++i)
            if (!newRow.contains(oldKeys[i])) unmatchedOld.insert(oldKeys[i].id, i);
        for (qsizetype j = 0; !unmatchedOld.isEmpty() && j < newWindow; ++j) {
            Identity& key = newKeys[size_t(j)];
            if (inOld.contains(key)) continue;
            for (auto it = unmatchedOld.find(key.id); it != unmatchedOld.end() && it.key() == key.id; ++it) {
                const Identity& was = oldKeys[*it];
                if (was.parent != key.parent ||
                    m_rows[size_t(first) + *it]->created != newItem(first + j).created)
                    continue;
                newRow.remove(key);
                key = was;
                newRow.insert(key, int(j));
                unmatchedOld.erase(it);
                break;
            }
        }

        // Scattered changes (a folder filling up around its first entries)
        // cost a view more as separate runs than as one reset.
        qsizetype runs = 0;
        for (size_t i = 0; i < oldKeys.size(); ++i)
            if (!newRow.contains(oldKeys[i]) && (i == 0 || newRow.contains(oldKeys[i - 1]))) ++runs;
        for (size_t j = 0; j < newKeys.size(); ++j)
            if (!inOld.contains(newKeys[j]) && (j == 0 || inOld.contains(newKeys[j - 1]))) ++runs;
        if (runs > maximumRuns) {
            m_items = old;
            resetTo(next);
            return true;
        }

        // 1. Removed runs, from the end so earlier rows keep their numbers.
        for (qsizetype at = oldWindow - 1; at >= 0;) {
            if (newRow.contains(oldKeys[size_t(at)])) {
                --at;
                continue;
            }
            qsizetype from = at;
            while (from > 0 && !newRow.contains(oldKeys[size_t(from - 1)]))
                --from;
            beginRemoveRows({}, int(first + from), int(first + at));
            m_rows.erase(m_rows.begin() + first + from, m_rows.begin() + first + at + 1);
            oldKeys.erase(oldKeys.begin() + from, oldKeys.begin() + at + 1);
            endRemoveRows();
            at = from - 1;
        }

        // 2. The window's remaining rows take the new order among themselves.
        const qsizetype kept = qsizetype(oldKeys.size());
        std::vector<int> target(static_cast<size_t>(kept)); // each remaining row's new place in the window
        for (qsizetype i = 0; i < kept; ++i)
            target[size_t(i)] = newRow.value(oldKeys[size_t(i)]);
        if (!std::is_sorted(target.begin(), target.end())) {
            Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            std::vector<size_t> order(static_cast<size_t>(kept));
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return target[a] < target[b]; });
            std::vector<int> position(order.size()); // window row -> window row after sorting
            for (size_t i = 0; i < order.size(); ++i)
                position[order[i]] = int(i);
            const QModelIndexList from = persistentIndexList();
            QModelIndexList to;
            to.reserve(from.size());
            for (const QModelIndex& index : from) {
                const qsizetype row = index.row();
                to.append(row >= first && row < first + kept
                              ? createIndex(int(first) + position[size_t(row - first)], index.column())
                              : index);
            }
            std::vector<const FileItem*> rows(static_cast<size_t>(kept));
            std::vector<Identity> keys(static_cast<size_t>(kept));
            for (size_t i = 0; i < order.size(); ++i) {
                rows[i] = m_rows[size_t(first) + order[i]];
                keys[i] = oldKeys[order[i]];
            }
            std::copy(rows.begin(), rows.end(), m_rows.begin() + first);
            oldKeys = std::move(keys);
            changePersistentIndexList(from, to);
            Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        }

        // 3. Inserted runs, front to back: rows before `at` already match.
        for (qsizetype at = 0; at < newWindow;) {
            if (inOld.contains(newKeys[size_t(at)])) {
                ++at;
                continue;
            }
            qsizetype last = at;
            while (last + 1 < newWindow && !inOld.contains(newKeys[size_t(last + 1)]))
                ++last;
            beginInsertRows({}, int(first + at), int(first + last));
            std::vector<const FileItem*> inserted;
            for (qsizetype i = at; i <= last; ++i)
                inserted.push_back(&newItem(first + i));
            m_rows.insert(m_rows.begin() + first + at, inserted.begin(), inserted.end());
            endInsertRows();
            at = last + 1;
        }
    }

    // 4. Changed rows: those found at either end, and the window's. Every row
    // now points into the new value.
    Q_ASSERT(qsizetype(m_rows.size()) == newCount);
    for (qsizetype row = first; row < newCount - tail; ++row)
        if (!compare.sameItem(*m_rows[size_t(row)], newItem(row))) changedRows.push_back(row);
    for (qsizetype row = 0; row < newCount; ++row)
        m_rows[size_t(row)] = &newItem(row);
    std::sort(changedRows.begin(), changedRows.end());
    for (size_t k = 0; k < changedRows.size();) {
        size_t last = k;
        while (last + 1 < changedRows.size() && changedRows[last + 1] == changedRows[last] + 1)
            ++last;
        Q_EMIT dataChanged(index(int(changedRows[k]), 0), index(int(changedRows[last]), numberOfColumns - 1));
        k = last + 1;
    }
    return false;
}

std::optional<int> PaneItemModel::rowOf(const QUrl& url) const {
    for (size_t row = 0; row < m_rows.size(); ++row)
        if (m_rows[row]->url() == url) return int(row);
    return std::nullopt;
}

const QString& PaneItemModel::foldedName(int row) const {
    if (m_folded.size() != m_rows.size()) m_folded.assign(m_rows.size(), QString());
    QString& folded = m_folded[size_t(row)];
    if (folded.isNull()) {
        folded = NameKey::fold(m_rows[size_t(row)]->name);
        if (folded.isNull()) folded = QLatin1String("");
    }
    return folded;
}

std::optional<int> PaneItemModel::firstRowStartingWith(const QString& folded, int from, bool wraps) const {
    const int count = int(m_rows.size());
    from = std::clamp(from, 0, count);
    for (int row = from; row < count; ++row)
        if (foldedName(row).startsWith(folded)) return row;
    if (wraps)
        for (int row = 0; row < from; ++row)
            if (foldedName(row).startsWith(folded)) return row;
    return std::nullopt;
}

void PaneItemModel::lateDataChanged(int row) {
    if (row < 0 || size_t(row) >= m_rows.size()) return;
    Q_EMIT dataChanged(index(row, 0), index(row, numberOfColumns - 1), {measuredSizeRole});
}

int PaneItemModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int PaneItemModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(Column::numberOfColumns);
}

QVariant PaneItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= m_rows.size()) return {};
    const FileItem& item = *m_rows[size_t(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case name:
            return FileName::displayText(Format::displayName(item));
        case modified:
            return Format::date(item.modified);
        case size:
            return Format::sizeColumn(item);
        case kind:
            return Format::kindText(item);
        default:
            return {};
        }
    }
    if (role == Qt::DecorationRole && index.column() == name) return Format::icon(item);
    if (role == measuredSizeRole) {
        if (item.kind != FileItem::Kind::folder) return {};
        if (const auto measured = FolderSizes::shared().sizeOf(item.url())) return qint64(measured->bytes);
        return {};
    }
    if (role == Qt::TextAlignmentRole && index.column() == size)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant PaneItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case name:
        return L("Name");
    case modified:
        return L("Date Modified");
    case size:
        return L("Size");
    case kind:
        return L("Kind");
    default:
        return {};
    }
}

} // namespace kestrove
