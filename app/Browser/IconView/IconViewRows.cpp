// The icon view following the pane's item model row by row: cells, selection
// and drawn cards move with their rows, and only what changed is laid out.
#include "Browser/IconView/IconViewController.h"

#include "Browser/ViewSupport/FolderArt.h"
#include "Browser/ViewSupport/IconItem.h"
#include "Browser/ViewSupport/PaneRolesUpdater.h"
#include "Browser/ViewSupport/PaneRows.h"

namespace kestrove {

// --- Following the rows ---

void IconViewController::connectRows() {
    // Without a pane `m_rows` is null. The handlers below check for the grid or the rows
    // themselves, so they can be set up either way.
    FileViewHost* pane = host();
    m_rows = pane ? &pane->itemModel() : nullptr;
    RowFollower follower;
    follower.inserted = [this](int first, int last) { rowsInserted(first, last); };
    follower.removed = [this](int first, int last) { rowsRemoved(first, last); };
    follower.changed = [this](int first, int last, const QList<int>& roles) {
        rowsChanged(first, last, roles);
    };
    // Runs while the model and `m_sections` both still hold the old order. That is the last moment
    // at which the grid's paths can be turned into rows.
    follower.aboutToReorder = [this] {
        // The model moves these along with their rows.
        const RowSelection now = rowSelection();
        m_selectedBeforeReorder.clear();
        for (int row : now.selected)
            m_selectedBeforeReorder.append(QPersistentModelIndex(m_rows->index(row, 0)));
        m_currentBeforeReorder =
            now.current ? QPersistentModelIndex(m_rows->index(*now.current, 0)) : QPersistentModelIndex();
        // A path outside the known items gives an invalid index, and `rowsReordered` then deletes
        // the cell paired with it.
        const auto rowOf = [this](const IndexPath& path) {
            const std::optional<int> p = m_sections.position(path);
            return p ? QPersistentModelIndex(m_rows->index(*p, 0)) : QPersistentModelIndex();
        };
        m_cellsBeforeReorder.clear();
        for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it)
            m_cellsBeforeReorder.append({rowOf(it.key()), it.value()});
        m_cardsBeforeReorder.clear();
        for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it)
            m_cardsBeforeReorder.append({rowOf(it.key()), it.value()});
        // The maps are emptied without deleting anything: until `rowsReordered` runs, the two
        // lists above hold the only pointers kept here to these cells.
        m_cells.clear();
        m_cards.clear();
    };
    follower.reordered = [this] { rowsReordered(); };
    // A new folder: the pane says what to select and where to scroll.
    follower.reset = [this] { reloadKeeping({}); };
    followRows(m_rowConnections, m_rows, this, std::move(follower));
}

// Paths become rows through `m_sections`, so call this while `m_sections` still describes what the
// grid shows, before it is recounted or replaced.
IconViewController::RowSelection IconViewController::rowSelection() const {
    RowSelection rows;
    IconCollectionView* grid = collection();
    if (!grid) return rows;
    for (const IndexPath& path : grid->selectionIndexPaths())
        if (const std::optional<int> p = m_sections.position(path)) rows.selected.append(*p);
    if (const std::optional<IndexPath> current = grid->currentIndexPath())
        rows.current = m_sections.position(*current);
    return rows;
}

// The way back from rows to paths. The rows must already be in the new numbering and `m_sections`
// up to date; rows outside the items are skipped.
void IconViewController::restoreRows(const RowSelection& rows) {
    IconCollectionView* grid = collection();
    if (!grid) return;
    QList<IndexPath> paths;
    for (int row : rows.selected)
        if (row >= 0 && row < m_sections.itemCount) paths.append(m_sections.indexPath(row));
    grid->setSelectionIndexPaths(paths);
    // When the current row is gone but a selection remains, the grid's current cell is left as the
    // selection call left it; it is cleared only when nothing is selected.
    if (rows.current && *rows.current >= 0 && *rows.current < m_sections.itemCount)
        grid->setCurrentIndexPath(m_sections.indexPath(*rows.current));
    else if (paths.isEmpty())
        grid->setCurrentIndexPath(std::nullopt);
}

// Takes rows numbered as they are after the change. The recount and the dropping of cells come
// before the grid reloads, so it does not meet old counts or cells keyed by old paths.
void IconViewController::reloadKeeping(const RowSelection& rows) {
    IconCollectionView* grid = collection();
    // Starting a running QTimer restarts it, so a burst of row changes puts its timeout off
    // instead of queueing one for each change.
    if (m_rangeSoon) m_rangeSoon->start();
    recount();
    dropCells();
    if (!grid) return;
    grid->reloadData();
    restoreRows(rows);
}

