#include "FileCore/FolderContents.h"

#include "FileCore/NameArena.h"
#include "FileCore/NameKey.h"
#include "platform/DirectoryReader.h"
#include "platform/WorkPools.h"

#include <QCollator>
#include <QHash>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace kestrove {

// MARK: SortKey

QString toString(SortKey key) {
    switch (key) {
    case SortKey::name:
        return QStringLiteral("name");
    case SortKey::modified:
        return QStringLiteral("modified");
    case SortKey::created:
        return QStringLiteral("created");
    case SortKey::added:
        return QStringLiteral("added");
    case SortKey::size:
        return QStringLiteral("size");
    case SortKey::kind:
        return QStringLiteral("kind");
    }
    return {};
}

std::optional<SortKey> sortKeyFromString(QStringView text) {
    for (SortKey key : allSortKeys)
        if (text == toString(key)) return key;
    return std::nullopt;
}

// MARK: FolderContents

QString FolderContents::defaultKindText(const FileItem& item) {
    return item.kind == FileItem::Kind::folder ? QString() : item.pathExtension();
}

namespace {
std::atomic<uint64_t> g_serials{0};
} // namespace

FolderContents::FolderContents() : kindText(defaultKindText) {
    renumber();
}

FolderContents::FolderContents(QList<FileItem> items, FileSortOrder order, bool showHidden, QString filter,
                               KindText kindText_, Tagger tagger)
    : kindText(std::move(kindText_)), m_all(std::move(items)), m_order(order), m_showHidden(showHidden),
      m_filter(std::move(filter)), m_tagger(std::move(tagger)) {
    rebuildKeys();
    rebuildTags();
    refresh();
}

void FolderContents::renumber() {
    m_serial = ++g_serials;
}

void FolderContents::replace(QList<FileItem> items) {
    m_all = std::move(items);
    rebuildKeys();
    rebuildTags();
    refresh();
}

void FolderContents::setOrder(const FileSortOrder& order) {
    if (order == m_order) return;
    m_order = order;
    refresh();
}

void FolderContents::setShowHidden(bool showHidden) {
    if (showHidden == m_showHidden) return;
    m_showHidden = showHidden;
    refresh();
}

void FolderContents::setFilter(const QString& filter) {
    if (filter == m_filter) return;
    m_filter = filter;
    refresh();
}

void FolderContents::setOnly(Predicate only) {
    m_only = std::move(only);
    refresh();
}

void FolderContents::setPinned(const QSet<QString>& pinned) {
    if (pinned == m_pinned) return;
    m_pinned = pinned;
    refresh();
}

std::optional<qsizetype> FolderContents::indexOf(uint64_t id) const {
    const qsizetype n = m_visible.size();
    for (qsizetype i = 0; i < n; ++i)
        if (m_visible[i].id == id) return i;
    return std::nullopt;
}

std::optional<qsizetype> FolderContents::indexOfName(const QString& name) const {
    const qsizetype n = m_visible.size();
    for (qsizetype i = 0; i < n; ++i)
        if (m_visible[i].name == name) return i;
    return std::nullopt;
}

