#pragma once

#include "FileCore/FileItem.h"
#include "FileCore/Search/SearchQuery.h"

#include <QList>
#include <QUrl>
#include <functional>

namespace kestrove {

// Finds the items under one local folder that a query matches by reading the
// tree itself. Runs synchronously on the caller's thread (callers use a
// worker); keeps nothing between calls but what the type of each extension
// met tells about its files' text.
namespace WalkSearch {

// Matches are handed over at folder boundaries in batches that grow: the
// first match at once, then batches as large as all delivered before, up to
// this many; matches found once this long has passed since the last batch
// go at once, so the count of a slow walk keeps moving.
constexpr qsizetype batchSize = 200;
constexpr qint64 quietMilliseconds = 500;

// Walks `root` depth first, testing every entry below it (never the root)
// with `query.matches` (an entry's status is read only when its name and
// type leave the answer open); a regular file whose name lacks some of the query's
// words matches when its text holds those (`ContentSearch::fileHolds`: text
// of every kind, and the documents the installed reader reads) and the rest
// of the query holds, for queries with a word of three characters or more.
// Hidden entries (a leading "." or the hidden flag) are skipped with all
// they hold unless `includeHidden`. Packages and symbolic links are tested
// but never entered; folders on another device and folders that can't be
// read are skipped silently. Stops once `limit` matches are found (a limit
// below 1 counts as 1), delivering the last batch at once. `isCancelled` is
// asked before each folder is walked and before each file is looked into;
// once it answers true the walk returns and drops what it hasn't delivered.
// The next few folders are read ahead, and files are looked into, on
// threads of the walk's own while the walk goes on; matches still arrive
// in walk order.
// `found` never receives an empty list. Both callbacks run on the walking
// thread.
// With `Words::inTextOnly` the words count only in the text: no name matches
// by itself, and every file that may hold text is looked into for all of
// them (folders never match); the rest of the query still holds.
enum class Words : uint8_t { inNameOrText, inTextOnly };
void run(const SearchQuery& query, const QUrl& root, bool includeHidden, qsizetype limit,
         const std::function<bool()>& isCancelled, const std::function<void(QList<FileItem> batch)>& found,
         Words words = Words::inNameOrText);

} // namespace WalkSearch
} // namespace kestrove
