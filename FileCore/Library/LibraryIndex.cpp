/*
 * Holds a fixed set of catalogued files in parallel arrays indexed by position, and answers
 * searches by walking one precomputed sort order and testing compact facts per file. The
 * constructor fills the arrays, turning extensions and sources into small numbers. A search
 * decides its extension, kind and source tests once per distinct value, marks the names that hold
 * the words, then filters and totals in a single pass. Since the walk is already sorted, the
 * matches come out in order without a sort of their own. Only the cache of sort orders changes
 * after construction, under its mutex, and a listing holds a shared pointer to its index because
 * it stores positions, not files.
 */
#include "FileCore/Library/LibraryIndex.h"

#include "FileCore/NameKey.h"
#include "FileCore/WordSet.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace kestrove {

namespace {

// Like the other extension sets here, it is built on the first call and shared afterwards.
// Initialisation of a local static is thread-safe, so concurrent searches may call this, and the
// reference stays good between calls.
const QSet<QString>& presentationExtensions() {
    static const QSet<QString> set = wordSet({"ppt", "pptx", "key", "odp"});
    return set;
}
const QSet<QString>& spreadsheetExtensions() {
    static const QSet<QString> set = wordSet({"xls", "xlsx", "numbers", "csv", "ods", "tsv"});
    return set;
}
const QSet<QString>& textExtensions() {
    static const QSet<QString> set = wordSet({"txt", "md", "rtf", "rtfd"});
    return set;
}

// The Library kind that a query kind asks for, when it goes by kind.
std::optional<LibraryKind> libraryKindOf(SearchQuery::Kind kind) {
    using K = SearchQuery::Kind;
    // Kinds that answer nothing here are covered elsewhere in the search: by extensionHolds, or
    // for screenshots by the file's own flag.
    switch (kind) {
    case K::image:
        return LibraryKind::pictures;
    case K::video:
        return LibraryKind::videos;
    case K::audio:
        return LibraryKind::music;
    case K::document:
        return LibraryKind::documents;
    case K::archive:
        return LibraryKind::archives;
    default:
        return std::nullopt;
    }
}

// Whether a query kind that goes by extension holds the extension.
bool extensionHolds(SearchQuery::Kind kind, const QString& ext) {
    using K = SearchQuery::Kind;
    // These kinds are finer than a LibraryKind, so the extension itself decides. The comparison is
    // exact and relies on the extension being lower case without its period.
    switch (kind) {
    case K::pdf:
        return ext == u"pdf";
    case K::presentation:
        return presentationExtensions().contains(ext);
    case K::spreadsheet:
        return spreadsheetExtensions().contains(ext);
    case K::text:
        return textExtensions().contains(ext);
    case K::code:
        return codeExtensions().contains(ext);
    case K::app:
        return ext == u"app";
    default:
        return false;
    }
}

// An equal id is enough. Failing that, a known source matches nothing else, while an unknown one
// matches by its name as a case-sensitive part of the found name: "git" passes "digital" but not
// "Git".
bool sourcePasses(const DownloadSource& wanted, const DownloadSource& found) {
    if (found.id == wanted.id) return true;
    if (wanted.isKnown) return false;
    return found.name.contains(wanted.name, Qt::CaseSensitive);
}

// ASCII text is its own composed form, so the constructor can skip normalising such paths.
bool isAscii(const QString& s) {
    for (QChar c : s)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// Compares two texts by their Unicode scalar values: UTF-16 order but for
// the scalars above U+FFFF, which go after every unit of U+E000…U+FFFF.
int compareScalars(QStringView a, QStringView b) {
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < n && pa[i] == pb[i])
        ++i;
    // With no difference in the shared length, the shorter text goes first and equal texts give 0.
    if (i == n) return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    // Only the first differing unit needs a rank. U+FF5E against U+1F600 shows why: the latter
    // starts with the unit 0xD83D, which is below 0xFF5E, but as half of a pair it ranks as
    // 0x1D83D and so goes after it. A surrogate without its partner keeps its plain value.
    auto rank = [](const char16_t* p, qsizetype at, qsizetype size) -> uint32_t {
        const char16_t c = p[at];
        if (c < 0xD800) return c;
        // Units of a surrogate pair keep their place above everything else.
        const bool pairLead = QChar::isHighSurrogate(c) && at + 1 < size && QChar::isLowSurrogate(p[at + 1]);
        const bool pairTrail = QChar::isLowSurrogate(c) && at > 0 && QChar::isHighSurrogate(p[at - 1]);
        if (pairLead || pairTrail) return uint32_t(c) + 0x10000;
        return c;
    };
    return rank(pa, i, a.size()) < rank(pb, i, b.size()) ? -1 : 1;
}

// One name in its compact order form (NameKey::appendOrderBytes): the first
// sixteen bytes as two numbers, the rest in a shared buffer.
constexpr uint32_t kPrefixBytes = 16;
// The two numbers settle most comparisons without leaving the entry, and the shared buffer is read
// only when they tie.
struct NameEntry {
    uint64_t high;
    uint64_t low;
    size_t rest;     // offset of the bytes after the first sixteen
    uint32_t length; // of all the bytes
    int32_t position;
};

} // namespace