void IconViewController::rowsInserted(int first, int last) {
    IconCollectionView* grid = collection();
    if (!grid || !rows()) return;
    m_rangeSoon->start();
    const int count = last - first + 1;
    const Sections before = m_sections;
    // The model already holds the new rows while `m_sections` is still the old state, which is why
    // both are passed on.
    const Sections after = sectionsAfter(before, *m_rows, first, last, false);
    // Going between one and two sections changes paths all over the grid, which single insertions
    // can't express. The selection is carried over by row instead: with rows 2 to 3 inserted, a
    // selected row 5 becomes 7 and row 1 stays.
    if (before.twoSections != after.twoSections || before.numberOfSections() != after.numberOfSections()) {
        RowSelection kept = rowSelection();
        for (int& row : kept.selected)
            if (row >= first) row += count;
        if (kept.current && *kept.current >= first) *kept.current += count;
        reloadKeeping(kept);
        return;
    }
    m_sections = after;
    // The inserted rows, split where they cross from folders to files.
    for (int row = first; row <= last;) {
        // For example, if rows 1 to 4 come in and there are then 3 folders in a section of their
        // own, rows 1 and 2 go in as items 1 and 2 of the first section, and rows 3 and 4 as items
        // 0 and 1 of the second.
        const IndexPath at = after.indexPath(row);
        int end = row;
        while (end < last && after.indexPath(end + 1).section == at.section)
            ++end;
        shiftCells(at.section, at.item, end - row + 1);
        grid->insertItems(at.section, at.item, end - row + 1);
        row = end + 1;
    }
}

void IconViewController::rowsRemoved(int first, int last) {
    IconCollectionView* grid = collection();
    if (!grid || !rows()) return;
    m_rangeSoon->start();
    const int count = last - first + 1;
    const Sections before = m_sections;
    const Sections after = sectionsAfter(before, *m_rows, first, last, true);
    bool lost = false;
    if (before.twoSections != after.twoSections || before.numberOfSections() != after.numberOfSections()) {
        // With rows 2 to 3 removed, a selected row 5 becomes 3, while a selected row 2 is dropped
        // and sets `lost`.
        RowSelection kept = rowSelection();
        const qsizetype had = kept.selected.size();
        kept.selected.removeIf([&](int row) { return row >= first && row <= last; });
        lost = kept.selected.size() != had;
        for (int& row : kept.selected)
            if (row > last) row -= count;
        if (kept.current && *kept.current >= first)
            kept.current = *kept.current > last ? std::optional<int>(*kept.current - count) : std::nullopt;
        reloadKeeping(kept);
    } else {
        // From the end, so that the places of earlier runs hold.
        for (int row = last; row >= first;) {
            // The removed rows have places only in the old sections. With 3 folders in their own
            // section and rows 2 to 4 removed, items 0 and 1 of the second section go first, then
            // item 2 of the first.
            const IndexPath at = before.indexPath(row);
            int start = row;
            while (start > first && before.indexPath(start - 1).section == at.section)
                --start;
            const IndexPath from = before.indexPath(start);
            shiftCells(from.section, from.item, -(row - start + 1));
            // The call stands before `|| lost` on purpose: the other way round, short-circuiting
            // would skip the removal of later runs once one had lost a selected item.
            lost = grid->removeItems(from.section, from.item, row - start + 1) || lost;
            row = start - 1;
        }
        m_sections = after;
        grid->viewport()->update();
    }
    // Told once, after the grid and `m_sections` have both taken the change, however many runs
    // were removed.
    if (lost)
        if (FileViewHost* pane = host()) pane->selectionChanged();
}

