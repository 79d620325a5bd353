/*
 * Keeps a sparse tree of opened rows and uses it to turn an outline into one numbered run of shown
 * rows, converting between places, model indexes and heights. An entry's size is its row's child
 * count plus what the open entries inside it show; m_count is the same sum for the top level.
 * Lookups descend from m_top, while changes find the chain of parents and carry a difference
 * upwards. Nothing here listens to the model, so the owner has to report insertions once made,
 * removals before they happen, and re-orders through resync().
 */
#include "Browser/ListView/ListOutlineRows.h"

#include <QAbstractItemModel>
#include <algorithm>

namespace kestrove {

void ListOutlineRows::setModel(const QAbstractItemModel* model) {
    m_model = model;
    clear();
}

void ListOutlineRows::clear() {
    m_top.clear();
    m_count = m_model ? m_model->rowCount() : 0;
}

int ListOutlineRows::topLevelCount() const {
    return m_model ? m_model->rowCount() : 0;
}

// The entry found may belong to a later row or be the list's end, so a search for one row still
// has to compare the index. Entries stay sorted because persistent indexes shift with the model's
// rows.
size_t ListOutlineRows::lowerBound(const std::vector<Open>& list, int row) {
    return size_t(std::lower_bound(list.begin(), list.end(), row,
                                   [](const Open& open, int wanted) { return open.index.row() < wanted; }) -
                  list.begin());
}

// The pointers reach into the vectors under m_top, so they hold only until a list they point into
// gains or loses an entry. An invalid parent gives an empty chain, which stands for the top level.
bool ListOutlineRows::chainTo(const QModelIndex& parent, std::vector<Open*>* chain) const {
    chain->clear();
    if (!parent.isValid()) return true;
    std::vector<QModelIndex> path;
    for (QModelIndex up = parent; up.isValid(); up = up.parent())
        path.push_back(up.siblingAtColumn(0));
    std::vector<Open>* list = &m_top;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const size_t at = lowerBound(*list, it->row());
        if (at == list->size() || (*list)[at].index != *it) return false;
        chain->push_back(&(*list)[at]);
        list = &(*list)[at].inside;
    }
    return true;
}

std::vector<ListOutlineRows::Open>& ListOutlineRows::listOf(const std::vector<Open*>& chain) const {
    return chain.empty() ? m_top : chain.back()->inside;
}

// A closed parent's size takes in the difference too, so its number is right when it opens. The
// walk stops there because nothing above shows the change; m_count moves only when every parent is
// open.
void ListOutlineRows::add(const std::vector<Open*>& chain, int delta) {
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        (*it)->size += delta;
        if (!(*it)->open) return;
    }
    m_count += delta;
}

// Adds up, level by level, the rows before the wanted one and what the open rows among them show.
// With top-level row 2 open over 3 children, row 5 is at 5 + 3 = 8, and child 1 of row 2 at 2 + 1
// + 1 = 4.
int ListOutlineRows::visibleRowIn(const std::vector<Open*>& chain, int row) const {
    int place = 0;
    const std::vector<Open>* list = &m_top;
    for (size_t level = 0; level <= chain.size(); ++level) {
        const int wanted = level < chain.size() ? chain[level]->index.row() : row;
        place += wanted;
        for (const Open& open : *list) {
            if (open.index.row() >= wanted) break;
            place += open.shown();
        }
        if (level == chain.size()) break;
        if (!chain[level]->open) return -1;
        place += 1;
        list = &chain[level]->inside;
    }
    return place;
}

bool ListOutlineRows::isExpanded(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != m_model) return false;
    std::vector<Open*> chain;
    if (!chainTo(index.parent(), &chain)) return false;
    const std::vector<Open>& list = listOf(chain);
    const size_t at = lowerBound(list, index.row());
    return at < list.size() && list[at].index == index.siblingAtColumn(0) && list[at].open;
}

