/*
 * Adapts a search query to the catalogue's matcher search.
 */
#include "FileCore/Search/DriveCatalog.h"
#include "FileCore/Search/SearchQuery.h"

namespace kestrove::DriveCatalog {

QList<std::pair<Drive, Entry>> search(const SearchQuery& query, qsizetype limit) {
    // The matcher borrows `query`, so it must not outlive this call.
    return search([&query](const FileItem& item) { return query.matches(item); }, limit);
}

} // namespace kestrove::DriveCatalog