void IconViewController::rowsChanged(int first, int last, const QList<int>& roles) {
    IconCollectionView* grid = collection();
    if (!grid || !rows() || first < 0 || last < first) return;
    // Only a change of exactly this one role takes the short way. An empty list, which in Qt means
    // that any role may have changed, goes on to the full handling below.
    if (roles == QList<int>{PaneItemModel::measuredSizeRole} || roles == QList<int>{PaneRolesUpdater::peekRole}) {
        // Late data: the folder cards of these rows show it.
        for (int row = first; row <= last && row < m_sections.itemCount; ++row)
            if (FolderCard* card = m_cards.value(m_sections.indexPath(row))) card->refreshMeta();
        return;
    }
    if (roles == QList<int>{PaneRolesUpdater::thumbnailRole}) {
        // A picture arrived: the card drawn for its row shows it.
        for (int row = first; row <= last && row < m_sections.itemCount; ++row) {
            const IndexPath path = m_sections.indexPath(row);
            IconItem* cell = m_cells.value(path);
            // A cell keeps the item it was drawn for. If the row's item differs by now, the
            // picture would land on an outdated cell, so it is passed over.
            if (!cell || cell->item != m_rows->item(row)) continue;
            if (const std::optional<QImage> image = picture(cell->item)) {
                cell->preview.image = *image;
                grid->updateItem(path);
            }
        }
        return;
    }
    // Changed data may turn the folder count or the split, and with it the paths. The number of
    // rows is the same, so the selected rows can be kept as they are.
    const Sections after = sections(*m_rows);
    if (after.twoSections != m_sections.twoSections || after.folderCount != m_sections.folderCount) {
        reloadKeeping(rowSelection());
        return;
    }
    for (int row = first; row <= last;) {
        const IndexPath at = m_sections.indexPath(row);
        int end = row;
        while (end < last && m_sections.indexPath(end + 1).section == at.section)
            ++end;
        // The last argument is inclusive: rows 4 to 6 starting at item 1 of a section report items
        // 1 to 3.
        grid->itemsChanged(at.section, at.item, at.item + end - row);
        row = end + 1;
    }
}

void IconViewController::rowsReordered() {
    RowSelection kept;
    for (const QPersistentModelIndex& index : std::as_const(m_selectedBeforeReorder))
        if (index.isValid()) kept.selected.append(index.row());
    if (m_currentBeforeReorder.isValid()) kept.current = m_currentBeforeReorder.row();
    m_selectedBeforeReorder.clear();
    m_currentBeforeReorder = QPersistentModelIndex();
    // The rows were gathered in the old selection's order, so rows 1 and 4 may come back as 6 and
    // 2.
    std::sort(kept.selected.begin(), kept.selected.end());
    // Must come before the cells are placed and the selection restored, since both look up paths
    // in `m_sections`.
    recount();
    // The drawn cells go along with their items.
    const auto place = [&](auto& before, auto& cells) {
        for (const auto& [index, cell] : before) {
            // A cell whose row is gone, lies past the items or finds its place taken is deleted
            // here, as no map would hold it afterwards.
            if (index.isValid() && index.row() < m_sections.itemCount && !cells.contains(m_sections.indexPath(index.row())))
                cells.insert(m_sections.indexPath(index.row()), cell);
            else
                delete cell;
        }
        before.clear();
    };
    place(m_cellsBeforeReorder, m_cells);
    place(m_cardsBeforeReorder, m_cards);
    if (IconCollectionView* grid = collection()) {
        // Reloaded directly, not through `reloadKeeping`, which would delete the cells just put
        // back.
        grid->reloadData();
        restoreRows(kept);
    }
}

// Changes only the maps' keys, not the grid. With `first` 2 and `count` -3, items 2 to 4 are
// deleted and item 5 becomes 2; with `count` 2, item 2 becomes 4.
void IconViewController::shiftCells(int section, int first, int count) {
    auto shift = [&](auto& cells) {
        // Built as a new map because moving keys in place could overwrite a neighbour that has not
        // moved yet.
        std::remove_reference_t<decltype(cells)> moved;
        for (auto it = cells.begin(); it != cells.end(); ++it) {
            IndexPath path = it.key();
            if (path.section == section && path.item >= first) {
                if (count < 0 && path.item < first - count) {
                    delete it.value();
                    continue;
                }
                path.item += count;
            }
            moved.insert(path, it.value());
        }
        cells = std::move(moved);
    };
    shift(m_cells);
    shift(m_cards);
}

void IconViewController::dropCells() {
    qDeleteAll(m_cells);
    m_cells.clear();
    qDeleteAll(m_cards);
    m_cards.clear();
}

// Compares pointers through both maps, so the place is always the current one, even after cells
// were shifted; an object in neither map has none.
std::optional<IndexPath> IconViewController::placeOf(const QObject* cell) const {
    for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it)
        if (it.value() == cell) return it.key();
    for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it)
        if (it.value() == cell) return it.key();
    return std::nullopt;
}

} // namespace kestrove
