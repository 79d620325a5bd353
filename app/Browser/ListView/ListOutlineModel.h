#pragma once

#include "FileCore/FolderContents.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace kestrove {

class GroupNode;
class PaneItemModel;
class ListNode;

// A row of the list's outline: a file row or a group row.
class OutlineNode {
public:
    virtual ~OutlineNode() = default;
    virtual bool isGroup() const = 0;
    // The node whose children hold this one; none at the top level.
    OutlineNode* parentNode = nullptr;
    // The position among the parent's children (or at the top level).
    int row = 0;
};

// A file row: its item and, once the folder was listed, its child rows.
class ListNode : public OutlineNode {
public:
    explicit ListNode(FileItem item) : item(std::move(item)) {}
    bool isGroup() const override { return false; }
    FileItem item;
    // None until the folder is listed and again after it is collapsed.
    std::optional<std::vector<std::unique_ptr<ListNode>>> children;
    int depth() const;
};

// A group row: a title and the file rows under it.
class GroupNode : public OutlineNode {
public:
    explicit GroupNode(QString title) : title(std::move(title)) {}
    bool isGroup() const override { return true; }
    QString title;
    std::vector<std::unique_ptr<ListNode>> children;
};

// The list's rows over the pane's item model: its rows as the top-level file
// rows, following each of its changes range by range (a node is kept only for
// rows that need one: open folders), or, when grouped, group rows with copies
// of their file rows; child rows of the folders that were listed. Main
// thread only.
class ListOutlineModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { name, modified, created, added, size, kind, location, numberOfColumns };
    // The item of a file row for views and delegates.
    static constexpr int foldedNameRole = Qt::UserRole + 1;

    explicit ListOutlineModel(QObject* parent = nullptr);
    ~ListOutlineModel() override;

    using Groups = QList<std::pair<QString, QList<FileItem>>>;
    // The pane's rows, followed from now on (none: no rows).
    void setSourceModel(PaneItemModel* source);
    PaneItemModel* sourceModel() const { return m_source; }
    // Shows these groups (a reset), or the pane's rows again when none; plain
    // rows that stay plain are left alone.
    void setGroups(std::optional<Groups> groups);
    // Replaces a folder row's children (none: not listed): the rows that
    // differ are removed, inserted or changed; a new order moves the rows.
    void setChildren(ListNode* node, std::optional<QList<FileItem>> items);
    // Whether `node` is one of the rows `first` to `last` under `parent`, or
    // lies inside one of them.
    bool isWithinRows(const OutlineNode* node, const QModelIndex& parent, int first, int last) const;
    // Tells the views that every visible cell may have changed.
    void refreshAll();

    // A Trash shows "Original Location" and "Date Deleted" over the location
    // and date-added columns.
    void setShowsTrash(bool trash);
    bool showsTrash() const { return m_trash; }

    bool isGrouped() const { return m_groups.has_value(); }
    const std::vector<std::unique_ptr<GroupNode>>& groups() const;
    qsizetype topLevelCount() const;
    // A top-level file row's node, made on first use (plain rows only).
    ListNode* root(qsizetype row);
    // The node of a grouped file row by its standardised path.
    ListNode* groupedNode(const QString& path) const { return m_groupedNodes.value(path); }

    // The item of a file row, none for group rows and invalid indexes.
    const FileItem* itemAt(const QModelIndex& index) const;
    // The node of a row (a top-level file row gets its node made).
    OutlineNode* nodeAt(const QModelIndex& index);
    // The existing node of a row; none for a top-level file row without one.
    OutlineNode* existingNodeAt(const QModelIndex& index) const;
    QModelIndex indexOf(const OutlineNode* node, int column = 0) const;
    // Whether a row can open: groups, and local folders (packages do not).
    static bool isExpandable(const FileItem& item);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

private:
    void sourceAboutToReset();
    void sourceReset();
    void sourceRowsInserted(int first, int last);
    void sourceRowsRemoved(int first, int last);
    void sourceLayoutAboutToChange();
    void sourceLayoutChanged();
    void sourceDataChanged(int first, int last);
    // Numbers the top-level nodes from `from` on after rows came or went.
    void renumberRoots(size_t from);
    // An index's internal pointer is the node holding its row (none: the top
    // level), so top-level rows need no node of their own.
    OutlineNode* holder(const QModelIndex& index) const {
        return static_cast<OutlineNode*>(index.internalPointer());
    }
    PaneItemModel* m_source = nullptr;
    QList<QMetaObject::Connection> m_sourceConnections;
    // Whether a top-level file row can open (isExpandable), or none.
    std::optional<bool> expandableAt(const QModelIndex& index) const;
    // Forgets what is known of the top-level rows, sized to the source.
    void forgetRoots();
    // One slot per source row, filled when a row needs a node.
    std::vector<std::unique_ptr<ListNode>> m_roots;
    // Per source row: 0 not known yet, else 1 + whether the row can open. The
    // view asks for every row's flags each time it lays out its rows.
    mutable std::vector<uint8_t> m_rootExpandable;
    // Across a re-order of the source: each node with its source row.
    std::vector<std::pair<std::unique_ptr<ListNode>, QPersistentModelIndex>> m_moving;
    QModelIndexList m_movingIndexes;
    QList<QPersistentModelIndex> m_movingSources;
    std::optional<std::vector<std::unique_ptr<GroupNode>>> m_groups;
    QHash<QString, ListNode*> m_groupedNodes;
    bool m_trash = false;
};

} // namespace kestrove
