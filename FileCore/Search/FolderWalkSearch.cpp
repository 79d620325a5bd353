#include "FileCore/Search/FolderWalkSearch.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/Library/ContentSearch.h"
#include "FileCore/NameKey.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <QElapsedTimer>
#include <algorithm>
#include <exception>
#include <vector>

namespace kestrove::WalkSearch {

void run(const SearchQuery& query, const QUrl& root, bool includeHidden, qsizetype limit,
         const std::function<bool()>& isCancelled, const std::function<void(QList<FileItem> batch)>& found) {
    const std::optional<FileStatus> rootStatus = FileStatus::read(FileUrl::path(root));
    if (!rootStatus) return;
    const uint64_t device = rootStatus->device;

    // A file whose name lacks a word is looked into when the rest matches.
    const QStringList folded =
        ContentSearch::canAsk(query.words) ? ContentSearch::foldedWords(query.words) : QStringList();
    bool cancelled = false;
    const auto holds = [&](const FileItem& item) {
        if (query.nameHoldsWords(item)) return query.matchesBesidesWords(item);
        if (folded.isEmpty() || item.kind != FileItem::Kind::file || !query.matchesBesidesWords(item))
            return false;
        // Each word is in the name or in the text.
        const QString name = NameKey::fold(item.name);
        QStringList missing;
        for (const QString& word : folded)
            if (!name.contains(word)) missing.append(word);
        // Reading is the slow part: a cancel is heard before each file.
        if (isCancelled && isCancelled()) {
            cancelled = true;
            return false;
        }
        return ContentSearch::fileHolds(item.path(), item.name, missing);
    };

    // Folders still to read, as URLs: only the folder being read is open, so
    // a deep tree costs no descriptors.
    std::vector<QUrl> stack{root};
    QList<FileItem> pending;
    qsizetype matched = 0;
    qsizetype delivered = 0;
    QElapsedTimer sinceDelivery;
    sinceDelivery.start();
    const auto deliver = [&] {
        delivered += pending.size();
        sinceDelivery.restart();
        if (found) found(std::exchange(pending, {}));
    };
    while (!stack.empty()) {
        const QUrl folder = std::move(stack.back());
        stack.pop_back();
        if (isCancelled && isCancelled()) return;
        QList<FileItem> items;
        try {
            items = DirectoryLister::list(folder);
        } catch (const std::exception&) {
            continue; // unreadable or vanished: skipped with all it holds
        }
        for (FileItem& item : items) {
            if (!includeHidden && item.isHidden()) continue;
            // Only real folders are entered: packages are one item, and a
            // link to a folder is never followed (no loops).
            bool enter = false;
            if (item.kind == FileItem::Kind::folder) {
                const std::optional<FileStatus> st = FileStatus::read(item.path());
                enter = st && st->isDirectory() && st->device == device;
            }
            const QUrl url = enter ? item.url() : QUrl();
            if (holds(item)) {
                pending.append(std::move(item));
                if (++matched >= limit) {
                    deliver();
                    return;
                }
            }
            if (cancelled) return;
            if (enter) stack.push_back(url);
            if (!pending.isEmpty() && sinceDelivery.elapsed() >= quietMilliseconds) deliver();
        }
        if (!pending.isEmpty() && (pending.size() >= std::clamp<qsizetype>(delivered, 1, batchSize) ||
                                   sinceDelivery.elapsed() >= quietMilliseconds))
            deliver();
    }
    if (!pending.isEmpty()) deliver();
}

QList<FileItem> find(const QString& text, const QUrl& folder, qsizetype limit,
                     const std::function<bool()>& isCancelled,
                     const std::function<void(QList<FileItem>)>& found) {
    QList<FileItem> all;
    run(SearchQuery::parse(text, Date::now(), SearchCalendar::current()), folder, false, limit, isCancelled,
        [&](QList<FileItem> batch) {
            all += batch;
            if (found) found(std::move(batch));
        });
    if (isCancelled && isCancelled()) return {};
    return all;
}

} // namespace kestrove::WalkSearch