namespace {

// Buffers of many names are backed by large pages: each fresh page costs a
// fault, and fresh memory is what sorting a large folder mostly waits for.
void adviseLarge(void* data, size_t bytes) {
    DirectoryReader::adviseLargeBuffer(data, bytes);
}

template <typename T> void reserveLarge(std::vector<T>& v, size_t n) {
    if (v.capacity() >= n) return;
    v = {};
    v.reserve(n);
    adviseLarge(v.data(), n * sizeof(T));
}

// Names from which the keys are built and sorted by several threads at once.
constexpr size_t kParallelNames = 16384;
constexpr int kMaxSortThreads = 8;

int threadsFor(size_t n) {
    if (n < kParallelNames) return 1;
    return std::clamp(WorkPools::cpuThreads(), 1, kMaxSortThreads);
}

// Runs work(chunk, begin, end) over `chunks` equal slices of [0, n), shared
// out between the caller's thread and the processor pool's.
template <typename Work> void forChunks(size_t n, int chunks, const Work& work) {
    const auto begin = [&](int c) { return n * size_t(c) / size_t(chunks); };
    WorkPools::shareOut(chunks, [&](int c) { work(c, begin(c), begin(c + 1)); });
}

// One name in its compact order form (NameKey::appendOrderBytes): the first
// sixteen bytes as two numbers (names in one folder often share a long
// start), the rest in a shared buffer.
constexpr uint32_t kPrefixBytes = 16;
struct NameEntry {
    uint64_t high;
    uint64_t low;
    const char* rest; // the bytes after the first sixteen
    uint32_t length;  // of all the bytes
    int32_t position;
};

struct NameLess {
    const FileItem* items;
    bool operator()(const NameEntry& a, const NameEntry& b) const {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        const uint32_t aRest = a.length > kPrefixBytes ? a.length - kPrefixBytes : 0;
        const uint32_t bRest = b.length > kPrefixBytes ? b.length - kPrefixBytes : 0;
        if (const uint32_t common = std::min(aRest, bRest))
            if (const int c = std::memcmp(a.rest, b.rest, common)) return c < 0;
        if (a.length != b.length) return a.length < b.length;
        const QString& aName = items[a.position].name;
        const QString& bName = items[b.position].name;
        if (NameKey::tieLess(aName, bName)) return true;
        if (NameKey::tieLess(bName, aName)) return false;
        return a.position < b.position;
    }
};

// Compares two entries as NameLess does, without the last tie breakers.
int compareKeys(const NameEntry& a, const NameEntry& b) {
    if (a.high != b.high) return a.high < b.high ? -1 : 1;
    if (a.low != b.low) return a.low < b.low ? -1 : 1;
    const uint32_t aRest = a.length > kPrefixBytes ? a.length - kPrefixBytes : 0;
    const uint32_t bRest = b.length > kPrefixBytes ? b.length - kPrefixBytes : 0;
    if (const uint32_t common = std::min(aRest, bRest))
        if (const int c = std::memcmp(a.rest, b.rest, common)) return c;
    if (a.length != b.length) return a.length < b.length ? -1 : 1;
    return 0;
}

// How many of the first `o` elements of the merge of a[0, na) and b[0, nb)
// come from `a` (the order has no equal elements).
size_t mergeSplit(const NameEntry* a, size_t na, const NameEntry* b, size_t nb, size_t o,
                  const NameLess& less) {
    size_t l = o > nb ? o - nb : 0, h = std::min(o, na);
    while (l < h) {
        const size_t m = (l + h) / 2;
        if (less(a[m], b[o - m - 1]))
            l = m + 1;
        else
            h = m;
    }
    return l;
}

// Merges the sorted slices of `entries` (bounds from forChunks) pairwise;
// every merge is cut into pieces so that all threads work in every round.
// `done(entries, from, to)` sees each piece of the final order on the thread
// that made it. Buffers are left uninitialised so that their pages are first
// touched by the threads that fill them.
template <typename Done>
void mergeChunks(std::unique_ptr<NameEntry[]>& entries, size_t n, int chunks, const NameLess& less,
                 const Done& done) {
    if (chunks == 1) return done(entries.get(), size_t(0), n);
    std::vector<size_t> bounds(size_t(chunks) + 1);
    for (int c = 0; c <= chunks; ++c)
        bounds[size_t(c)] = n * size_t(c) / size_t(chunks);
    std::unique_ptr<NameEntry[]> other(new NameEntry[n]);
    adviseLarge(other.get(), n * sizeof(NameEntry));
    for (size_t width = 1; width < size_t(chunks); width *= 2) {
        const size_t pairs = (size_t(chunks) + 2 * width - 1) / (2 * width);
        const size_t pieces = std::max<size_t>(1, size_t(chunks) / pairs);
        const bool last = 2 * width >= size_t(chunks);
        forChunks(pairs * pieces, int(pairs * pieces), [&](int task, size_t, size_t) {
            const size_t pair = size_t(task) / pieces, piece = size_t(task) % pieces;
            const size_t lo = bounds[std::min(pair * 2 * width, size_t(chunks))];
            const size_t mid = bounds[std::min(pair * 2 * width + width, size_t(chunks))];
            const size_t hi = bounds[std::min(pair * 2 * width + 2 * width, size_t(chunks))];
            const NameEntry* a = entries.get() + lo;
            const NameEntry* b = entries.get() + mid;
            const size_t na = mid - lo, nb = hi - mid;
            const size_t from = (na + nb) * piece / pieces, to = (na + nb) * (piece + 1) / pieces;
            const size_t aFrom = mergeSplit(a, na, b, nb, from, less);
            const size_t aTo = mergeSplit(a, na, b, nb, to, less);
            std::merge(a + aFrom, a + aTo, b + (from - aFrom), b + (to - aTo), other.get() + lo + from, less);
            if (last) done(other.get(), lo + from, lo + to);
        });
        entries.swap(other);
    }
}

} // namespace

