#pragma once

#include "FileCore/FileItem.h"
#include "FileCore/Search/SearchQuery.h"

#include <QList>
#include <QUrl>
#include <functional>

namespace kestrove {

class PictureIndex;

// Finds the pictures and PDFs under a folder whose words (the text seen in
// them, kept in the picture index) hold every word of a search query.
// Blocking: runs on the caller's worker.
namespace PictureSearch {

// Pictures looked up per search; the folder in progress is always finished.
inline constexpr qsizetype lookupLimit = 3000;

// Walks `folder` depth first (hidden items, packages and links skipped),
// reports each folder's matches as one batch, asks `isCancelled` before each
// folder (and then ends at once, without saving the index) and saves the
// index at the end of a full or limited walk. A query without words does
// nothing.
void run(const SearchQuery& query, const QUrl& folder, PictureIndex& index,
         const std::function<bool()>& isCancelled, const std::function<void(QList<FileItem>)>& found);

} // namespace PictureSearch
} // namespace kestrove
