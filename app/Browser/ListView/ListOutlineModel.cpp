/*
 * Presents a PaneItemModel's flat rows as a tree whose folders can hold rows of their own, or
 * shows titled groups of copied items instead. An index carries the node of its parent row, null
 * at top level, so a row's own node is found through that parent and the row number. Plain
 * top-level rows stay empty slots, answered from the source, until nodeAt needs a node to hang
 * children on. While no groups are set, the source's signals keep these slots in step with it;
 * setChildren merges new listings into open folders. Structural changes sit between Qt's begin and
 * end notifications.
 */
#include "Browser/ListView/ListOutlineModel.h"

#include "Browser/ViewSupport/DragRules.h"

#include "Browser/ListView/ListColumns.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "FileCore/NameKey.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"

#include <QMimeData>
#include <algorithm>

namespace kestrove {

// Counts the ancestors, groups included: a top-level row gives 0, an entry in an open top-level
// folder 1, and an entry in an open folder inside a group 2.
int ListNode::depth() const {
    int depth = 0;
    for (const OutlineNode* node = parentNode; node; node = node->parentNode)
        ++depth;
    return depth;
}

ListOutlineModel::ListOutlineModel(QObject* parent) : QAbstractItemModel(parent) {}

ListOutlineModel::~ListOutlineModel() = default;

// In plain mode the reference goes to a shared empty list, so callers can iterate without testing
// the mode first.
const std::vector<std::unique_ptr<GroupNode>>& ListOutlineModel::groups() const {
    static const std::vector<std::unique_ptr<GroupNode>> none;
    return m_groups ? *m_groups : none;
}

qsizetype ListOutlineModel::topLevelCount() const {
    return m_groups ? 0 : qsizetype(m_roots.size());
}

// Changing the source also leaves grouped mode and drops the nodes. The old connections go first,
// so the previous source can no longer drive this model, and m_source is set before forgetRoots
// because that reads the new row count.
void ListOutlineModel::setSourceModel(PaneItemModel* source) {
    if (source == m_source) return;
    for (const QMetaObject::Connection& connection : std::as_const(m_sourceConnections))
        disconnect(connection);
    m_sourceConnections.clear();
    beginResetModel();
    m_source = source;
    m_groups.reset();
    m_groupedNodes.clear();
    forgetRoots();
    endResetModel();
    if (!m_source) return;
    // Grouped rows are copies the list view regroups after every change;
    // plain rows follow the source range by range.
    m_sourceConnections = {
        connect(m_source, &QAbstractItemModel::modelAboutToBeReset, this,
                [this] {
                    // Each handler tests m_groups for itself, and a begin call in one needs the
                    // end call in its partner. Grouping must therefore not be switched between a
                    // source's "about to" signal and the signal that completes it.
                    if (!m_groups) sourceAboutToReset();
                }),
        connect(m_source, &QAbstractItemModel::modelReset, this,
                [this] {
                    if (!m_groups) sourceReset();
                }),
        connect(m_source, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex&, int first, int last) {
                    if (!m_groups) beginInsertRows({}, first, last);
                }),
        connect(m_source, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) {
                    if (!m_groups) sourceRowsInserted(first, last);
                }),
        connect(m_source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex&, int first, int last) {
                    if (!m_groups) beginRemoveRows({}, first, last);
                }),
        connect(m_source, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int first, int last) {
                    if (!m_groups) sourceRowsRemoved(first, last);
                }),
        connect(m_source, &QAbstractItemModel::layoutAboutToBeChanged, this,
                [this] {
                    if (!m_groups) sourceLayoutAboutToChange();
                }),
        connect(m_source, &QAbstractItemModel::layoutChanged, this,
                [this] {
                    if (!m_groups) sourceLayoutChanged();
                }),
        connect(m_source, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& first, const QModelIndex& last) {
                    if (!m_groups) sourceDataChanged(first.row(), last.row());
                }),
    };
}

void ListOutlineModel::sourceAboutToReset() {
    beginResetModel();
}

void ListOutlineModel::sourceReset() {
    // Runs only once the source has finished resetting, since the slot count is taken from its new
    // rowCount.
    forgetRoots();
    endResetModel();
}