void FolderContents::rebuildKeys() {
    // Each name's folded text and compact key, built and sorted in slices on
    // several threads, then merged. Equal keys are settled by the tie key,
    // then by the listing position, so the order is total.
    const size_t n = size_t(m_all.size());
    const int chunks = threadsFor(n);
    m_folded.clear();
    std::unique_ptr<NameEntry[]> entries(new NameEntry[n]);
    adviseLarge(entries.get(), n * sizeof(NameEntry));
    std::vector<std::string> bytes(static_cast<size_t>(chunks));
    const FileItem* items = m_all.constData();
    const NameLess less{items};
    forChunks(n, chunks, [&](int chunk, size_t b, size_t e) {
        // Only the bytes after the first sixteen stay in the buffer: most
        // names need none there.
        std::string& buffer = bytes[size_t(chunk)];
        buffer.reserve((e - b) * 8);
        QString scratch;
        for (size_t p = b; p < e; ++p) {
            const size_t start = buffer.size();
            NameKey::appendOrderBytes(NameKey::fold(items[p].name, scratch), buffer);
            const size_t length = buffer.size() - start;
            uint64_t word[2] = {0, 0};
            for (size_t i = 0; i < kPrefixBytes; ++i)
                word[i / 8] = (word[i / 8] << 8) | (i < length ? uint8_t(buffer[start + i]) : 0);
            buffer.erase(start, std::min<size_t>(length, kPrefixBytes));
            // `rest` holds the offset until the buffer stops growing.
            entries[p] = {word[0], word[1], reinterpret_cast<const char*>(start), uint32_t(length),
                          int32_t(p)};
        }
        for (size_t p = b; p < e; ++p)
            entries[p].rest = buffer.data() + reinterpret_cast<uintptr_t>(entries[p].rest);
        std::sort(entries.get() + b, entries.get() + e, less);
    });
    reserveLarge(m_nameRank, n);
    reserveLarge(m_byName, n);
    m_nameRank.resize(n);
    m_byName.resize(n);
    mergeChunks(entries, n, chunks, less, [this](const NameEntry* sorted, size_t from, size_t to) {
        for (size_t r = from; r < to; ++r) {
            m_nameRank[size_t(sorted[r].position)] = int32_t(r);
            m_byName[r] = sorted[r].position;
        }
    });
    // Names whose compact keys agree may have been ordered by their places.
    m_placeTies = false;
    for (size_t r = 1; r < n && !m_placeTies; ++r)
        m_placeTies = compareKeys(entries[r - 1], entries[r]) == 0;
}

