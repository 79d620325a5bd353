#include "FileCore/Library/LibraryIndex.h"

// Interface only for now; the search lands with the Library engine.
namespace kestrove {

QList<LibraryFile> LibraryListing::files(qsizetype) const { return {}; }
bool libraryFiltersMatch(const SearchQuery&, const LibraryFile&) { return true; }
bool librarySourceMatches(const SearchQuery&, const LibraryFile&) { return true; }
const QSet<QString>& codeExtensions() {
    static const QSet<QString> set;
    return set;
}

LibraryIndex::LibraryIndex(QList<LibraryFile> files) : m_files(std::move(files)) {}

std::shared_ptr<const LibraryIndex> LibraryIndex::empty() {
    static const std::shared_ptr<const LibraryIndex> none = std::make_shared<LibraryIndex>(QList<LibraryFile>{});
    return none;
}

void LibraryIndex::prepare(const QList<LibrarySort>&) const {}

std::optional<LibraryListing> LibraryIndex::search(const SearchQuery&, LibraryTab, LibrarySort, const QSet<QString>&,
                                                   const std::function<bool()>&) const {
    return LibraryListing{};
}

std::shared_ptr<const std::vector<int32_t>> LibraryIndex::order(LibrarySort) const {
    return std::make_shared<const std::vector<int32_t>>();
}

} // namespace kestrove