const QSet<QString>& codeExtensions() {
    static const QSet<QString> set =
        wordSet({"swift", "js",  "ts",   "tsx", "jsx",  "py",  "rb",   "go",  "rs", "c",
                 "h",     "cpp", "m",    "mm",  "java", "kt",  "sh",   "php", "cs", "css",
                 "html",  "htm", "json", "xml", "yaml", "yml", "toml", "sql"});
    return set;
}

// Turns positions back into files, in the listing's order. A listing without an index, or a limit
// of zero or less, gives an empty list.
QList<LibraryFile> LibraryListing::files(qsizetype limit) const {
    QList<LibraryFile> out;
    if (!index || limit <= 0) return out;
    const QList<LibraryFile>& all = index->files();
    const size_t n = std::min(size_t(limit), order.size());
    out.reserve(qsizetype(n));
    for (size_t i = 0; i < n; ++i)
        out.append(all[order[i]]);
    return out;
}

// Everything stored per file is appended or written in the order of the files, so one position
// addresses the same file in every per-file array. That must stay true of any array added here.
LibraryIndex::LibraryIndex(QList<LibraryFile> files) : m_files(std::move(files)) {
    const qsizetype n = m_files.size();
    m_folded.reserve(n);
    m_facts.resize(size_t(n));
    m_pathKeys.reserve(size_t(n));
    m_foldedStarts.reserve(size_t(n) + 1);
    m_pathHashes.reserve(size_t(n));
    size_t foldedUnits = 0;
    for (const LibraryFile& file : std::as_const(m_files)) {
        m_folded.append(NameKey::fold(file.name));
        // The extra unit is for the zero that ends each name in the joined text.
        foldedUnits += size_t(m_folded.last().size()) + 1;
    }
    m_foldedText.reserve(foldedUnits);
    QHash<QString, int32_t> exts;
    QHash<DownloadSource, int32_t> sources;
    QHash<QString, int32_t> groups;
    for (qsizetype p = 0; p < n; ++p) {
        const LibraryFile& file = std::as_const(m_files)[p];
        const QString& folded = m_folded[p];
        m_foldedStarts.push_back(uint32_t(m_foldedText.size()));
        m_foldedText.append(reinterpret_cast<const char16_t*>(folded.constData()), size_t(folded.size()));
        m_foldedText.push_back(u'\0');
        // Most paths are composed already and need no key of their own.
        QString composed;
        // A null key means that the path serves as its own key, which sorted() checks with isNull.
        // Only paths that composition changes pay for a second string.
        if (!isAscii(file.path)) {
            composed = file.path.normalized(QString::NormalizationForm_C);
            if (composed == file.path) composed = QString();
        }
        m_pathKeys.push_back(std::move(composed));
        Facts& facts = m_facts[size_t(p)];
        facts.date = file.date();
        facts.lastTouched = file.lastTouched();
        facts.bytes = file.bytes;
        // Must be the same hash with the same seed that search() uses for the content hits, or
        // their lookup would miss.
        m_pathHashes.push_back(qHash(file.path));
        facts.kind = file.kind;
        facts.isScreenshot = file.isScreenshot;
        facts.inDownloads = file.inDownloads;
        facts.hasSource = file.source.has_value();
        // Distinct extensions are numbered in order of first appearance: files ending in jpg, pdf
        // and jpg get 0, 1 and 0. The number is the index in m_exts, so the map entry is made
        // before the append, while the size is still the next free index.
        auto ext = exts.constFind(file.ext);
        if (ext == exts.cend()) {
            ext = exts.insert(file.ext, int32_t(m_exts.size()));
            m_exts.append(file.ext);
        }
        facts.ext = *ext;
        if (file.source) {
            auto source = sources.constFind(*file.source);
            if (source == sources.cend()) {
                source = sources.insert(*file.source, int32_t(m_sources.size()));
                m_sources.append(*file.source);
                // Unequal sources may carry one id. They keep separate numbers, since the source
                // test may judge them differently, but get one group so that their files are
                // counted together. m_sourceGroup grows in step with m_sources.
                auto group = groups.constFind(file.source->id);
                if (group == groups.cend()) group = groups.insert(file.source->id, m_groups++);
                m_sourceGroup.push_back(*group);
            }
            facts.source = *source;
        }
        // A file held by the tabs of raw values 0, 1 and 7 gets 1 + 2 + 128 = 131. Search uses
        // this number both as a mask and as an index into its totals.
        for (LibraryTab tab : LibraryTabs::allCases)
            if (LibraryTabs::holds(tab, file)) facts.tabs |= uint16_t(1u << unsigned(tab));
    }
    // One more start, past the last name, gives that name an end too. For any file f its text lies
    // between starts f and f + 1, which namesHolding relies on.
    m_foldedStarts.push_back(uint32_t(m_foldedText.size()));
}

