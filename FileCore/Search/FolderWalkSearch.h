#pragma once

#include "FileCore/FileItem.h"
#include "FileCore/Search/SearchQuery.h"

#include <QList>
#include <QUrl>
#include <functional>

namespace kestrove {

// Finds the items under one local folder that a query matches by reading the
// tree itself. Runs synchronously on the caller's thread (callers use a
// worker); keeps no state between calls.
namespace WalkSearch {

// Matches are handed over in batches of at least this many (fewer only at
// the end and at the limit), at folder boundaries.
constexpr qsizetype batchSize = 200;

// Walks `root` depth first, testing every entry below it (never the root)
// with `query.matches`. Hidden entries (a leading "." or the hidden flag) are
// skipped with all they hold unless `includeHidden`. Packages and symbolic
// links are tested but never entered; folders on another device and folders
// that can't be read are skipped silently. Stops once `limit` matches are
// found (a limit below 1 counts as 1), delivering the last batch at once.
// `isCancelled` is asked before each folder is read; once it answers true the
// walk returns and drops what it hasn't delivered. `found` never receives an
// empty list. Both callbacks run on the walking thread.
void run(const SearchQuery& query, const QUrl& root, bool includeHidden, qsizetype limit,
         const std::function<bool()>& isCancelled, const std::function<void(QList<FileItem> batch)>& found);

} // namespace WalkSearch
} // namespace kestrove
