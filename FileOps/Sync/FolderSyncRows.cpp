// The compact rows of a folder comparison.
#include "FileOps/Sync/FolderSyncRows.h"

#include "FileCore/NameKey.h"

#include <QHash>
#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <sys/mman.h>
#include <tuple>

namespace kestrove::FolderSync {

namespace {

using Store = Rows::Store;

// Side 0 is the left folder and side 1 the right one, here and in every place-and-side key below.
constexpr uint8_t presentBit(int side) {
    return uint8_t(1u << side);
}
// The kinds sit above the two presence bits, three bits each: the left one from bit 2, the right
// one from bit 5. A kind must therefore stay below 8.
constexpr int kindShift(int side) {
    return 2 + 3 * side;
}

// The item as a row keeps it without keeping it whole.
FileItem compactItem(uint64_t id, const QUrl& parent, QString name, FileItem::Kind kind, int64_t size,
                     double modified) {
    // Both the reader (`Block::item`) and the test in `makeBlock` for keeping an item whole go
    // through here. The fixed values below are thus what a compact item is taken to have; an item
    // that differs in one of them is stored whole.
    return FileItem(id, parent, std::move(name), kind, size, 0, Date(), Date::fromUnix(modified),
                    std::nullopt, 0, std::nullopt);
}

bool isLatin1(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
}

// An empty folder stands for the root, whose rows have no leading slash.
QString joined(const QString& folder, const QString& name) {
    if (folder.isEmpty()) return name;
    QString path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder).append(QLatin1Char('/')).append(name);
    return path;
}

// The reverse of `joined`: "Photos/2024/a.jpg" gives "Photos/2024" and "a.jpg", while "a.jpg"
// gives an empty folder and "a.jpg".
std::pair<QString, QString> splitPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return {QString(), path};
    return {path.left(slash), path.mid(slash + 1)};
}

} // namespace

// Latin-1 names are kept as one byte counting the characters shared with the name before, then the
// rest. After "IMG_01.jpg", the name "IMG_02.jpg" is stored as 5 and "2.jpg". A name can thus only
// be read by rebuilding those before it, back to the last restart. A name too long for its entry
// comes back empty.
QString Store::Block::name(uint32_t place) const {
    const Entry& entry = entries[place];
    // Read on from the last entry whose name begins where it is noted.
    uint32_t from = restarts[place / restart];
    if (!isLatin) {
        // Wide names lie end to end with no count byte, so the sizes of the names in between add
        // up to the start.
        for (uint32_t at = place - place % restart; at < place; ++at)
            from += entries[at].nameSize;
        return wide.mid(from, entry.nameSize);
    }
    QByteArray name;
    name.reserve(entry.nameSize);
    for (uint32_t at = place - place % restart; at <= place; ++at) {
        const Entry& e = entries[at];
        // The count goes up to 255, and a plain char may be signed, so it is read as unsigned.
        const auto shared = qsizetype(uchar(latin.data[from]));
        // Keeps the shared start of the previous name. At a restart the count is 0, so nothing is
        // carried over.
        name.truncate(shared);
        name.append(latin.data + from + 1, qsizetype(e.nameSize) - shared);
        from += 1 + uint32_t(e.nameSize) - uint32_t(shared);
    }
    return QString::fromLatin1(name);
}

// Puts an item together from the entry and the block's side tables, which hold just the values
// that did not fit. The tables are keyed by place, or by place * 2 + side where the sides differ:
// the right side of place 3 has key 7.
std::optional<FileItem> Store::Block::item(uint32_t place, int side) const {
    const Entry& entry = entries[place];
    if (!(entry.bits & presentBit(side))) return std::nullopt;
    if (!whole.empty())
        if (const auto it = whole.find(place << 1 | uint32_t(side)); it != whole.end()) return it->second;
    // A side that stands alone has its values in `entry.side`, even when it is the right one.
    // `rightId` and `rightSides` count only when both sides are present.
    const bool both = (entry.bits & presentBit(0)) && (entry.bits & presentBit(1));
    const uint32_t near = side == 1 && both ? entry.rightId : entry.side.id;
    // An identity is kept as its distance from the smallest one on that side of the block: with a
    // base of 1000, 1042 is kept as 42. The value `far` says that the distance did not fit and the
    // full identity is in `farIds`.
    const uint64_t id = near == far ? farIds.at(place << 1 | uint32_t(side)) : idBase[size_t(side)] + near;
    int64_t size = entry.side.size == far ? largeSizes.at(place) : int64_t(entry.side.size);
    double modified = entry.side.modified;
    // Size and time are replaced together, even if only one of them differs from the left side.
    if (side == 1 && both && entry.rightDiffers) std::tie(size, modified) = rightSides.at(place);
    return compactItem(id, parents[size_t(side)], name(place),
                       FileItem::Kind((entry.bits >> kindShift(side)) & 7), size, modified);
}