// The words must be folded as the names were. The result has a 1 or 0 per file, and a list with no
// words, or only empty ones, marks them all 1.
std::vector<uint8_t> LibraryIndex::namesHolding(const QStringList& words) const {
    // Each word is looked for through all names at once; a name's mark
    // counts the words found in it so far, in the order of the words.
    const size_t n = m_facts.size();
    std::vector<uint8_t> marks(n, 0);
    const char* text = reinterpret_cast<const char*>(m_foldedText.data());
    const size_t textBytes = m_foldedText.size() * sizeof(char16_t);
    uint8_t found = 0;
    for (const QString& word : words) {
        if (word.isEmpty()) continue; // every name holds it
        // A zero unit separates the names, so a word containing one could match across two of
        // them; no single name can hold it.
        if (word.contains(QChar(0))) return std::vector<uint8_t>(n, 0);
        const char* needle = reinterpret_cast<const char*>(word.constData());
        const size_t needleBytes = size_t(word.size()) * sizeof(char16_t);
        size_t at = 0;
        size_t file = 0;
        while (at + needleBytes <= textBytes) {
            const void* hit = memmem(text + at, textBytes - at, needle, needleBytes);
            if (!hit) break;
            const size_t byte = size_t(static_cast<const char*>(hit) - text);
            // The search goes by bytes, so a hit may start in the middle of a unit. In
            // little-endian memory "ab" is 61 00 62 00, and the single unit U+6200 is 00 62, found
            // at byte 1. Such a hit is dropped and the search resumes at byte 2.
            if (byte % 2) { // across two units
                at = byte + 1;
                continue;
            }
            const uint32_t unit = uint32_t(byte / 2);
            // Hits come in increasing order: the file holding it is found
            // by moving forward.
            if (m_foldedStarts[file + 1] <= unit)
                file = size_t(std::upper_bound(m_foldedStarts.begin() + qsizetype(file), m_foldedStarts.end(),
                                               unit) -
                              m_foldedStarts.begin()) -
                       1;
            // The mark rises only if all earlier words were found as well. A name that lacks the
            // first word stays at 0, whatever later words it holds, and so differs from the final
            // count.
            if (marks[file] == found) marks[file] = uint8_t(found + 1);
            // One hit per name is enough.
            at = size_t(m_foldedStarts[file + 1]) * sizeof(char16_t);
        }
        ++found;
        if (found == 255) {
            // Too many words for the marks: keep the names holding all so far.
            for (uint8_t& mark : marks)
                mark = mark == found ? 1 : 0;
            // A mark of 1 now stands for all words so far. Going on from 0 instead would let names
            // that are already ruled out, whose mark is 0, start matching again.
            found = 1;
        }
    }
    for (uint8_t& mark : marks)
        mark = mark == found ? 1 : 0;
    return marks;
}

// One shared instance serves all callers. It is owned by a shared pointer, so listings from it can
// refer back to it like those of any other index.
std::shared_ptr<const LibraryIndex> LibraryIndex::empty() {
    static const std::shared_ptr<const LibraryIndex> none =
        std::make_shared<LibraryIndex>(QList<LibraryFile>{});
    return none;
}

// Sorting ahead of time spares the first search in each order the cost; the returned pointers are
// dropped because the cache keeps the results.
void LibraryIndex::prepare(const QList<LibrarySort>& sorts) const {
    for (LibrarySort sort : sorts)
        order(sort);
}

