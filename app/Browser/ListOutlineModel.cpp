/*
 * Presents a list of files to a Qt item view as a tree, either flat or under titled groups, with
 * folders that can hold loaded children. Each index carries a pointer to the node that contains
 * its row, null at the top level, so a row is found by taking that holder and looking up its row
 * number. Flat top-level rows get a node only when one is asked for through nodeAt or root; until
 * then their items are read straight from the list. Reloading discards every node, while
 * setChildren replaces the rows below one node.
 */
#include "Browser/ListOutlineModel.h"

#include "Browser/DragRules.h"

#include "Browser/FolderSession.h"
#include "Browser/ListColumns.h"
#include "FileCore/NameKey.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"

#include <QMimeData>

namespace kestrove {

// Counts the holders above the node: 0 for a flat top-level row, 1 for a file directly in a group,
// 2 for a child of that file's node.
int ListNode::depth() const {
    int depth = 0;
    for (const OutlineNode* node = parentNode; node; node = node->parentNode)
        ++depth;
    return depth;
}

ListOutlineModel::ListOutlineModel(QObject* parent) : QAbstractItemModel(parent) {}

ListOutlineModel::~ListOutlineModel() = default;

// Without groups the reference is to one shared empty vector, so callers can loop without asking
// first. With groups it refers into the model and does not outlast the next reload.
const std::vector<std::unique_ptr<GroupNode>>& ListOutlineModel::groups() const {
    static const std::vector<std::unique_ptr<GroupNode>> none;
    return m_groups ? *m_groups : none;
}

// Everything changes between the reset signals, because the old nodes are destroyed here and
// indexes made earlier hold pointers to them. Node pointers kept by a caller are dangling
// afterwards too. Passing a list of groups, even an empty one, selects grouped mode; nullopt
// selects the flat list.
void ListOutlineModel::reload(const VisibleItems& items,
                              std::optional<QList<std::pair<QString, QList<FileItem>>>> groups) {
    beginResetModel();
    m_items = items;
    m_roots.clear();
    m_groupedNodes.clear();
    m_groups.reset();
    if (groups) {
        m_groups.emplace();
        for (auto& [title, members] : *groups) {
            auto group = std::make_unique<GroupNode>(title);
            // Taken before the push, the current count is the position the group is about to get.
            // A node's row must equal its place in its container, since indexOf and parent build
            // indexes from it.
            group->row = int(m_groups->size());
            group->children.reserve(size_t(members.size()));
            for (const FileItem& item : members) {
                auto node = std::make_unique<ListNode>(item);
                // The raw pointer stays good when the group is moved into the vector below,
                // because only the unique_ptr moves and not the node it owns.
                node->parentNode = group.get();
                node->row = int(group->children.size());
                m_groupedNodes.insert(ListColumns::pathKey(item.url()), node.get());
                group->children.push_back(std::move(node));
            }
            m_groups->push_back(std::move(group));
        }
    } else {
        // One empty slot per item keeps m_roots parallel to m_items; root() fills a slot on first
        // use.
        m_roots.resize(size_t(m_items.size()));
    }
    endResetModel();
}

// Replaces the rows below a node, telling views of the removal and the insertion separately. An
// absent list means the children are not loaded, an empty list that they are loaded and there are
// none. The old child nodes are destroyed with everything below them. A null node gives an invalid
// index and nothing happens.
void ListOutlineModel::setChildren(ListNode* node, std::optional<QList<FileItem>> items) {
    const QModelIndex at = indexOf(node);
    if (!at.isValid()) return;
    // Row signals need a first and a last row, so an empty list is skipped: its last row would be
    // -1. The insertion below is guarded for the same reason.
    if (node->children && !node->children->empty()) {
        beginRemoveRows(at, 0, int(node->children->size()) - 1);
        node->children->clear();
        endRemoveRows();
    }
    if (!items) {
        node->children.reset();
        return;
    }
    if (!node->children) node->children.emplace();
    if (items->isEmpty()) return;
    // The range is inclusive: three new items are announced as rows 0 to 2.
    beginInsertRows(at, 0, int(items->size()) - 1);
    node->children->reserve(size_t(items->size()));
    for (const FileItem& item : *items) {
        auto child = std::make_unique<ListNode>(item);
        child->parentNode = node;
        child->row = int(node->children->size());
        node->children->push_back(std::move(child));
    }
    endInsertRows();
}

// Has views lay out and repaint their rows again, without changing a row or a node.
void ListOutlineModel::refreshAll() {
    Q_EMIT layoutAboutToBeChanged();
    Q_EMIT layoutChanged();
}

// Returns the node of a flat top-level row, making it on first use. Later calls return the same
// pointer until a reload. In grouped mode, or for a row out of range, the result is null.
ListNode* ListOutlineModel::root(qsizetype row) {
    if (m_groups || row < 0 || row >= qsizetype(m_roots.size())) return nullptr;
    std::unique_ptr<ListNode>& slot = m_roots[size_t(row)];
    if (!slot) {
        slot = std::make_unique<ListNode>(m_items.at(row));
        slot->row = int(row);
    }
    return slot.get();
}

// Null for a group row as well as for an invalid or foreign index; flags, data and the painter
// tell group rows from files by this. It makes no node, so merely showing a long flat list does
// not allocate one per row.
const FileItem* ListOutlineModel::itemAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return nullptr;
    OutlineNode* holder = this->holder(index);
    if (!holder) {
        if (m_groups) return nullptr;
        if (index.row() >= m_items.size()) return nullptr;
        const std::unique_ptr<ListNode>& slot = m_roots[size_t(index.row())];
        return slot ? &slot->item : &m_items.at(index.row());
    }
    if (holder->isGroup()) {
        const auto& children = static_cast<GroupNode*>(holder)->children;
        return size_t(index.row()) < children.size() ? &children[size_t(index.row())]->item : nullptr;
    }
    const auto& children = static_cast<ListNode*>(holder)->children;
    if (!children || size_t(index.row()) >= children->size()) return nullptr;
    return &(*children)[size_t(index.row())]->item;
}

