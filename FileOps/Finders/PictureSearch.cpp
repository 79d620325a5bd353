/*
 * Walks a folder tree and reports the pictures whose kept text and labels contain every query
 * word. Folders wait on a stack, matches are handed over one folder at a time, and the index is
 * saved at the end.
 */
#include "FileOps/Finders/PictureSearch.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/NameKey.h"
#include "FileOps/Documents/PictureReader.h"
#include "FileOps/Finders/PictureIndex.h"

namespace kestrove::PictureSearch {

void run(const SearchQuery& query, const QUrl& folder, PictureIndex& index,
         const std::function<bool()>& isCancelled, const std::function<void(QList<FileItem>)>& found) {
    if (query.words.isEmpty()) return;
    SearchQuery rest = query;
    // The words are sought in the picture's content, so the item itself is matched only against
    // the rest of the query.
    rest.words.clear();
    QStringList words;
    for (const QString& word : query.words)
        words.append(NameKey::fold(word));

    QList<QUrl> folders{folder};
    qsizetype looked = 0;
    while (!folders.isEmpty()) {
        // Checked between folders, so a folder once begun is finished even past the limit.
        // Reaching the limit still saves the index; cancelling returns without that save.
        if (looked >= lookupLimit) break;
        if (isCancelled && isCancelled()) return;
        const QUrl current = folders.takeLast();
        QList<FileItem> items;
        try {
            items = DirectoryLister::list(current);
        } catch (...) {
            continue;
        }
        QList<FileItem> batch;
        for (const FileItem& item : items) {
            if (item.isHidden()) continue;
            if (item.kind == FileItem::Kind::folder) {
                folders.append(item.url());
                continue;
            }
            if (item.kind != FileItem::Kind::file) continue;
            if (!PictureReader::canRead(item.url()) || (item.flags & FileItem::datalessFlag) ||
                !rest.matches(item))
                continue;
            ++looked;
            const PictureIndex::Entry entry = index.entryFor(item.url(), item.modified);
            // The added space keeps the last word of the text from running into the first label.
            const QString haystack = NameKey::fold(entry.text + u' ' + entry.labels.join(u' '));
            bool all = true;
            for (const QString& word : words)
                if (!haystack.contains(word)) {
                    all = false;
                    break;
                }
            if (all) batch.append(item);
        }
        if (!batch.isEmpty() && found) found(batch);
    }
    index.save();
}

} // namespace kestrove::PictureSearch