// Sorting happens outside the lock so that it does not hold up other threads. Two threads may
// therefore compute the same order at once; the later insert replaces an equal vector, and whoever
// holds the earlier one keeps it alive through the shared pointer.
std::shared_ptr<const std::vector<int32_t>> LibraryIndex::order(LibrarySort sort) const {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (auto cached = m_orders.value(sort)) return cached;
    }
    auto computed = std::make_shared<const std::vector<int32_t>>(sorted(sort));
    std::lock_guard<std::mutex> guard(m_lock);
    m_orders.insert(sort, computed);
    return computed;
}

// Returns a permutation of all positions. Each comparison ends in pathLess, which never calls two
// different positions equal, so the result is fully determined even though std::sort is not
// stable.
std::vector<int32_t> LibraryIndex::sorted(LibrarySort sort) const {
    const size_t n = m_facts.size();
    std::vector<int32_t> positions(n);
    for (size_t p = 0; p < n; ++p)
        positions[p] = int32_t(p);
    // The last tie breaker of every order: the path, by the scalars of its
    // composed form; a folder may hold two names that compose alike, which
    // then go by their own text and last by position.
    auto pathLess = [this](int32_t a, int32_t b) {
        const QString& aKey = m_pathKeys[size_t(a)].isNull() ? m_files[a].path : m_pathKeys[size_t(a)];
        const QString& bKey = m_pathKeys[size_t(b)].isNull() ? m_files[b].path : m_pathKeys[size_t(b)];
        // Two paths that differ only in "é", one as U+00E9 and one as "e" with U+0301, tie here.
        // The next test compares them as written, and 0x65 puts the second one first.
        if (const int c = compareScalars(aKey, bKey)) return c < 0;
        if (const int c = compareScalars(m_files[a].path, m_files[b].path)) return c < 0;
        return a < b;
    };
    switch (sort) {
    case LibrarySort::newest:
        std::sort(positions.begin(), positions.end(), [&](int32_t a, int32_t b) {
            const Date da = m_facts[size_t(a)].date, db = m_facts[size_t(b)].date;
            if (da != db) return da > db;
            return pathLess(a, b);
        });
        break;
    case LibrarySort::oldest:
        std::sort(positions.begin(), positions.end(), [&](int32_t a, int32_t b) {
            const Date da = m_facts[size_t(a)].date, db = m_facts[size_t(b)].date;
            if (da != db) return da < db;
            return pathLess(a, b);
        });
        break;
    case LibrarySort::largest:
        std::sort(positions.begin(), positions.end(), [&](int32_t a, int32_t b) {
            const int64_t ba = m_facts[size_t(a)].bytes, bb = m_facts[size_t(b)].bytes;
            if (ba != bb) return ba > bb;
            return pathLess(a, b);
        });
        break;
    case LibrarySort::name: {
        // Every name's natural-order key in its compact byte form, once.
        std::vector<NameEntry> entries(n);
        std::string buffer;
        buffer.reserve(n * 8);
        std::string bytes;
        for (size_t p = 0; p < n; ++p) {
            bytes.clear();
            NameKey::appendOrderBytes(m_folded[qsizetype(p)], bytes);
            // The bytes are packed with the first one highest, so comparing the numbers equals
            // comparing the bytes. The bytes 61 62 alone give 0x6162000000000000, with zeros
            // filling up the rest.
            uint64_t word[2] = {0, 0};
            for (size_t i = 0; i < kPrefixBytes; ++i)
                word[i / 8] = (word[i / 8] << 8) | (i < bytes.size() ? uint8_t(bytes[i]) : 0);
            entries[p] = {word[0], word[1], buffer.size(), uint32_t(bytes.size()), int32_t(p)};
            // The entry above took the buffer's size before this append, so its offset points to
            // where these bytes land. An offset stays right when the buffer reallocates; a pointer
            // would not, which is also why the data pointer is taken only after the loop.
            if (bytes.size() > kPrefixBytes) buffer.append(bytes, kPrefixBytes);
        }
        const char* rest = buffer.data();
        std::sort(entries.begin(), entries.end(), [&](const NameEntry& a, const NameEntry& b) {
            if (a.high != b.high) return a.high < b.high;
            if (a.low != b.low) return a.low < b.low;
            // Counts only the bytes in the shared buffer: lengths 20 and 18 leave 4 and 2, of
            // which the first 2 are compared.
            const uint32_t aRest = a.length > kPrefixBytes ? a.length - kPrefixBytes : 0;
            const uint32_t bRest = b.length > kPrefixBytes ? b.length - kPrefixBytes : 0;
            if (const uint32_t common = std::min(aRest, bRest))
                if (const int c = std::memcmp(rest + a.rest, rest + b.rest, common)) return c < 0;
            // Settles names where one key is the start of the other, including a short key whose
            // zero filling looks like real zero bytes in a longer one. The shorter goes first.
            if (a.length != b.length) return a.length < b.length;
            const QString& aName = m_files[a.position].name;
            const QString& bName = m_files[b.position].name;
            // Names with equal keys are asked both ways round, because neither may be less; only
            // then does the path decide.
            if (NameKey::tieLess(aName, bName)) return true;
            if (NameKey::tieLess(bName, aName)) return false;
            return pathLess(a.position, b.position);
        });
        for (size_t r = 0; r < n; ++r)
            positions[r] = entries[r].position;
        break;
    }
    }
    return positions;
}