void FolderContents::arrangeAsShown() {
    // The order shown, whatever the extra predicate lets through.
    QList<int32_t> rows = m_visible.order;
    if (m_only) {
        Predicate only = std::exchange(m_only, {});
        refresh();
        rows = m_visible.order;
        m_only = std::move(only);
    }
    const size_t n = size_t(m_all.size());
    bool arranged = true;
    for (qsizetype row = 0; arranged && row < rows.size(); ++row)
        arranged = rows[row] == row;
    if (arranged) {
        if (m_only) refresh();
        return;
    }
    // Where each item goes: the shown ones in their order, then the others.
    std::vector<int32_t> moved(n, -1);
    std::vector<int32_t> from;
    from.reserve(n);
    for (const int32_t p : std::as_const(rows)) {
        moved[size_t(p)] = int32_t(from.size());
        from.push_back(p);
    }
    for (size_t p = 0; p < n; ++p) {
        if (moved[p] >= 0) continue;
        moved[p] = int32_t(from.size());
        from.push_back(int32_t(p));
    }
    m_visible.all = {}; // the items are this value's alone: moved, not copied
    FileItem* old = m_all.data();
    QList<FileItem> items;
    items.reserve(qsizetype(n));
    const bool tagged = m_tags.size() == n, hasFolded = m_folded.size() == n;
    std::vector<uint8_t> tags(tagged ? n : 0);
    std::vector<QString> folded(hasFolded ? n : 0);
    for (size_t to = 0; to < n; ++to) {
        const size_t p = size_t(from[to]);
        items.append(std::move(old[p]));
        if (tagged) tags[to] = m_tags[p];
        if (hasFolded) folded[to] = std::move(m_folded[p]);
    }
    m_all = std::move(items);
    if (tagged) m_tags = std::move(tags);
    if (hasFolded) m_folded = std::move(folded);
    if (m_placeTies || m_byName.size() != n) {
        // Their order followed the places the items had: it follows the new ones.
        rebuildKeys();
    } else {
        for (int32_t& p : m_byName)
            p = moved[size_t(p)];
        for (size_t r = 0; r < n; ++r)
            m_nameRank[size_t(m_byName[r])] = int32_t(r);
    }
    refresh();
}

void FolderContents::rebuildTags() {
    const size_t n = size_t(m_all.size());
    m_tags.assign(n, 0);
    if (!m_tagger) return;
    const FileItem* items = m_all.constData();
    forChunks(n, threadsFor(n), [&](int, size_t b, size_t e) {
        for (size_t p = b; p < e; ++p)
            m_tags[p] = m_tagger(items[p]);
    });
}

namespace {

// A name's order key as NameLess reads it, with its bytes in `buffer`.
NameEntry orderEntry(const QString& name, int32_t position, QString& scratch, std::string& buffer) {
    buffer.clear();
    NameKey::appendOrderBytes(NameKey::fold(name, scratch), buffer);
    uint64_t word[2] = {0, 0};
    for (size_t i = 0; i < kPrefixBytes; ++i)
        word[i / 8] = (word[i / 8] << 8) | (i < buffer.size() ? uint8_t(buffer[i]) : 0);
    const char* rest =
        buffer.size() > kPrefixBytes ? buffer.data() + kPrefixBytes : buffer.data() + buffer.size();
    return {word[0], word[1], rest, uint32_t(buffer.size()), position};
}

} // namespace

std::optional<qsizetype> FolderContents::positionOfName(const QString& name) const {
    const FileItem* items = m_all.constData();
    QString scratch, itemScratch;
    std::string buffer, itemBuffer;
    const NameEntry probe = orderEntry(name, -1, scratch, buffer);
    // The first item in name order that isn't below the name.
    const auto below = [&](int32_t p) {
        const NameEntry entry = orderEntry(items[p].name, p, itemScratch, itemBuffer);
        const int c = compareKeys(entry, probe);
        return c < 0 || (c == 0 && NameKey::tieLess(items[p].name, name));
    };
    size_t lo = 0, hi = m_byName.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (below(m_byName[mid]))
            lo = mid + 1;
        else
            hi = mid;
    }
    for (size_t r = lo; r < m_byName.size(); ++r) {
        const int32_t p = m_byName[r];
        if (items[p].name == name) return p;
        const NameEntry entry = orderEntry(items[p].name, p, itemScratch, itemBuffer);
        if (compareKeys(entry, probe) != 0 || NameKey::tieLess(name, items[p].name)) break;
    }
    return std::nullopt;
}