// Makes one empty slot per source row and marks each row's expandability as unknown. Existing
// top-level nodes are destroyed along with the rows under them, so callers wrap this in a model
// reset or first move the nodes elsewhere, as the layout change does. For 1600 rows the capacity
// becomes 1600 + 100 + 16 = 1716.
void ListOutlineModel::forgetRoots() {
    const size_t count = m_source ? size_t(m_source->rowCount()) : 0;
    m_roots.clear();
    // Room for rows that come later, so that one more row does not move them all.
    m_roots.reserve(count + count / 16 + 16);
    m_roots.resize(count);
    m_rootExpandable.reserve(m_roots.capacity());
    m_rootExpandable.assign(count, 0);
}

// Nodes store their own row, which indexOf and parent build indexes from, so it has to be
// corrected whenever slots shift. Empty slots have nothing to correct.
void ListOutlineModel::renumberRoots(size_t from) {
    for (size_t row = from; row < m_roots.size(); ++row)
        if (m_roots[row]) m_roots[row]->row = int(row);
}

// The slots open up between beginInsertRows and endInsertRows, and both parallel vectors must grow
// by the same range. Inserting rows 2 to 3 moves the former row 2 to row 4, so renumbering starts
// at last + 1; the new slots are still empty.
void ListOutlineModel::sourceRowsInserted(int first, int last) {
    std::vector<std::unique_ptr<ListNode>> slots(size_t(last - first + 1));
    m_roots.insert(m_roots.begin() + first, std::make_move_iterator(slots.begin()),
                   std::make_move_iterator(slots.end()));
    m_rootExpandable.insert(m_rootExpandable.begin() + first, size_t(last - first + 1), 0);
    renumberRoots(size_t(last) + 1);
    endInsertRows();
}

// Erasing a slot destroys its node and any rows loaded beneath it. The row after the gap now sits
// at first, which is where renumbering begins.
void ListOutlineModel::sourceRowsRemoved(int first, int last) {
    m_roots.erase(m_roots.begin() + first, m_roots.begin() + last + 1);
    m_rootExpandable.erase(m_rootExpandable.begin() + first, m_rootExpandable.begin() + last + 1);
    renumberRoots(size_t(first));
    endRemoveRows();
}

// Pairs each top-level persistent index, and each existing node, with a persistent index into the
// source. The source moves its own persistent indexes while it re-sorts, so sourceLayoutChanged
// can read the new rows from them. The signal goes out before the list is read so that persistent
// indexes the views create in response are included.
void ListOutlineModel::sourceLayoutAboutToChange() {
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Top-level indexes and nodes go where their source rows go; rows inside
    // open folders hang on their nodes and follow them.
    m_movingIndexes.clear();
    m_movingSources.clear();
    for (const QModelIndex& index : persistentIndexList()) {
        if (!index.isValid() || holder(index)) continue;
        m_movingIndexes.append(index);
        m_movingSources.append(QPersistentModelIndex(m_source->index(index.row(), 0)));
    }
    m_moving.clear();
    // Only the owning pointers move, not the nodes, so the parent pointers held by child nodes and
    // child indexes keep their value through the re-sort.
    for (size_t row = 0; row < m_roots.size(); ++row)
        if (m_roots[row])
            m_moving.emplace_back(std::move(m_roots[row]),
                                  QPersistentModelIndex(m_source->index(int(row), 0)));
}