// Looks a node up without creating it. Null can therefore also mean a flat row that is perfectly
// valid but has no node yet.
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
    // Only a top-level row can lack its node, as children are created together with theirs. In
    // grouped mode root() returns null, so no file node is made for a group's row.
    if (index.isValid() && index.model() == this && !holder(index)) return root(index.row());
    return nullptr;
}

// The internal pointer is the node's holder, not the node itself; every index this model makes
// must follow that or holder() would lead to the wrong rows.
QModelIndex ListOutlineModel::indexOf(const OutlineNode* node, int column) const {
    if (!node) return {};
    return createIndex(node->row, column, node->parentNode);
}

bool ListOutlineModel::isExpandable(const FileItem& item) {
    return item.kind == FileItem::Kind::folder && !FolderSession::isRemoteLocation(item.parent);
}

QModelIndex ListOutlineModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= numberOfColumns) return {};
    if (!parent.isValid()) {
        const qsizetype count = m_groups ? qsizetype(m_groups->size()) : m_items.size();
        return row < count ? createIndex(row, column, nullptr) : QModelIndex();
    }
    // Only the first column has children, so the cells beside it do not repeat the subtree.
    if (parent.column() != 0) return {};
    OutlineNode* node = existingNodeAt(parent);
    if (!node) return {};
    return row < rowCount(parent) ? createIndex(row, column, node) : QModelIndex();
}

// The index already carries its parent's node, so no search is needed: that node's own row and
// holder make the parent's index, in column 0.
QModelIndex ListOutlineModel::parent(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    OutlineNode* holder = this->holder(index);
    if (!holder) return {};
    return createIndex(holder->row, 0, holder->parentNode);
}

// A folder whose children are not loaded counts 0 rows here, although hasChildren answers true for
// it.
int ListOutlineModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return m_groups ? int(m_groups->size()) : int(m_items.size());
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

// Answers from what a row is, not from what is loaded. A folder that can expand says yes before
// its children are fetched, and a group says yes even with no members.
bool ListOutlineModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return rowCount(parent) > 0;
    if (parent.column() != 0) return false;
    if (OutlineNode* node = existingNodeAt(parent); node && node->isGroup()) return true;
    const FileItem* item = itemAt(parent);
    return item && isExpandable(*item);
}

QVariant ListOutlineModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != foldedNameRole) return {};
    const FileItem* item = itemAt(index);
    if (!item) {
        // No item means a group row or nothing at all. A group answers only with its title, and
        // only in the name column.
        OutlineNode* node = existingNodeAt(index);
        if (role == Qt::DisplayRole && node && node->isGroup() && index.column() == name)
            return static_cast<GroupNode*>(node)->title;
        return {};
    }
    if (role == foldedNameRole) return index.column() == name ? NameKey::fold(item->name) : QVariant();
    if (role == Qt::ToolTipRole)
        return index.column() == name ? FileName::displayText(item->name) : QVariant();
    return ListColumns::text(*item, Column(index.column()));
}

// The signal covers the columns from the added date to the location, which takes in both titles
// that headerData swaps for the trash.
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

// The invalid index stands for the space outside the rows, which accepts drops. Only the name
// column is editable, matching the painter, which makes a rename field in no other.
Qt::ItemFlags ListOutlineModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    if (!itemAt(index)) return Qt::ItemIsEnabled; // group rows: neither selected nor dragged
    Qt::ItemFlags flags =
        Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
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
    // Duplicates are found by URL, so a file listed in two groups also goes once, at the place
    // where `indexes` first names it.
    QSet<QUrl> seen;
    for (const QModelIndex& index : indexes) {
        const FileItem* item = itemAt(index);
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
