/*
 * Tests one item against a query, cheapest checks first: name words, then extension, kind, date
 * and size, and last the conditions that need the file's attributes. A failed condition ends the
 * test at once, so most of the cost falls on items that passed everything before. Folded words and
 * a scratch string are kept per thread between calls.
 */
#include "FileCore/Search/SearchQuery.h"

#include "FileCore/Library/FileNotes.h"
#include "FileCore/NameKey.h"
#include "platform/FileStatus.h"

namespace kestrove {

QStringList DownloadSourceServices::whereFromsOf(const QByteArray& path) {
    if (whereFroms) return whereFroms(path);
    return FileNotes::whereFroms(path);
}

bool SearchQuery::matches(const FileItem& item) const {
    return nameHoldsWords(item) && matchesBesidesWords(item);
}

bool SearchQuery::nameHoldsWords(const FileItem& item) const {
    if (!words.isEmpty()) {
        // The words are folded once per query and thread, not once per item.
        thread_local QStringList lastWords;
        thread_local QStringList foldedWords;
        // Sharing the same list data shows that the words are unchanged without comparing them.
        // `lastWords` keeps that data alive, so its place can't be taken by another list, and
        // changing a query's words detaches them from it.
        if (!lastWords.isSharedWith(words) || lastWords.size() != words.size()) {
            lastWords = words;
            foldedWords.clear();
            for (const QString& word : words)
                foldedWords.append(NameKey::fold(word));
        }
        thread_local QString nameScratch;
        const QString& name = NameKey::fold(item.name, nameScratch);
        for (const QString& word : std::as_const(foldedWords)) {
            if (!name.contains(word)) return false;
        }
    }
    return true;
}

bool SearchQuery::matchesBesidesWords(const FileItem& item) const {
    if (!extensions.isEmpty() && !extensions.contains(item.pathExtension())) return false;
    if (!kinds.isEmpty()) {
        bool any = false;
        for (Kind kind : kinds) {
            if (isOfKind(item, kind)) {
                any = true;
                break;
            }
        }
        if (!any) return false;
    }
    if (from && item.modified < *from) return false;
    // The range is half open: an item modified exactly at `from` passes, one exactly at `until`
    // doesn't.
    if (until && !(item.modified < *until)) return false;
    const bool isFolder = item.kind == FileItem::Kind::folder;
    // A folder fails any size limit. The limits themselves are excluded: with `minSize` 100, a
    // size of 100 fails and 101 passes.
    if (minSize && (isFolder || item.size <= *minSize)) return false;
    if (maxSize && (isFolder || item.size >= *maxSize)) return false;
    // Leaves before any path is built or attribute read.
    if (!source && !downloads && !openedBefore) return true;

    // Only files on this computer carry notes to read.
    const bool local = item.parent.isLocalFile();
    const QByteArray path = local ? item.path() : QByteArray();
    if (openedBefore) {
        // The desktop's list of recently used files has the last-opened
        // date of what was opened through its programs; the last access
        // time stands in for the rest (file systems mounted with "noatime"
        // never move it).
        Date lastUsed = Date::distantPast();
        if (local) {
            if (const std::optional<FileStatus> st = FileStatus::read(path)) lastUsed = st->accessed;
            if (const std::optional<Date> opened = FileNotes::lastOpened(path)) lastUsed = std::max(lastUsed, *opened);
        }
        const Date added = item.added.value_or(Date::distantPast());
        // The latest of the three moments decides. A file modified in March but opened in June
        // fails a limit of May. For an item that isn't local, only the added and modified dates
        // count.
        const Date latest = std::max({lastUsed, added, item.modified});
        if (!(latest < *openedBefore)) return false;
    }
    if (!source && !downloads) return true;
    if (!local) return false;
    const std::optional<DownloadSource> found =
        DownloadSourceServices::sourceOf ? DownloadSourceServices::sourceOf(path) : std::nullopt;
    // A file with where-from texts but no recognised source is still a download, but can't satisfy
    // a query that names a source.
    if (downloads && !found) return !DownloadSourceServices::whereFromsOf(path).isEmpty() && !source;
    if (!source) return true;
    if (!found) return false;
    if (found->id == source->id) return true;
    // A known source must match by identifier; a site the user named may also match as part of the
    // found name.
    if (source->isKnown) return false;
    return found->name.contains(source->name, Qt::CaseSensitive);
}

bool SearchQuery::isEmpty() const {
    return words.isEmpty() && kinds.isEmpty() && extensions.isEmpty() && !from && !until && !minSize &&
           !maxSize && !source && !openedBefore && !downloads;
}

} // namespace kestrove