// Rebuilds the slots at the source's current size, then puts each saved node where its source row
// ended up. With a node saved from row 5 whose source index now says 2, the node gets row 2 and
// slot 2. Nodes whose source row vanished stay in m_moving and are destroyed when it is cleared.
void ListOutlineModel::sourceLayoutChanged() {
    forgetRoots();
    for (auto& [node, at] : m_moving) {
        if (!at.isValid() || size_t(at.row()) >= m_roots.size()) continue;
        node->row = at.row();
        m_roots[size_t(at.row())] = std::move(node);
    }
    m_moving.clear();
    // The two lists must match entry for entry. An invalid target makes the persistent index
    // invalid, and the column comes from the old index because the source was tracked by column 0
    // alone.
    QModelIndexList to;
    to.reserve(m_movingIndexes.size());
    for (qsizetype i = 0; i < m_movingIndexes.size(); ++i) {
        const QPersistentModelIndex& at = m_movingSources.at(i);
        to.append(at.isValid() ? createIndex(at.row(), m_movingIndexes.at(i).column(), nullptr)
                               : QModelIndex());
    }
    changePersistentIndexList(m_movingIndexes, to);
    m_movingIndexes.clear();
    m_movingSources.clear();
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Nodes hold copies of their items and need refreshing, while empty slots read the source
// directly. Expandability goes back to unknown because the item's kind may have changed.
void ListOutlineModel::sourceDataChanged(int first, int last) {
    if (first < 0 || last < first || size_t(last) >= m_roots.size()) return;
    for (int row = first; row <= last; ++row) {
        if (ListNode* node = m_roots[size_t(row)].get()) node->item = m_source->item(row);
        m_rootExpandable[size_t(row)] = 0;
    }
    Q_EMIT dataChanged(index(first, 0), index(last, numberOfColumns - 1));
}

// A value switches to grouped rows, even if the list is empty; nullopt returns to plain rows, and
// does nothing if they are already shown. Either way the previous nodes are destroyed within a
// model reset, so node pointers taken earlier must not be kept.
void ListOutlineModel::setGroups(std::optional<Groups> groups) {
    if (!groups && !m_groups) return;
    beginResetModel();
    m_roots.clear();
    m_rootExpandable.clear();
    m_groupedNodes.clear();
    m_groups.reset();
    if (groups) {
        m_groups.emplace();
        for (auto& [title, members] : *groups) {
            auto group = std::make_unique<GroupNode>(title);
            group->row = int(m_groups->size());
            group->children.reserve(size_t(members.size()));
            for (const FileItem& item : members) {
                auto node = std::make_unique<ListNode>(item);
                node->parentNode = group.get();
                node->row = int(group->children.size());
                // The stored pointer is borrowed; the group's children own the node. The map must
                // be emptied whenever the groups are destroyed.
                m_groupedNodes.insert(ListColumns::pathKey(item.url()), node.get());
                group->children.push_back(std::move(node));
            }
            m_groups->push_back(std::move(group));
        }
    } else {
        // Source changes were ignored while groups were shown, so the slots are built afresh from
        // the current row count.
        forgetRoots();
    }
    endResetModel();
}

namespace {

void renumber(std::vector<std::unique_ptr<ListNode>>& nodes, size_t from) {
    for (size_t row = from; row < nodes.size(); ++row)
        nodes[row]->row = int(row);
}

} // namespace

// Merges a listing into a folder's rows in four passes: remove, reorder, insert, update. With a,
// b, c, d shown and d, a, e wanted, b and c leave as one run, a and d swap, e is inserted at row
// 2, and changed items are then replaced. Nodes of surviving names are reused, which keeps their
// open subfolders. Names in the listing must be unique. An empty list leaves the folder loaded
// with no rows, while nullopt unloads it.
void ListOutlineModel::setChildren(ListNode* node, std::optional<QList<FileItem>> items) {
    const QModelIndex at = indexOf(node);
    if (!at.isValid()) return;
    const auto insert = [&](int first, int last) {
        beginInsertRows(at, first, last);
        std::vector<std::unique_ptr<ListNode>> made;
        made.reserve(size_t(last - first + 1));
        for (int i = first; i <= last; ++i) {
            made.push_back(std::make_unique<ListNode>(items->at(i)));
            made.back()->parentNode = node;
        }
        node->children->insert(node->children->begin() + first, std::make_move_iterator(made.begin()),
                               std::make_move_iterator(made.end()));
        // Starts at first rather than after the run, because the new nodes have not been given
        // their rows yet.
        renumber(*node->children, size_t(first));
        endInsertRows();
    };
    const auto remove = [&](int first, int last) {
        beginRemoveRows(at, first, last);
        node->children->erase(node->children->begin() + first, node->children->begin() + last + 1);
        renumber(*node->children, size_t(first));
        endRemoveRows();
    };
    if (!items) {
        if (node->children && !node->children->empty()) remove(0, int(node->children->size()) - 1);
        node->children.reset();
        return;
    }
    if (!node->children) node->children.emplace();
    std::vector<std::unique_ptr<ListNode>>& children = *node->children;

    // Within one folder an entry is its name.
    QHash<QString, int> wanted;
    wanted.reserve(items->size());
    for (qsizetype i = 0; i < items->size(); ++i)
        wanted.insert(items->at(i).name, int(i));
    // Works from the bottom up, so a removal does not shift the rows still to be checked.
    // Neighbouring unwanted rows are gathered into a single removal.
    for (int row = int(children.size()) - 1; row >= 0;) {
        if (wanted.contains(children[size_t(row)]->item.name)) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !wanted.contains(children[size_t(first - 1)]->item.name))
            --first;
        remove(first, row);
        row = first - 1;
    }
    // The rows that stay take the new order among themselves (an entry
    // changed its place, or the folder was re-sorted); the rows inside them,
    // the selection and an open editor go along.
    const auto newRowOf = [&](size_t row) { return wanted.value(children[row]->item.name); };
    // Every remaining row has an entry in wanted, so the lookup never falls back to a default.
    // Ascending new positions mean the order already fits and no layout change is announced.
    bool ordered = true;
    for (size_t row = 1; row < children.size() && ordered; ++row)
        ordered = newRowOf(row - 1) < newRowOf(row);
    if (!ordered) {
        const QList<QPersistentModelIndex> parents{QPersistentModelIndex(at)};
        Q_EMIT layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
        std::vector<size_t> order(children.size());
        for (size_t row = 0; row < order.size(); ++row)
            order[row] = row;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return newRowOf(a) < newRowOf(b); });
        // order maps new rows to old ones, and persistent indexes need the reverse. With a and d
        // wanted as d, a, order is 1, 0 and position[1] is 0, so an index on d moves from row 1 to
        // row 0.
        std::vector<int> position(order.size()); // old row -> row in the new order
        std::vector<std::unique_ptr<ListNode>> sorted;
        sorted.reserve(order.size());
        for (size_t row = 0; row < order.size(); ++row) {
            position[order[row]] = int(row);
            sorted.push_back(std::move(children[order[row]]));
        }
        children = std::move(sorted);
        renumber(children, 0);
        QModelIndexList from, to;
        for (const QModelIndex& index : persistentIndexList()) {
            // Only direct children of this folder change row. Indexes deeper down refer to child
            // nodes, whose addresses stay the same.
            if (!index.isValid() || holder(index) != node || size_t(index.row()) >= position.size()) continue;
            from.append(index);
            to.append(createIndex(position[size_t(index.row())], index.column(), node));
        }
        changePersistentIndexList(from, to);
        Q_EMIT layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
    }
    QSet<QString> shown;
    shown.reserve(qsizetype(children.size()));
    for (const auto& child : children)
        shown.insert(child->item.name);
    // Goes top down: when a missing name is reached, the rows above it already match the listing,
    // so its position in the listing is also its row in children.
    for (int row = 0; row < items->size();) {
        if (shown.contains(items->at(row).name)) {
            ++row;
            continue;
        }
        int last = row;
        while (last + 1 < items->size() && !shown.contains(items->at(last + 1).name))
            ++last;
        insert(row, last);
        row = last + 1;
    }
    Q_ASSERT(qsizetype(children.size()) == items->size());
    for (int row = 0; row < items->size(); ++row) {
        ListNode& child = *children[size_t(row)];
        // Unchanged items send no dataChanged, so an identical listing causes no signals at all.
        if (child.item == items->at(row)) continue;
        // A folder that became something else loses its open rows.
        if (child.children && !isExpandable(items->at(row))) setChildren(&child, std::nullopt);
        child.item = items->at(row);
        Q_EMIT dataChanged(indexOf(&child), indexOf(&child, numberOfColumns - 1));
    }
}

