#pragma once

#include <QModelIndex>
#include <QPersistentModelIndex>
#include <vector>

class QAbstractItemModel;

namespace kestrove {

// The rows an outline shows, in order: the top-level rows and, inside each
// open row whose parents are open too, its children. Only the open rows are
// kept, each with the number of rows it shows beneath it, sorted by row
// under their parent; the rows between them are counted, never walked. A
// change at the top level costs a walk over the open rows, not over the rows.
//
// Rows at the top level may be taller than the rows beneath them (group
// titles): a row's place is counted from the two heights.
class ListOutlineRows {
public:
    void setModel(const QAbstractItemModel* model);
    // Forgets every open row (a reset).
    void clear();

    bool isExpanded(const QModelIndex& index) const;
    // Opens or closes a row (column 0); false when nothing changed. A row
    // opened inside a closed one shows once its parents open.
    bool setExpanded(const QModelIndex& index, bool open);
    // Every open row, parents before the rows inside them.
    QModelIndexList expandedIndexes() const;

    // How many rows show, and how many of them are at the top level.
    int count() const { return m_count; }
    int topLevelCount() const;
    // The place of a shown row (column 0), -1 when a closed row hides it.
    int visibleRow(const QModelIndex& index) const;
    // The row shown at a place (column 0), none outside the rows.
    QModelIndex indexAt(int visibleRow) const;

    // Where a shown row starts and how tall it is, and the place at a height
    // (-1 below the rows), for rows at the top level `topHeight` high and
    // the others `rowHeight`.
    int rowTop(int visibleRow, int topHeight, int rowHeight) const;
    int rowAtY(int y, int topHeight, int rowHeight) const;
    int height(int topHeight, int rowHeight) const;

    // The shown row above and below one (none past the ends).
    QModelIndex below(const QModelIndex& index) const;
    QModelIndex above(const QModelIndex& index) const;

    // A change of the model's rows: where among the shown rows it happened
    // and how many shown rows came or went (count 0: none of them shows).
    struct Change {
        int first = -1;
        int count = 0;
    };
    Change rowsInserted(const QModelIndex& parent, int first, int last);
    Change rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    // After rows moved or the model laid its rows out anew: open rows keep
    // their places by their persistent indexes; those gone are forgotten.
    void resync();

private:
    struct Open {
        QPersistentModelIndex index;
        bool open = false;
        // The rows it shows beneath it while open.
        int size = 0;
        std::vector<Open> inside;
        int shown() const { return open ? size : 0; }
    };
    // The open rows from the top level down to `index`'s parent (none when
    // one of them is not kept); the last list is where `index` would be.
    bool chainTo(const QModelIndex& parent, std::vector<Open*>* chain) const;
    std::vector<Open>& listOf(const std::vector<Open*>& chain) const;
    // The place of the first entry in a list sorted by row at or after `row`.
    static size_t lowerBound(const std::vector<Open>& list, int row);
    int countOf(const Open& node) const;
    void add(const std::vector<Open*>& chain, int delta);
    int visibleRowIn(const std::vector<Open*>& chain, int row) const;

    const QAbstractItemModel* m_model = nullptr;
    mutable std::vector<Open> m_top;
    int m_count = 0;
};

} // namespace kestrove