bool ListOutlineRows::setExpanded(const QModelIndex& given, bool open) {
    if (!given.isValid() || given.model() != m_model) return false;
    const QModelIndex index = given.siblingAtColumn(0);
    std::vector<Open*> chain;
    if (!chainTo(index.parent(), &chain)) {
        if (!open) return false;
        // Closed rows above it are kept so that it shows once they open.
        std::vector<QModelIndex> path;
        for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
            path.push_back(up.siblingAtColumn(0));
        chain.clear();
        std::vector<Open>* list = &m_top;
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            size_t at = lowerBound(*list, it->row());
            if (at == list->size() || (*list)[at].index != *it) {
                // A parent made here stays closed with its child count as size, so add() updates
                // it and stops there, leaving m_count alone.
                Open made;
                made.index = *it;
                made.size = m_model->rowCount(*it);
                list->insert(list->begin() + qsizetype(at), std::move(made));
            }
            // Taken after the insert, which may move this list's entries; the later inserts touch
            // only deeper lists.
            chain.push_back(&(*list)[at]);
            list = &(*list)[at].inside;
        }
    }
    std::vector<Open>& list = listOf(chain);
    const size_t at = lowerBound(list, index.row());
    if (at < list.size() && list[at].index == index) {
        Open& found = list[at];
        if (found.open == open) return false;
        found.open = open;
        // Closing keeps the size and the entries inside, so opening the row again brings back the
        // same rows beneath it.
        add(chain, open ? found.size : -found.size);
        return true;
    }
    if (!open) return false;
    Open made;
    made.index = index;
    made.open = true;
    made.size = m_model->rowCount(index);
    const int size = made.size;
    list.insert(list.begin() + qsizetype(at), std::move(made));
    add(chain, size);
    return true;
}

QModelIndexList ListOutlineRows::expandedIndexes() const {
    QModelIndexList found;
    const auto walk = [&found](const auto& self, const std::vector<Open>& list) -> void {
        for (const Open& open : list) {
            if (open.open) found.append(open.index);
            self(self, open.inside);
        }
    };
    walk(walk, m_top);
    return found;
}

int ListOutlineRows::visibleRow(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != m_model) return -1;
    std::vector<Open*> chain;
    if (!chainTo(index.parent(), &chain)) return -1;
    return visibleRowIn(chain, index.row());
}

// Walks one level's open rows until the place falls before, on or beneath one. With row 2 open
// over 3 children, place 4 lies beneath it and becomes 4 - 3 = 1 inside it, while place 8 passes
// it and gives row 8 - 3 = 5.
QModelIndex ListOutlineRows::indexAt(int place) const {
    if (!m_model || place < 0 || place >= m_count) return {};
    QModelIndex parent;
    const std::vector<Open>* list = &m_top;
    for (;;) {
        int before = 0;
        const Open* into = nullptr;
        for (const Open& open : *list) {
            const int at = open.index.row() + before;
            if (place < at) break;
            if (place == at) return open.index;
            if (place <= at + open.shown()) {
                into = &open;
                place -= at + 1;
                break;
            }
            before += open.shown();
        }
        if (!into) {
            const int row = place - before;
            return row < m_model->rowCount(parent) ? m_model->index(row, 0, parent) : QModelIndex();
        }
        parent = into->index;
        list = &into->inside;
    }
}

// Splits the rows before the place into top-level ones and the rest. With heights 30 and 20 and
// row 2 open over 3 children, place 4 has 3 top-level rows before it and starts at 3 * 30 + 1 * 20
// = 110.
int ListOutlineRows::rowTop(int place, int topHeight, int rowHeight) const {
    if (topHeight == rowHeight) return place * rowHeight;
    // The top-level rows before the place.
    int before = 0;
    int tops = -1;
    for (const Open& open : m_top) {
        const int at = open.index.row() + before;
        if (place <= at) break;
        if (place <= at + open.shown()) {
            tops = open.index.row() + 1;
            break;
        }
        before += open.shown();
    }
    if (tops < 0) tops = place - before;
    return tops * topHeight + (place - tops) * rowHeight;
}

int ListOutlineRows::rowAtY(int y, int topHeight, int rowHeight) const {
    if (y < 0 || !m_model || topHeight <= 0 || rowHeight <= 0) return -1;
    if (topHeight == rowHeight) {
        const int place = y / rowHeight;
        return place < m_count ? place : -1;
    }
    int top = 0;     // the next top-level row
    int before = 0;  // rows shown beneath the top-level rows before it
    int at = 0;      // where it starts
    // Each turn covers the top-level rows up to and including a kept one, then the rows beneath
    // it. In the example of rowTop(), y 115 is past the first 90, so the place is 2 + 0 + 1 + 25 /
    // 20 = 4.
    for (const Open& open : m_top) {
        const int row = open.index.row();
        const int tops = row - top + 1;
        if (y < at + tops * topHeight) return top + (y - at) / topHeight + before;
        at += tops * topHeight;
        if (y < at + open.shown() * rowHeight) return row + before + 1 + (y - at) / rowHeight;
        at += open.shown() * rowHeight;
        before += open.shown();
        top = row + 1;
    }
    const int row = top + (y - at) / topHeight;
    return row < m_model->rowCount() ? row + before : -1;
}

