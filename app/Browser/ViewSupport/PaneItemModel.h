#pragma once

#include "FileCore/FolderContents.h"

#include <QAbstractTableModel>
#include <optional>
#include <vector>

namespace kestrove {

// The rows of a pane: the visible items of its folder contents. A new value
// is applied as the ranges that differ from the rows shown (items matched by
// their file identifier within their folder): removed and inserted runs,
// changed rows, and a re-ordering that moves the persistent indexes along,
// so views keep their selection, current item and scroll position.
class PaneItemModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { name, modified, size, kind, numberOfColumns };
    // A folder's measured size in bytes (qint64), when it is known.
    static constexpr int measuredSizeRole = Qt::UserRole + 20;
    explicit PaneItemModel(QObject* parent = nullptr);

    // More separate runs of inserted or removed rows than this make a reset.
    static constexpr qsizetype maximumRuns = 256;

    // Shows a new value: from scratch (a reset) or as the differing ranges;
    // true when it was a reset, which views do not survive with their selection.
    void setContents(const FolderContents& contents);
    bool apply(const VisibleItems& next, bool reset);
    // Shows a folder's contents: when they are an update of the value shown
    // (FolderContents::rowChanges) that kept the rows' order, as the rows it
    // says went, came or changed (a renamed item moves), at a cost that follows
    // those rows, not the folder's size; otherwise as above.
    bool apply(const FolderContents& contents, bool reset);
    const VisibleItems& items() const { return m_items; }
    const FileItem& item(int row) const { return *m_rows[size_t(row)]; }
    // The row of the item with this URL, or none.
    std::optional<int> rowOf(const QUrl& url) const;
    // The row's name folded as type-ahead compares it (NameKey::fold). Each
    // name is folded once for the rows shown, again only after they change.
    const QString& foldedName(int row) const;
    // The first row from `from` on (then from the top, when `wraps`) whose
    // folded name begins with `folded`; none when no name does.
    std::optional<int> firstRowStartingWith(const QString& folded, int from = 0, bool wraps = false) const;

    // Late data of a row (a measured size) arrived: views repaint it.
    void lateDataChanged(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void resetTo(const VisibleItems& next);
    // Whether it was a reset; none when the changes do not fit the rows shown.
    std::optional<bool> applyRowChanges(const VisibleItems& next, const FolderContents::RowChanges& changes);
    // Moves rows among those an update keeps, each from its place to
    // another (places counted among the kept rows); the others keep their order.
    void moveKeptRows(const std::vector<std::pair<qsizetype, qsizetype>>& moves);
    VisibleItems m_items;
    // The serial of the contents shown, when they were given whole (0: none).
    uint64_t m_serial = 0;
    // The item each row shows; during an update rows point into the old or the
    // new value, both kept alive until it ends.
    std::vector<const FileItem*> m_rows;
    // The folded names of the rows, made as asked (a null text: not yet);
    // dropped whenever rows come, go, move or change.
    mutable std::vector<QString> m_folded;
};

} // namespace kestrove