// Nothing moves; the pair of layout signals makes attached views lay out again and ask for their
// data anew.
void ListOutlineModel::refreshAll() {
    Q_EMIT layoutAboutToBeChanged();
    Q_EMIT layoutChanged();
}

// Creates the node of a plain top-level row on first use, copying the item from the source.
// Grouped mode and rows out of range give null. The node belongs to its slot and keeps its address
// when rows shift or re-sort.
ListNode* ListOutlineModel::root(qsizetype row) {
    if (m_groups || !m_source || row < 0 || row >= qsizetype(m_roots.size())) return nullptr;
    std::unique_ptr<ListNode>& slot = m_roots[size_t(row)];
    if (!slot) {
        slot = std::make_unique<ListNode>(m_source->item(int(row)));
        slot->row = int(row);
    }
    return slot.get();
}

// Tells whether a node, or the ancestor it hangs under, lies in the given rows of parent. It
// climbs until it stands directly below parent and compares that row: an entry inside the folder
// at top-level row 7 is within top-level rows 5 to 8, whatever its own row. A parent that has no
// node yet cannot have nodes below it.
bool ListOutlineModel::isWithinRows(const OutlineNode* node, const QModelIndex& parent, int first,
                                    int last) const {
    const OutlineNode* holder = parent.isValid() ? existingNodeAt(parent) : nullptr;
    if (parent.isValid() && !holder) return false;
    for (; node; node = node->parentNode)
        if (node->parentNode == holder) return node->row >= first && node->row <= last;
    return false;
}