int ListOutlineRows::height(int topHeight, int rowHeight) const {
    const int tops = topLevelCount();
    return tops * topHeight + (m_count - tops) * rowHeight;
}

QModelIndex ListOutlineRows::below(const QModelIndex& given) const {
    if (!given.isValid() || !m_model) return {};
    QModelIndex index = given.siblingAtColumn(0);
    if (isExpanded(index) && m_model->rowCount(index) > 0) return m_model->index(0, 0, index);
    for (; index.isValid(); index = index.parent()) {
        const QModelIndex parent = index.parent();
        if (index.row() + 1 < m_model->rowCount(parent)) return m_model->index(index.row() + 1, 0, parent);
    }
    return {};
}

QModelIndex ListOutlineRows::above(const QModelIndex& given) const {
    if (!given.isValid() || !m_model) return {};
    const QModelIndex index = given.siblingAtColumn(0);
    if (index.row() == 0) return index.parent();
    QModelIndex at = m_model->index(index.row() - 1, 0, index.parent());
    // The row shown before is the last one beneath the previous sibling, so last children are
    // followed while rows are open. An open row without children is itself the answer.
    while (isExpanded(at)) {
        const int rows = m_model->rowCount(at);
        if (rows == 0) break;
        at = m_model->index(rows - 1, 0, at);
    }
    return at;
}

// Has to run after the model added the rows: the persistent indexes have then moved on, and the
// new rows are closed, so each counts once. Under a closed parent the stored size still grows, but
// the change returned is empty.
ListOutlineRows::Change ListOutlineRows::rowsInserted(const QModelIndex& parent, int first, int last) {
    std::vector<Open*> chain;
    if (!m_model || last < first || !chainTo(parent, &chain)) return {};
    const int count = last - first + 1;
    add(chain, count);
    const int place = visibleRowIn(chain, first);
    if (place < 0) return {};
    return {place, count};
}

// Has to run while the rows still exist, since entries are found by row number and a removed row's
// persistent index turns invalid. Removing rows 2 to 3 while row 2 shows 3 rows beneath it counts
// 2 + 3 = 5.
ListOutlineRows::Change ListOutlineRows::rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
    std::vector<Open*> chain;
    if (!m_model || last < first || !chainTo(parent, &chain)) return {};
    std::vector<Open>& list = listOf(chain);
    const size_t from = lowerBound(list, first);
    const size_t to = lowerBound(list, last + 1);
    int count = last - first + 1;
    for (size_t i = from; i < to; ++i)
        count += list[i].shown();
    const int place = visibleRowIn(chain, first);
    list.erase(list.begin() + qsizetype(from), list.begin() + qsizetype(to));
    add(chain, -count);
    if (place < 0) return {};
    return {place, count};
}

int ListOutlineRows::countOf(const Open& node) const {
    // An invalid index would ask the model for its top-level count, so a row that is gone counts
    // 0.
    return node.index.isValid() ? m_model->rowCount(node.index) : 0;
}

void ListOutlineRows::resync() {
    // Parents come before the rows inside them.
    std::vector<std::pair<QPersistentModelIndex, bool>> kept;
    const auto walk = [&kept](const auto& self, const std::vector<Open>& list) -> void {
        for (const Open& open : list) {
            if (open.index.isValid()) kept.emplace_back(open.index, open.open);
            self(self, open.inside);
        }
    };
    walk(walk, m_top);
    // The indexes were copied out first because the entries may now be out of order or under other
    // parents, and this drops them.
    clear();
    for (const auto& [index, open] : kept) {
        if (!index.isValid()) continue;
        setExpanded(index, true);
        // Opened first even if it was closed, because setExpanded() makes no entry when asked to
        // close a row it does not know.
        if (!open) setExpanded(index, false);
    }
    // Counted afresh from the model, the deepest rows first.
    const auto recount = [this](const auto& self, std::vector<Open>& list) -> int {
        int shown = 0;
        for (Open& open : list) {
            open.size = countOf(open) + self(self, open.inside);
            shown += open.shown();
        }
        return shown;
    };
    m_count = (m_model ? m_model->rowCount() : 0) + recount(recount, m_top);
}

} // namespace kestrove