// Answers from the entry's bits alone, without building an item. The bits are therefore set for
// items kept whole as well.
bool Store::Block::isTree(uint32_t place, int side) const {
    const Entry& entry = entries[place];
    if (!(entry.bits & presentBit(side))) return false;
    const auto kind = FileItem::Kind((entry.bits >> kindShift(side)) & 7);
    return kind == FileItem::Kind::folder || kind == FileItem::Kind::package;
}

// Goes over the pairs several times: to choose the name encoding, to find the smallest identity of
// each side, and to write the entries. `pairAt` must give the same pair for an index each time,
// and what it points to must last until this returns.
std::unique_ptr<Store::Block> Store::makeBlock(QString folder, std::array<QUrl, 2> parents, size_t count,
                                               const std::function<Pair(size_t)>& pairAt) {
    auto block = std::make_unique<Block>();
    block->folder = std::move(folder);
    block->parents = std::move(parents);
    qsizetype characters = 0;
    // One name outside Latin-1 makes the whole block wide, since a block has a single encoding for
    // its names.
    bool latin = true;
    for (size_t i = 0; i < count; ++i) {
        const QString& name = *pairAt(i).name;
        characters += name.size();
        latin = latin && isLatin1(name);
    }
    block->isLatin = latin;
    if (latin)
        block->latinMade.reserve(characters + qsizetype(count));
    else
        block->wide.reserve(characters);
    block->entriesMade.reserve(count);
    QByteArray previous; // the name before, as kept
    for (size_t side = 0; side < 2; ++side) {
        // A side without items keeps this start value, which is then never read.
        block->idBase[side] = UINT64_MAX;
        for (size_t i = 0; i < count; ++i)
            if (const FileItem* item = pairAt(i).sides[side])
                block->idBase[side] = std::min(block->idBase[side], item->id);
    }
    // The identity as an entry keeps it.
    const auto near = [&](uint32_t place, int side, uint64_t id) {
        // The base is the minimum of the side, so this can't wrap around.
        const uint64_t distance = id - block->idBase[size_t(side)];
        // A distance equal to `far` also goes to the table, because that value is the marker.
        if (distance < far) return uint32_t(distance);
        block->farIds.emplace(place << 1 | uint32_t(side), id);
        return far;
    };
    for (size_t i = 0; i < count; ++i) {
        const Pair pair = pairAt(i);
        const QString& name = *pair.name;
        Entry entry{};
        // A name too long to keep by its length goes whole with its items.
        const bool longName = name.size() > longestName;
        if (i % Block::restart == 0)
            block->restartsMade.push_back(uint32_t(latin ? block->latinMade.size() : block->wide.size()));
        // Size 0 sends `Rows::at` and `Rows::path` to the name of the item kept whole.
        entry.nameSize = longName ? 0 : uint16_t(name.size());
        if (latin) {
            // A long name is written as an empty one, with its count byte, so that readers still
            // step over it correctly. The next name then shares nothing with it.
            const QByteArray bytes = longName ? QByteArray() : name.toLatin1();
            // Stays 0 at a restart, so that reading can begin there. Otherwise it stops at 255,
            // the most that one byte can hold.
            qsizetype shared = 0;
            if (i % Block::restart != 0)
                while (shared < 255 && shared < bytes.size() && shared < previous.size() &&
                       bytes[shared] == previous[shared])
                    ++shared;
            block->latinMade.append(char(shared)).append(bytes.constData() + shared, bytes.size() - shared);
            previous = bytes;
        } else if (!longName) {
            block->wide.append(name);
        }
        entry.difference = uint8_t(pair.difference);
        const uint32_t place = uint32_t(block->entriesMade.size());
        for (int side = 0; side < 2; ++side) {
            const FileItem* item = pair.sides[size_t(side)];
            if (!item) continue;
            entry.bits |= presentBit(side);
            entry.bits |= uint8_t((uint8_t(item->kind) & 7) << kindShift(side));
            const double modified = item->modified.unixSeconds();
            // The first side present fills `entry.side`, so a right item without a left one lands
            // there too, where `Block::item` looks for it.
            if (side == 0 || !pair.sides[0]) {
                // Negative sizes and those from `far` up don't fit the entry and go to
                // `largeSizes`.
                const bool small = item->size >= 0 && item->size < int64_t(far);
                entry.side = {near(place, side, item->id), small ? uint32_t(item->size) : far, modified};
                if (!small) block->largeSizes.emplace(place, item->size);
            } else {
                entry.rightId = near(place, side, item->id);
                // Two sides that agree in size and time need only the right identity beside the
                // left values.
                if (item->size != pair.sides[0]->size || modified != entry.side.modified) {
                    entry.rightDiffers = 1;
                    block->rightSides.emplace(place, std::pair{item->size, modified});
                }
            }
            // An item is stored whole when its compact form would not compare equal to it, when it
            // has its own icon, or when its name is too long for the entry.
            if (longName || !item->customIcon.isNull() ||
                compactItem(item->id, block->parents[size_t(side)], name, item->kind, item->size, modified) !=
                    *item)
                block->whole.emplace(place << 1 | uint32_t(side), *item);
        }
        block->entriesMade.push_back(entry);
    }
    return block;
}