void FolderContents::update(QList<FileItem> present, const QList<QString>& gone) {
    const size_t oldCount = size_t(m_all.size());
    const uint64_t from = m_serial;
    const QList<int32_t> oldOrder = m_visible.order;

    // What becomes of each item: kept, replaced by a new record, or removed.
    std::vector<uint8_t> removed(oldCount, 0);
    QHash<int32_t, FileItem> replaced;
    QList<FileItem> added;
    QHash<QString, qsizetype> addedAt;
    for (const QString& name : gone)
        if (const auto p = positionOfName(name)) removed[size_t(*p)] = 1;
    for (FileItem& item : present) {
        if (const auto p = positionOfName(item.name)) {
            removed[size_t(*p)] = 0;
            if (!(m_all.at(*p) == item)) replaced.insert(int32_t(*p), std::move(item));
            continue;
        }
        if (const auto at = addedAt.constFind(item.name); at != addedAt.constEnd()) {
            added[*at] = std::move(item);
            continue;
        }
        addedAt.insert(item.name, added.size());
        added.append(std::move(item));
    }
    const size_t removedCount = size_t(std::count(removed.begin(), removed.end(), uint8_t(1)));
    if (removedCount == 0 && replaced.isEmpty() && added.isEmpty()) return;

    // The new items: the kept ones in their order, then the added ones.
    std::vector<int32_t> newPosition(oldCount, -1);
    QList<FileItem> next;
    next.reserve(qsizetype(oldCount - removedCount) + added.size());
    std::vector<uint8_t> tags;
    tags.reserve(oldCount - removedCount + size_t(added.size()));
    const bool hasFolded = m_folded.size() == oldCount;
    std::vector<QString> folded;
    if (hasFolded) folded.reserve(tags.capacity());
    for (size_t p = 0; p < oldCount; ++p) {
        if (removed[p]) continue;
        newPosition[p] = int32_t(next.size());
        const auto r = replaced.find(int32_t(p));
        if (r == replaced.end()) {
            next.append(m_all.at(qsizetype(p)));
            tags.push_back(m_tags.size() == oldCount ? m_tags[p] : 0);
        } else {
            tags.push_back(m_tagger ? m_tagger(*r) : 0);
            next.append(std::move(*r));
        }
        if (hasFolded) folded.push_back(m_folded[p]);
    }
    const size_t keptCount = size_t(next.size());
    for (FileItem& item : added) {
        tags.push_back(m_tagger ? m_tagger(item) : 0);
        if (hasFolded) folded.push_back(NameKey::fold(item.name));
        next.append(std::move(item));
    }
    m_all = std::move(next);
    m_tags = std::move(tags);
    if (hasFolded) m_folded = std::move(folded);
    const size_t newCount = size_t(m_all.size());

    // The name order: the kept items keep theirs; the added ones are placed
    // by a search each. Many added ones are sorted with the rest instead.
    const size_t addedCount = newCount - keptCount;
    if (addedCount > 64 && addedCount * 8 > newCount) {
        rebuildKeys();
    } else {
        m_placeTies = true; // not looked for here
        std::vector<int32_t> byName;
        byName.reserve(newCount);
        for (const int32_t p : m_byName)
            if (newPosition[size_t(p)] >= 0) byName.push_back(newPosition[size_t(p)]);
        if (addedCount > 0) {
            const FileItem* items = m_all.constData();
            const NameLess less{items};
            // Each added name with its place among the kept ones.
            std::vector<std::pair<size_t, int32_t>> places;
            places.reserve(addedCount);
            QString scratch, itemScratch;
            std::string buffer, itemBuffer;
            for (size_t p = keptCount; p < newCount; ++p) {
                const NameEntry probe = orderEntry(items[p].name, int32_t(p), scratch, buffer);
                const auto below = [&](int32_t q) {
                    const NameEntry entry = orderEntry(items[q].name, q, itemScratch, itemBuffer);
                    return less(entry, probe);
                };
                size_t lo = 0, hi = byName.size();
                while (lo < hi) {
                    const size_t mid = (lo + hi) / 2;
                    if (below(byName[mid]))
                        lo = mid + 1;
                    else
                        hi = mid;
                }
                places.push_back({lo, int32_t(p)});
            }
            // Added names that share a place go in their own order.
            std::sort(places.begin(), places.end(), [&](const auto& a, const auto& b) {
                if (a.first != b.first) return a.first < b.first;
                const NameEntry ea = orderEntry(items[a.second].name, a.second, scratch, buffer);
                const NameEntry eb = orderEntry(items[b.second].name, b.second, itemScratch, itemBuffer);
                return less(ea, eb);
            });
            std::vector<int32_t> merged;
            merged.reserve(newCount);
            size_t k = 0;
            for (const auto& [place, position] : places) {
                while (k < place)
                    merged.push_back(byName[k++]);
                merged.push_back(position);
            }
            while (k < byName.size())
                merged.push_back(byName[k++]);
            byName = std::move(merged);
        }
        m_byName = std::move(byName);
        m_nameRank.assign(newCount, 0);
        for (size_t r = 0; r < newCount; ++r)
            m_nameRank[size_t(m_byName[r])] = int32_t(r);
    }
    refresh();

    // The rows that went, came and changed.
    RowChanges changes;
    changes.from = from;
    const QList<int32_t>& order = m_visible.order;
    std::vector<int32_t> newRow(newCount, -1);
    for (qsizetype r = 0; r < order.size(); ++r)
        newRow[size_t(order[r])] = int32_t(r);
    std::vector<uint8_t> shownBefore(size_t(order.size()), 0);
    int32_t last = -1;
    for (qsizetype i = 0; i < oldOrder.size(); ++i) {
        const int32_t q = newPosition[size_t(oldOrder[i])];
        const int32_t row = q < 0 ? -1 : newRow[size_t(q)];
        if (row < 0) {
            changes.removed.append(i);
            continue;
        }
        if (row < last) changes.orderKept = false;
        last = row;
        shownBefore[size_t(row)] = 1;
    }
    for (qsizetype r = 0; r < order.size(); ++r)
        if (!shownBefore[size_t(r)]) changes.inserted.append(r);
    for (auto it = replaced.constBegin(); it != replaced.constEnd(); ++it) {
        const int32_t row = newRow[size_t(newPosition[size_t(it.key())])];
        if (row >= 0 && shownBefore[size_t(row)]) changes.changed.append(row);
    }
    std::sort(changes.changed.begin(), changes.changed.end());
    m_rowChanges = std::move(changes);
}

