#include "Browser/PaneItemModel.h"

#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"

#include <QHash>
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

bool sameIdentity(const FileItem& a, const FileItem& b) {
    return a.id == b.id && a.parent == b.parent && (a.name == b.name || a.created == b.created);
}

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

PaneItemModel::PaneItemModel(QObject* parent) : QAbstractTableModel(parent) {}

void PaneItemModel::setContents(const FolderContents& contents) {
    apply(contents.visible(), true);
}

void PaneItemModel::resetTo(const VisibleItems& next) {
    beginResetModel();
    m_items = next;
    m_rows.resize(size_t(m_items.size()));
    for (qsizetype i = 0; i < m_items.size(); ++i)
        m_rows[size_t(i)] = &m_items.at(i);
    endResetModel();
}

bool PaneItemModel::apply(const VisibleItems& next, bool reset) {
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

    // The common case of a watcher tick: the same items in the same order,
    // found in one pass that also notes the rows whose item changed.
    bool sameOrder = qsizetype(m_rows.size()) == newCount;
    std::vector<qsizetype> changedRows;
    for (qsizetype i = 0; sameOrder && i < newCount; ++i) {
        const FileItem& before = *m_rows[size_t(i)];
        if (before == newItem(i)) continue;
        if (sameIdentity(before, newItem(i)))
            changedRows.push_back(i);
        else
            sameOrder = false;
    }
    if (sameOrder) {
        for (qsizetype i = 0; i < newCount; ++i)
            m_rows[size_t(i)] = &newItem(i);
        for (size_t k = 0; k < changedRows.size();) {
            size_t last = k;
            while (last + 1 < changedRows.size() && changedRows[last + 1] == changedRows[last] + 1)
                ++last;
            Q_EMIT dataChanged(index(int(changedRows[k]), 0),
                               index(int(changedRows[last]), numberOfColumns - 1));
            k = last + 1;
        }
        return false;
    }
    {
        std::vector<Identity> newKeys = identities(newCount, newItem);
        std::vector<Identity> oldKeys = identities(
            qsizetype(m_rows.size()), [&](qsizetype i) -> const FileItem& { return *m_rows[size_t(i)]; });
        QHash<Identity, int> newRow;
        newRow.reserve(newCount);
        for (qsizetype i = 0; i < newCount; ++i)
            newRow.insert(newKeys[size_t(i)], int(i));
        QSet<Identity> inOld;
        inOld.reserve(qsizetype(oldKeys.size()));
        for (const Identity& key : oldKeys)
            inOld.insert(key);
        // Renamed items: an old row and a new row left unmatched that share
        // identifier, folder and creation date are one item.
        QMultiHash<uint64_t, size_t> unmatchedOld;
        for (size_t i = 0; i < oldKeys.size(); ++i)
            if (!newRow.contains(oldKeys[i])) unmatchedOld.insert(oldKeys[i].id, i);
        for (qsizetype j = 0; !unmatchedOld.isEmpty() && j < newCount; ++j) {
            Identity& key = newKeys[size_t(j)];
            if (inOld.contains(key)) continue;
            for (auto it = unmatchedOld.find(key.id); it != unmatchedOld.end() && it.key() == key.id; ++it) {
                const Identity& old = oldKeys[*it];
                if (old.parent != key.parent || m_rows[*it]->created != newItem(j).created) continue;
                newRow.remove(key);
                key = old;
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
        for (qsizetype row = qsizetype(m_rows.size()) - 1; row >= 0;) {
            if (newRow.contains(oldKeys[size_t(row)])) {
                --row;
                continue;
            }
            qsizetype first = row;
            while (first > 0 && !newRow.contains(oldKeys[size_t(first - 1)]))
                --first;
            beginRemoveRows({}, int(first), int(row));
            m_rows.erase(m_rows.begin() + first, m_rows.begin() + row + 1);
            oldKeys.erase(oldKeys.begin() + first, oldKeys.begin() + row + 1);
            endRemoveRows();
            row = first - 1;
        }

        // 2. The remaining rows take the new order among themselves.
        std::vector<int> target(m_rows.size()); // each remaining row's new row
        for (size_t i = 0; i < m_rows.size(); ++i)
            target[i] = newRow.value(oldKeys[i]);
        if (!std::is_sorted(target.begin(), target.end())) {
            Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            std::vector<size_t> order(m_rows.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return target[a] < target[b]; });
            std::vector<int> position(order.size()); // old row -> row after sorting
            for (size_t i = 0; i < order.size(); ++i)
                position[order[i]] = int(i);
            const QModelIndexList from = persistentIndexList();
            QModelIndexList to;
            to.reserve(from.size());
            for (const QModelIndex& index : from)
                to.append(index.isValid() && size_t(index.row()) < position.size()
                              ? createIndex(position[size_t(index.row())], index.column())
                              : QModelIndex());
            std::vector<const FileItem*> rows(m_rows.size());
            std::vector<Identity> keys(m_rows.size());
            for (size_t i = 0; i < order.size(); ++i) {
                rows[i] = m_rows[order[i]];
                keys[i] = oldKeys[order[i]];
            }
            m_rows = std::move(rows);
            oldKeys = std::move(keys);
            changePersistentIndexList(from, to);
            Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        }

        // 3. Inserted runs, front to back: rows before `row` already match.
        for (qsizetype row = 0; row < newCount;) {
            if (inOld.contains(newKeys[size_t(row)])) {
                ++row;
                continue;
            }
            qsizetype last = row;
            while (last + 1 < newCount && !inOld.contains(newKeys[size_t(last + 1)]))
                ++last;
            beginInsertRows({}, int(row), int(last));
            std::vector<const FileItem*> inserted;
            for (qsizetype i = row; i <= last; ++i)
                inserted.push_back(&newItem(i));
            m_rows.insert(m_rows.begin() + row, inserted.begin(), inserted.end());
            endInsertRows();
            row = last + 1;
        }
    }

    // 4. Changed rows; every row now points into the new value.
    Q_ASSERT(qsizetype(m_rows.size()) == newCount);
    for (qsizetype row = 0; row < newCount;) {
        const FileItem& now = newItem(row);
        const bool changed = !(*m_rows[size_t(row)] == now);
        m_rows[size_t(row)] = &now;
        if (!changed) {
            ++row;
            continue;
        }
        qsizetype last = row;
        while (last + 1 < newCount && !(*m_rows[size_t(last + 1)] == newItem(last + 1))) {
            ++last;
            m_rows[size_t(last)] = &newItem(last);
        }
        Q_EMIT dataChanged(index(int(row), 0), index(int(last), numberOfColumns - 1));
        row = last + 1;
    }
    return false;
}

std::optional<int> PaneItemModel::rowOf(const QUrl& url) const {
    for (size_t row = 0; row < m_rows.size(); ++row)
        if (m_rows[row]->url() == url) return int(row);
    return std::nullopt;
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