// The entries, names and restarts of the blocks point into these pages, so they are valid only as
// long as the store.
Store::~Store() {
    for (const Page& page : m_pages)
        ::munmap(page.data, page.size);
}

// Copies the bytes to the end of the last page, or to a new one if they don't fit. Pages never
// move or go away before the store does, so the returned address stays good while more is added.
// The copy is bytewise, so only plain data may be kept this way.
void* Store::keep(const void* from, size_t bytes) {
    constexpr size_t pageSize = 1 << 20;
    // Each piece starts on 8 bytes.
    const size_t room = (bytes + 7) & ~size_t(7);
    if (m_pages.empty() || m_pages.back().size - m_pages.back().used < room) {
        // A piece larger than a page gets a mapping of its own, rounded up to 4096 bytes:
        // 1,500,000 bytes take 1,503,232.
        const size_t size = std::max(pageSize, (room + 4095) & ~size_t(4095));
        void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED) throw std::bad_alloc();
        // What a page before the last one has left stays unused.
        m_pages.push_back({static_cast<char*>(data), size, 0});
    }
    Page& page = m_pages.back();
    char* at = page.data + page.used;
    std::memcpy(at, from, bytes);
    // Moving on by the rounded size keeps the next piece aligned: 13 bytes use up 16.
    page.used += room;
    return at;
}

// Gives the block the next run of row numbers and moves its data from the growing buffers into the
// pages. `first` is set only here, so a block's rows have no number before it is added. Takes no
// lock.
void Store::add(std::unique_ptr<Block> block) {
    block->first = count;
    if (!block->entriesMade.empty()) {
        block->entries = {
            static_cast<Entry*>(keep(block->entriesMade.data(), block->entriesMade.size() * sizeof(Entry))),
            block->entriesMade.size()};
        // Swapping with an empty vector gives the memory back, which `clear` would not do.
        std::vector<Entry>().swap(block->entriesMade);
    }
    if (!block->latinMade.isEmpty()) {
        block->latin = {
            static_cast<char*>(keep(block->latinMade.constData(), size_t(block->latinMade.size()))),
            size_t(block->latinMade.size())};
        block->latinMade = QByteArray();
    }
    if (!block->restartsMade.empty()) {
        block->restarts = {static_cast<uint32_t*>(keep(block->restartsMade.data(),
                                                       block->restartsMade.size() * sizeof(uint32_t))),
                           block->restartsMade.size()};
        std::vector<uint32_t>().swap(block->restartsMade);
    }
    block->wide.squeeze();
    count += uint32_t(block->entries.size());
    blocks.push_back(std::move(block));
}

// Takes the last block that starts at or before the index. With starts 0, 3, 3 and 8, index 3
// gives the third block, passing over the empty second one. The index must be below `count`.
size_t Store::blockNumberOf(uint32_t index) const {
    const auto it =
        std::upper_bound(blocks.begin(), blocks.end(), index,
                         [](uint32_t i, const std::unique_ptr<Block>& b) { return i < b->first; });
    return size_t(it - blocks.begin()) - 1;
}

const Store::Block& Store::blockOf(uint32_t index, uint32_t& place) const {
    const Block& block = *blocks[blockNumberOf(index)];
    place = index - block.first;
    return block;
}

// Even empty rows have a store and an order, so the accessors need no null test.
Rows::Rows() : m_store(std::make_shared<Store>()), m_order(std::make_shared<std::vector<uint32_t>>()) {}