// Gives null for group rows and for rows out of range. It creates no node: an empty slot is
// answered with the source's own item. The pointer is borrowed and should not be held across
// changes to the rows.
const FileItem* ListOutlineModel::itemAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return nullptr;
    OutlineNode* holder = this->holder(index);
    if (!holder) {
        if (m_groups || size_t(index.row()) >= m_roots.size()) return nullptr;
        const std::unique_ptr<ListNode>& slot = m_roots[size_t(index.row())];
        return slot ? &slot->item : &m_source->item(index.row());
    }
    if (holder->isGroup()) {
        const auto& children = static_cast<GroupNode*>(holder)->children;
        return size_t(index.row()) < children.size() ? &children[size_t(index.row())]->item : nullptr;
    }
    const auto& children = static_cast<ListNode*>(holder)->children;
    if (!children || size_t(index.row()) >= children->size()) return nullptr;
    return &(*children)[size_t(index.row())]->item;
}

// Null may also mean that a valid plain top-level row simply has no node yet. Use nodeAt where the
// node is needed, and this one where a mere query should not create it.
OutlineNode* ListOutlineModel::existingNodeAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return nullptr;
    OutlineNode* holder = this->holder(index);
    const size_t row = size_t(index.row());
    if (!holder) {
        if (m_groups) return row < m_groups->size() ? (*m_groups)[row].get() : nullptr;
        return row < m_roots.size() ? m_roots[row].get() : nullptr;
    }
    if (holder->isGroup()) {
        const auto& children = static_cast<GroupNode*>(holder)->children;
        return row < children.size() ? children[row].get() : nullptr;
    }
    const auto& children = static_cast<ListNode*>(holder)->children;
    return children && row < children->size() ? (*children)[row].get() : nullptr;
}

OutlineNode* ListOutlineModel::nodeAt(const QModelIndex& index) {
    if (OutlineNode* node = existingNodeAt(index)) return node;
    if (index.isValid() && index.model() == this && !holder(index)) return root(index.row());
    return nullptr;
}

// The internal pointer is the parent's node, not the node itself; parent and the lookups by index
// rely on that. It also relies on node->row being current.
QModelIndex ListOutlineModel::indexOf(const OutlineNode* node, int column) const {
    if (!node) return {};
    return createIndex(node->row, column, node->parentNode);
}

// Decides by the item's kind and its parent location alone, without looking into the folder, so an
// empty folder still counts as expandable.
bool ListOutlineModel::isExpandable(const FileItem& item) {
    return item.kind == FileItem::Kind::folder && !FolderSession::isRemoteLocation(item.parent);
}

QModelIndex ListOutlineModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= numberOfColumns) return {};
    if (!parent.isValid()) {
        const qsizetype count = m_groups ? qsizetype(m_groups->size()) : qsizetype(m_roots.size());
        return row < count ? createIndex(row, column, nullptr) : QModelIndex();
    }
    if (parent.column() != 0) return {};
    // A plain top-level row without a node has never been given children, so there is no index to
    // hand out below it.
    OutlineNode* node = existingNodeAt(parent);
    if (!node) return {};
    return row < rowCount(parent) ? createIndex(row, column, node) : QModelIndex();
}

QModelIndex ListOutlineModel::parent(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    OutlineNode* holder = this->holder(index);
    if (!holder) return {};
    return createIndex(holder->row, 0, holder->parentNode);
}

int ListOutlineModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return m_groups ? int(m_groups->size()) : int(m_roots.size());
    if (parent.column() != 0) return 0;
    OutlineNode* node = existingNodeAt(parent);
    if (!node) return 0;
    if (node->isGroup()) return int(static_cast<GroupNode*>(node)->children.size());
    const auto& children = static_cast<ListNode*>(node)->children;
    return children ? int(children->size()) : 0;
}