namespace {

QString trimmedSpaceAndTab(const QString& s) {
    qsizetype b = 0, e = s.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (b < e && blank(s.at(b)))
        ++b;
    while (e > b && blank(s.at(e - 1)))
        --e;
    return s.mid(b, e - b);
}

// What the comparison of two visible items reads, gathered once per refresh.
template <typename Value> struct SortRecord {
    uint8_t group; // pinned first, then folders when they go first
    Value value;
    int32_t rank;
    int32_t position;
};

template <typename Value>
void sortByValue(QList<int32_t>& kept, const std::vector<uint8_t>& group, const std::vector<Value>& value,
                 const int32_t* rank, bool ascending) {
    std::vector<SortRecord<Value>> records;
    records.reserve(size_t(kept.size()));
    for (int32_t p : std::as_const(kept))
        records.push_back({group[size_t(p)], value[size_t(p)], rank[p], p});
    std::sort(records.begin(), records.end(),
              [ascending](const SortRecord<Value>& l, const SortRecord<Value>& r) {
                  if (l.group != r.group) return l.group < r.group;
                  if (l.value != r.value) return ascending ? l.value < r.value : l.value > r.value;
                  return l.rank < r.rank; // ties: ascending names, whatever the direction
              });
    for (size_t i = 0; i < records.size(); ++i)
        kept[qsizetype(i)] = records[i].position;
}

} // namespace