Rows::Rows(std::shared_ptr<const Store> store, std::vector<uint32_t> order)
    : m_store(std::move(store)), m_order(std::make_shared<const std::vector<uint32_t>>(std::move(order))) {}

// The store groups rows by folder, and `m_order` restores the list's order. For "a/x", "b", "a/y"
// the store holds x, y, b and the order is 0, 2, 1.
Rows::Rows(const QList<Row>& rows) {
    // Grouped by folder, in the order the folders first come.
    QHash<QString, size_t> groupOf;
    std::vector<QString> folders;
    std::vector<std::vector<std::pair<QString, qsizetype>>> groups; // each row's name and place in `rows`
    std::vector<std::pair<size_t, uint32_t>> places;                // each row's group and place there
    places.reserve(size_t(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        auto [folder, name] = splitPath(rows[i].path);
        auto it = groupOf.find(folder);
        if (it == groupOf.end()) {
            it = groupOf.insert(folder, groups.size());
            folders.push_back(folder);
            groups.emplace_back();
        }
        places.emplace_back(*it, uint32_t(groups[*it].size()));
        groups[*it].emplace_back(std::move(name), i);
    }
    auto store = std::make_shared<Store>();
    for (size_t g = 0; g < groups.size(); ++g) {
        std::array<QUrl, 2> parents;
        // The first parent found on each side serves the whole block. An item with another parent
        // fails the comparison in `makeBlock` and is kept whole.
        for (const auto& [name, i] : groups[g]) {
            if (parents[0].isEmpty() && rows[i].left) parents[0] = rows[i].left->parent;
            if (parents[1].isEmpty() && rows[i].right) parents[1] = rows[i].right->parent;
        }
        const auto pairAt = [&](size_t k) {
            const auto& [name, i] = groups[g][k];
            const Row& row = rows[i];
            return Store::Pair{
                &name, {row.left ? &*row.left : nullptr, row.right ? &*row.right : nullptr}, row.difference};
        };
        store->add(Store::makeBlock(folders[g], std::move(parents), groups[g].size(), pairAt));
    }
    // Built after all blocks are added, since a row's number is its block's `first` plus its
    // place.
    std::vector<uint32_t> order;
    order.reserve(places.size());
    for (const auto& [group, place] : places)
        order.push_back(store->blocks[group]->first + place);
    m_store = std::move(store);
    m_order = std::make_shared<const std::vector<uint32_t>>(std::move(order));
}

// `i` must be within the size; it is not checked.
Row Rows::at(qsizetype i) const {
    uint32_t place = 0;
    const Store::Block& block = m_store->blockOf(order()[size_t(i)], place);
    const Store::Entry& entry = block.entries[place];
    Row row;
    row.left = block.item(place, 0);
    row.right = block.item(place, 1);
    // The name of a side kept whole (a long one) where the entry has none.
    const QString name = entry.nameSize == 0 && (row.left || row.right)
                             ? (row.left ? row.left : row.right)->name
                             : block.name(place);
    row.path = joined(block.folder, name);
    row.difference = Difference(entry.difference);
    return row;
}

QString Rows::path(qsizetype i) const {
    uint32_t place = 0;
    const Store::Block& block = m_store->blockOf(order()[size_t(i)], place);
    const Store::Entry& entry = block.entries[place];
    // A long name is only in the item, so the whole row is built for it. Other paths need no item.
    if (entry.nameSize == 0) return at(i).path;
    return joined(block.folder, block.name(place));
}

Difference Rows::difference(qsizetype i) const {
    uint32_t place = 0;
    const Store::Block& block = m_store->blockOf(order()[size_t(i)], place);
    return Difference(block.entries[place].difference);
}

bool Rows::isTree(qsizetype i, bool left) const {
    uint32_t place = 0;
    const Store::Block& block = m_store->blockOf(order()[size_t(i)], place);
    return block.isTree(place, left ? 0 : 1);
}

// Sorts each folder's names separately and walks the folders depth first, so "b/x", "b", "a"
// become "a", "b", "b/x". Only the order is new; the result shares this store.
Rows Rows::inTreeOrder() const {
    const Store& store = *m_store;
    // The positions in each block, in this order.
    std::vector<std::vector<uint32_t>> inBlock(store.blocks.size());
    // These rows may be only some of the store's, so blocks are filled from the positions, and a
    // block left empty opens no group.
    for (uint32_t position = 0; position < uint32_t(order().size()); ++position)
        inBlock[store.blockNumberOf(order()[position])].push_back(position);
    // A group for each folder that holds rows, and for the folders above it
    // that hold none directly.
    struct Group {
        QString folder;
        int block = -1;
        QList<QString> places;     // names of folders below known only as the place of other groups
        QHash<QString, int> below; // the groups directly inside, by name
    };
    std::vector<Group> groups;
    QHash<QString, int> groupOf;
    // Finds or makes the group of a folder, climbing until a known one is met. For "a/b/c" with
    // only the root known it makes "a/b/c", "a/b" and "a", then links each to the one above.
    const auto groupFor = [&](const QString& folder) {
        std::vector<QString> missing;
        for (QString at = folder; !groupOf.contains(at);) {
            groupOf.insert(at, int(groups.size()));
            groups.push_back({at, -1, {}, {}});
            // Leaves before the root joins `missing`; otherwise it would be linked below itself.
            if (at.isEmpty()) break;
            missing.push_back(at);
            at = splitPath(at).first;
        }
        // Linking waits until all the groups exist, because each is made before its parent and
        // adding one may move the others.
        for (const QString& at : missing) {
            const auto [above, name] = splitPath(at);
            Group& parent = groups[size_t(groupOf.value(above))];
            parent.places.append(name);
            parent.below.insert(name, groupOf.value(at));
        }
        return groupOf.value(folder);
    };
    // Makes the root group 0, where the walk starts, even if no row lies directly in it.
    groupFor(QString());
    // A group has room for one block, so a folder's rows must all be in the same one.
    for (size_t b = 0; b < store.blocks.size(); ++b)
        if (!inBlock[b].empty()) groups[size_t(groupFor(store.blocks[b]->folder))].block = int(b);
    // A group's entries sorted by name: a row's position, or a place (-1),
    // and the group it opens (-1 for none). Sorted as the group is reached,
    // so that only the open ones are held.
    struct Entry {
        int64_t position;
        int group;
    };
    const auto sortedEntries = [&](const Group& group) {
        QList<QString> names;
        std::vector<int64_t> positions;
        if (group.block >= 0)
            for (uint32_t position : inBlock[size_t(group.block)]) {
                uint32_t place = 0;
                const Store::Block& block = store.blockOf(order()[position], place);
                names.append(block.entries[place].nameSize == 0 ? splitPath(path(position)).second
                                                                : block.name(place));
                positions.push_back(position);
            }
        // A folder both listed and known as a place: only the listed one stays.
        if (!group.places.isEmpty()) {
            const QSet<QString> listed(names.begin(), names.end());
            for (const QString& place : group.places)
                if (!listed.contains(place)) {
                    names.append(place);
                    positions.push_back(-1);
                }
        }
        // Keys are made once for each name and the indexes are sorted instead, which keeps names,
        // positions and keys in step.
        std::vector<NameKey> keys;
        keys.reserve(size_t(names.size()));
        for (const QString& name : names)
            keys.emplace_back(name);
        std::vector<size_t> byName(keys.size());
        std::iota(byName.begin(), byName.end(), size_t(0));
        std::stable_sort(byName.begin(), byName.end(), [&](size_t x, size_t y) { return keys[x] < keys[y]; });
        std::vector<Entry> entries;
        entries.reserve(byName.size());
        for (size_t k : byName)
            entries.push_back({positions[k], group.below.value(names[qsizetype(k)], -1)});
        return entries;
    };
    std::vector<uint32_t> result;
    result.reserve(order().size());
    // Opens each group at most once, even if two entries lead to it.
    std::vector<bool> read(groups.size(), false);
    // Depth first, without recursion: each open group's entries and the next one to read.
    std::vector<std::pair<std::vector<Entry>, size_t>> open;
    open.emplace_back(sortedEntries(groups[0]), 0);
    read[0] = true;
    while (!open.empty()) {
        auto& [entries, next] = open.back();
        if (next == entries.size()) {
            open.pop_back();
            continue;
        }
        // Copied, and `next` moved on, before another group is opened: growing `open` may move its
        // elements and leave `entries` and `next` dangling.
        const Entry entry = entries[next++];
        // The row goes out before its group is opened, which puts a folder ahead of its contents.
        // A mere place adds no row but is still entered.
        if (entry.position >= 0) result.push_back(order()[size_t(entry.position)]);
        if (entry.group >= 0 && !read[size_t(entry.group)]) {
            read[size_t(entry.group)] = true;
            open.emplace_back(sortedEntries(groups[size_t(entry.group)]), 0);
        }
    }
    return Rows(m_store, std::move(result));
}

} // namespace kestrove::FolderSync
