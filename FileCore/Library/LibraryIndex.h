#pragma once

#include "FileCore/Library/LibraryFile.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrove {

class LibraryIndex;

// The answer of one Library search: the matching files of the chosen tab as
// positions in the index, in the chosen order, with the totals of every tab
// and the download sources among the matches. A value; any thread.
struct LibraryListing {
    std::vector<int32_t> order;
    int64_t bytes = 0;
    QHash<LibraryTab, LibraryTotals::Slice> counts; // all nine tabs once searched
    QList<LibrarySourceGroup> sources;
    qsizetype everything = 0;
    std::shared_ptr<const LibraryIndex> index;

    qsizetype count() const { return qsizetype(order.size()); }
    bool isEmpty() const { return order.empty(); }
    // The files of the first `limit` positions (all when fewer).
    QList<LibraryFile> files(qsizetype limit) const;
};

// The 28 lower-case extensions that the kind `code` matches.
const QSet<QString>& codeExtensions();

// One scan's catalogued files in memory, searched by query, tab and order.
// Fixed at construction but for its cache of sort orders, which it guards
// itself: searches may run on several threads at once.
class LibraryIndex : public std::enable_shared_from_this<LibraryIndex> {
public:
    explicit LibraryIndex(QList<LibraryFile> files);
    static std::shared_ptr<const LibraryIndex> empty();

    const QList<LibraryFile>& files() const { return m_files; }
    const QStringList& folded() const { return m_folded; }

    // Computes and caches the order of each sort.
    void prepare(const QList<LibrarySort>& sorts) const;
    // Nothing when `isCancelled` answered true.
    std::optional<LibraryListing> search(const SearchQuery& query, LibraryTab tab, LibrarySort sort,
                                         const QSet<QString>& contentHits,
                                         const std::function<bool()>& isCancelled = {}) const;
    // The positions of all files in a sort's order (cached).
    std::shared_ptr<const std::vector<int32_t>> order(LibrarySort sort) const;

private:
    // What a search tests of each file, at the file's position, packed so
    // that one pass over 200,000 files stays in the cache.
    struct Facts {
        Date date;
        Date lastTouched;
        int64_t bytes = 0;
        int32_t ext = 0;     // into m_exts
        int32_t source = -1; // into m_sources; -1 without a source
        uint16_t tabs = 0;   // bit n: the tab of raw order n holds the file
        LibraryKind kind = LibraryKind::other;
        bool isScreenshot = false;
        bool hasSource = false;
        bool inDownloads = false;
    };

    std::vector<int32_t> sorted(LibrarySort sort) const;
    // For each file, whether its folded name holds every one of the folded words.
    std::vector<uint8_t> namesHolding(const QStringList& words) const;

    QList<LibraryFile> m_files;
    QStringList m_folded;
    // The folded names again, one after the other, each ended by a zero
    // unit (no name holds one), and where each begins: one scan finds a
    // word in all names.
    std::u16string m_foldedText;
    std::vector<uint32_t> m_foldedStarts;
    std::vector<Facts> m_facts;
    std::vector<size_t> m_pathHashes;   // qHash of each path, to find content hits quickly
    QStringList m_exts;                 // the distinct extensions
    QList<DownloadSource> m_sources;    // the distinct sources
    std::vector<int32_t> m_sourceGroup; // for each source, its group (sources of one id share one)
    int32_t m_groups = 0;
    std::vector<QString> m_pathKeys; // a path canonically composed, when that changes it
    mutable std::mutex m_lock;
    mutable QHash<LibrarySort, std::shared_ptr<const std::vector<int32_t>>> m_orders;
};

} // namespace kestrove