void FolderContents::refresh() {
    m_rowChanges.reset();
    renumber();
    const qsizetype n = m_all.size();
    const QString needle = NameKey::fold(trimmedSpaceAndTab(m_filter));
    const FileItem* items = m_all.constData();
    // The folded names are made when a filter first needs them.
    if (!needle.isEmpty() && m_folded.size() != size_t(n)) {
        m_folded.resize(size_t(n));
        forChunks(size_t(n), threadsFor(size_t(n)), [&](int, size_t b, size_t e) {
            NameArena folded; // the folded copies of a slice share blocks
            for (size_t p = b; p < e; ++p)
                m_folded[p] = NameKey::fold(items[p].name, folded);
        });
    }
    const bool usePins = !m_pinned.isEmpty();
    const bool foldersFirst = m_order.foldersFirst;

    // Which items are shown, and the group of each shown one: pinned items
    // first, then folders when they go first, then the rest.
    constexpr uint8_t hiddenGroup = 4;
    std::vector<uint8_t> group(static_cast<size_t>(n), hiddenGroup);
    qsizetype shown = 0;
    std::array<qsizetype, 4> perGroup{};
    std::array<qint64, 256> tagCounts{};
    const bool tagged = m_tags.size() == size_t(n);
    for (qsizetype p = 0; p < n; ++p) {
        const FileItem& item = items[p];
        if (!m_showHidden && item.isHidden()) continue;
        if (!needle.isEmpty() && !m_folded[size_t(p)].contains(needle)) continue;
        ++tagCounts[tagged ? m_tags[size_t(p)] : 0];
        if (m_only && !m_only(item)) continue;
        const bool pinned = usePins && m_pinned.contains(item.name);
        const bool folderFirst = foldersFirst && item.kind == FileItem::Kind::folder;
        const uint8_t g = uint8_t((pinned ? 0 : 2) + (folderFirst ? 0 : 1));
        group[size_t(p)] = g;
        ++perGroup[g];
        ++shown;
    }

    size_t usedTags = tagCounts.size();
    while (usedTags > 0 && tagCounts[usedTags - 1] == 0)
        --usedTags;
    m_tagCounts = QList<qint64>(tagCounts.begin(), tagCounts.begin() + qsizetype(usedTags));

    const SortKey key = m_order.key;
    const bool ascending = m_order.ascending;
    QList<int32_t> kept(shown);
    if (key == SortKey::name) {
        // The name order is known already: walk it (backwards when descending)
        // and split it by group, which keeps the order within each group.
        std::array<qsizetype, 4> next{};
        for (size_t g = 1; g < 4; ++g)
            next[g] = next[g - 1] + perGroup[g - 1];
        int32_t* out = kept.data();
        for (qsizetype r = 0; r < n; ++r) {
            const int32_t p = m_byName[size_t(ascending ? r : n - 1 - r)];
            const uint8_t g = group[size_t(p)];
            if (g != hiddenGroup) out[next[g]++] = p;
        }
        m_visible.all = m_all;
        m_visible.order = std::move(kept);
        return;
    }

    qsizetype at = 0;
    for (qsizetype p = 0; p < n; ++p)
        if (group[size_t(p)] != hiddenGroup) kept[at++] = int32_t(p);

    if (key == SortKey::kind) {
        // Kind texts once per refresh, ranked by the collator.
        std::vector<QString> texts(static_cast<size_t>(n));
        QHash<QString, int64_t> distinct;
        for (qsizetype p = 0; p < n; ++p) {
            texts[size_t(p)] = kindText ? kindText(items[p]) : defaultKindText(items[p]);
            distinct.insert(texts[size_t(p)], 0);
        }
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        QList<QString> unique = distinct.keys();
        std::sort(unique.begin(), unique.end(),
                  [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
        int64_t rank = 0;
        for (qsizetype i = 0; i < unique.size(); ++i) {
            // Texts the collator calls equal share a rank.
            if (i > 0 && collator.compare(unique.at(i - 1), unique.at(i)) != 0) ++rank;
            distinct[unique.at(i)] = rank;
        }
        std::vector<int64_t> value(static_cast<size_t>(n));
        for (qsizetype p = 0; p < n; ++p)
            value[size_t(p)] = distinct.value(texts[size_t(p)]);
        sortByValue(kept, group, value, m_nameRank.data(), ascending);
    } else if (key == SortKey::size) {
        std::vector<int64_t> value(static_cast<size_t>(n));
        for (qsizetype p = 0; p < n; ++p)
            value[size_t(p)] = items[p].kind == FileItem::Kind::folder ? -1 : items[p].size;
        sortByValue(kept, group, value, m_nameRank.data(), ascending);
    } else {
        std::vector<double> value(static_cast<size_t>(n));
        for (qsizetype p = 0; p < n; ++p) {
            const FileItem& item = items[p];
            Date d;
            if (key == SortKey::modified)
                d = item.modified;
            else if (key == SortKey::created)
                d = item.created;
            else
                d = item.added.value_or(Date::distantPast());
            value[size_t(p)] = d.unixSeconds();
        }
        sortByValue(kept, group, value, m_nameRank.data(), ascending);
    }

    m_visible.all = m_all;
    m_visible.order = std::move(kept);
}

} // namespace kestrove