// Passes over the chosen order once and gathers the matches of the tab along with the totals of
// all tabs. The optional tests must all hold, but kinds and extensions are alternatives to each
// other: one hit among them is enough.
std::optional<LibraryListing> LibraryIndex::search(const SearchQuery& query, LibraryTab tab, LibrarySort sort,
                                                   const QSet<QString>& contentHits,
                                                   const std::function<bool()>& isCancelled) const {
    // Folding the words as the names were folded is what lets namesHolding compare plain units.
    QStringList words;
    words.reserve(query.words.size());
    for (const QString& word : query.words)
        words.append(NameKey::fold(word));

    // The kind, extension and source tests depend on a few values each:
    // decide them once per distinct value.
    const bool kindOrExt = !query.kinds.isEmpty() || !query.extensions.isEmpty();
    const bool screenshots = query.kinds.contains(SearchQuery::Kind::screenshot);
    std::vector<uint8_t> extPasses;
    if (kindOrExt) {
        extPasses.resize(size_t(m_exts.size()));
        for (qsizetype e = 0; e < m_exts.size(); ++e) {
            const QString& ext = m_exts[e];
            bool pass = query.extensions.contains(ext);
            for (SearchQuery::Kind kind : query.kinds)
                pass = pass || extensionHolds(kind, ext);
            // Indexed like m_exts, so the walk needs only the extension number of a file and no
            // string comparison.
            extPasses[size_t(e)] = pass;
        }
    }
    std::array<uint8_t, LibraryKinds::allCases.size()> kindPasses{};
    for (SearchQuery::Kind kind : query.kinds)
        if (const std::optional<LibraryKind> k = libraryKindOf(kind)) kindPasses[size_t(*k)] = 1;
    std::vector<uint8_t> sourcePass;
    if (query.source) {
        sourcePass.resize(size_t(m_sources.size()));
        for (qsizetype s = 0; s < m_sources.size(); ++s)
            sourcePass[size_t(s)] = sourcePasses(*query.source, m_sources[s]);
    }
    // Content hits count only as another way to satisfy the words; without words they are not
    // consulted.
    std::vector<size_t> hitHashes;
    if (!words.isEmpty()) {
        for (const QString& path : contentHits)
            hitHashes.push_back(qHash(path));
        std::sort(hitHashes.begin(), hitHashes.end());
    }

    const std::vector<uint8_t> names = words.isEmpty() ? std::vector<uint8_t>() : namesHolding(words);
    const std::shared_ptr<const std::vector<int32_t>> walk = order(sort);
    const unsigned chosen = 1u << unsigned(tab);
    // Tab totals are kept per set of tabs a file belongs to (few distinct
    // sets), and spread over the tabs at the end.
    constexpr size_t kTabSets = size_t(1) << LibraryTabs::allCases.size();
    // Indexed by the tab bits of a file: nine tabs make 512 possible sets. A match then updates
    // one count and one size, however many tabs hold it.
    std::vector<qsizetype> setCounts(kTabSets, 0);
    std::vector<int64_t> setBytes(kTabSets, 0);
    std::vector<qsizetype> groupCounts(size_t(m_groups), 0);
    std::vector<int64_t> groupBytes(size_t(m_groups), 0);
    std::vector<int32_t> groupSource(size_t(m_groups), -1);
    LibraryListing listing;
    qsizetype everything = 0;

    const Facts* facts = m_facts.data();
    const int32_t* positions = walk->data();
    const size_t n = walk->size();
    // With words, a name that lacks them (most names) rules its file out
    // before its facts are read; the content search may still hold it.
    const bool byName = !names.empty();
    // The hash lookup turns away most files without touching their paths. Different paths can
    // share a hash, so the set of paths has the final word.
    auto named = [&](int32_t p) {
        return names[size_t(p)] ||
               (std::binary_search(hitHashes.begin(), hitHashes.end(), m_pathHashes[size_t(p)]) &&
                contentHits.contains(m_files[p].path));
    };
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < n; ++i) {
        // Asked before the first file and then every 4096 files, which keeps the cost of the call
        // low. A cancelled search gives up its partial totals.
        if (i % 4096 == 0 && isCancelled && isCancelled()) return std::nullopt;
        // The walk jumps around the files: ask for the facts of a file a
        // little ahead so that their memory is on its way when needed.
        if (i + kAhead < n && (!byName || names[size_t(positions[i + kAhead])]))
            __builtin_prefetch(&facts[positions[i + kAhead]]);
        const int32_t p = positions[i];
        if (byName && !named(p)) continue;
        const Facts& f = facts[p];
        if (kindOrExt && !extPasses[size_t(f.ext)] && !kindPasses[size_t(f.kind)] &&
            !(screenshots && f.isScreenshot))
            continue;
        // Either sign of a download is enough: lying in the downloads folder or having a recorded
        // source.
        if (query.downloads && !f.inDownloads && !f.hasSource) continue;
        // The start of the range is included and its end is not, so adjoining ranges share no
        // file.
        if (query.from && f.date < *query.from) continue;
        if (query.until && !(f.date < *query.until)) continue;
        // Both size limits are exclusive: with a minimum of 1000, a file of exactly 1000 bytes is
        // left out.
        if (query.minSize && !(f.bytes > *query.minSize)) continue;
        if (query.maxSize && !(f.bytes < *query.maxSize)) continue;
        // Goes by the latest of modified, added and last opened, so a file without an opening date
        // is still judged by the other two.
        if (query.openedBefore && !(f.lastTouched < *query.openedBefore)) continue;
        const bool inTab = f.tabs & chosen;
        // Groups are counted before the source test, so the list of sources still shows the
        // alternatives when the query asks for one source. The tab totals come after the test and
        // do respect it.
        if (f.source >= 0) {
            if (inTab) {
                const size_t g = size_t(m_sourceGroup[size_t(f.source)]);
                ++groupCounts[g];
                groupBytes[g] += f.bytes;
                // The last file counted for a group decides which of its sources stands for it in
                // the listing.
                groupSource[g] = f.source;
            }
            if (query.source && !sourcePass[size_t(f.source)]) continue;
        } else if (query.source) {
            continue;
        }
        // Counts matches whatever their tab, whereas the listing's order and bytes take only those
        // of the chosen tab.
        ++everything;
        ++setCounts[f.tabs];
        setBytes[f.tabs] += f.bytes;
        if (inTab) {
            listing.order.push_back(p);
            listing.bytes += f.bytes;
        }
    }

    for (LibraryTab t : LibraryTabs::allCases) {
        LibraryTotals::Slice slice;
        const unsigned bit = 1u << unsigned(t);
        // Adds each set's totals to the tabs in it: set 131 contributes to the tabs of raw values
        // 0, 1 and 7. Tabs without matches are still inserted, with zeros.
        for (size_t set = 0; set < kTabSets; ++set)
            if ((set & bit) && setCounts[set]) {
                slice.count += setCounts[set];
                slice.bytes += setBytes[set];
            }
        listing.counts.insert(t, slice);
    }
    for (size_t g = 0; g < groupCounts.size(); ++g)
        if (groupCounts[g])
            listing.sources.append(
                LibrarySourceGroup{m_sources[groupSource[g]], groupCounts[g], groupBytes[g]});
    std::sort(listing.sources.begin(), listing.sources.end(),
              [](const LibrarySourceGroup& a, const LibrarySourceGroup& b) {
                  if (a.count != b.count) return a.count > b.count;
                  return compareScalars(a.source.name, b.source.name) < 0;
              });
    listing.everything = everything;
    // Null when the index is not owned by a shared pointer; files() on the listing then returns
    // nothing, though its positions and totals are still filled in.
    listing.index = weak_from_this().lock();
    return listing;
}

} // namespace kestrove
