#include "FileCore/Search/FolderWalkSearch.h"

#include "FileCore/DirectoryLister.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <exception>
#include <vector>

namespace kestrove::WalkSearch {

void run(const SearchQuery& query, const QUrl& root, bool includeHidden, qsizetype limit,
         const std::function<bool()>& isCancelled, const std::function<void(QList<FileItem> batch)>& found) {
    const std::optional<FileStatus> rootStatus = FileStatus::read(FileUrl::path(root));
    if (!rootStatus) return;
    const uint64_t device = rootStatus->device;

    // Folders still to read, as URLs: only the folder being read is open, so
    // a deep tree costs no descriptors.
    std::vector<QUrl> stack{root};
    QList<FileItem> pending;
    qsizetype matched = 0;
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
            if (query.matches(item)) {
                pending.append(std::move(item));
                if (++matched >= limit) {
                    if (found) found(std::move(pending));
                    return;
                }
            }
            if (enter) stack.push_back(url);
        }
        if (pending.size() >= batchSize) {
            if (found) found(std::exchange(pending, {}));
        }
    }
    if (!pending.isEmpty() && found) found(std::move(pending));
}

} // namespace kestrove::WalkSearch