int ListOutlineModel::columnCount(const QModelIndex&) const {
    return numberOfColumns;
}

// Group rows and invalid indexes give nullopt, which flags uses to recognise rows that are not
// items. Only plain top-level rows are cached; others are worked out from their item on each call.
std::optional<bool> ListOutlineModel::expandableAt(const QModelIndex& index) const {
    if (!holder(index) && !m_groups && index.model() == this) {
        const size_t row = size_t(index.row());
        if (row >= m_rootExpandable.size()) return std::nullopt;
        uint8_t& known = m_rootExpandable[row];
        // The cache holds 0 for unknown, 1 for no and 2 for yes, so a folder that can open is
        // stored as 1 + 1 = 2.
        if (!known) known = uint8_t(1 + (isExpandable(m_source->item(int(row))) ? 1 : 0));
        return known == 2;
    }
    const FileItem* item = itemAt(index);
    if (!item) return std::nullopt;
    return isExpandable(*item);
}

// A folder answers true before its rows are loaded, while rowCount still says 0, so a view can
// offer to open it. Groups answer true even when empty.
bool ListOutlineModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return rowCount(parent) > 0;
    if (parent.column() != 0) return false;
    if (OutlineNode* node = existingNodeAt(parent); node && node->isGroup()) return true;
    return expandableAt(parent).value_or(false);
}

// Roles that are not served return before any item is looked up. A group row has no item and shows
// just its title, in the name column.
QVariant ListOutlineModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != foldedNameRole) return {};
    const FileItem* item = itemAt(index);
    if (!item) {
        OutlineNode* node = existingNodeAt(index);
        if (role == Qt::DisplayRole && node && node->isGroup() && index.column() == name)
            return static_cast<GroupNode*>(node)->title;
        return {};
    }
    if (role == foldedNameRole) {
        if (index.column() != name) return {};
        // The pane's rows keep their names folded; rows inside folders and groups are few.
        if (!holder(index) && !m_groups && m_source && index.row() < m_source->rowCount())
            return m_source->foldedName(index.row());
        return NameKey::fold(item->name);
    }
    if (role == Qt::ToolTipRole)
        return index.column() == name ? DisplayName::tip(DisplayName::shown(item->name)) : QVariant();
    return ListColumns::text(*item, Column(index.column()));
}

// The headings of these two columns depend on the flag, so views are told to read them again.
void ListOutlineModel::setShowsTrash(bool trash) {
    if (trash == m_trash) return;
    m_trash = trash;
    Q_EMIT headerDataChanged(Qt::Horizontal, added, location);
}

QVariant ListOutlineModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= numberOfColumns) return {};
    const ListColumns::Info& info = ListColumns::info(Column(section));
    if (role == Qt::DisplayRole) {
        if (m_trash && section == location) return L("Original Location");
        if (m_trash && section == added) return L("Date Deleted");
        return info.title;
    }
    if (role == Qt::TextAlignmentRole && section == size)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags ListOutlineModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the area outside the rows, which accepts drops as well.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    const std::optional<bool> expandable = expandableAt(index);
    if (!expandable) return Qt::ItemIsEnabled; // group rows: neither selected nor dragged
    Qt::ItemFlags flags =
        Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    // Spares the view looking for open rows under files when it lays out.
    if (!*expandable) flags |= Qt::ItemNeverHasChildren;
    if (index.column() == name) flags |= Qt::ItemIsEditable;
    return flags;
}

QStringList ListOutlineModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list"), DragRules::remoteType()};
}

QMimeData* ListOutlineModel::mimeData(const QModelIndexList& indexes) const {
    // One entry per dragged row (each row arrives once per column), in row
    // order; server items go as server locations.
    QList<FileItem> items;
    QSet<QUrl> seen;
    for (const QModelIndex& index : indexes) {
        const FileItem* item = itemAt(index);
        // Group rows carry no item and are left out of the drag.
        if (!item) continue;
        const QUrl url = item->url();
        if (seen.contains(url)) continue;
        seen.insert(url);
        items.append(*item);
    }
    return DragRules::dragData(items);
}

Qt::DropActions ListOutlineModel::supportedDragActions() const {
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

} // namespace kestrove
