#include "FileCore/Search/FolderWalkSearch.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/Library/ContentSearch.h"
#include "FileCore/NameKey.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"

#include <QElapsedTimer>
#include <QSet>
#include <cerrno>
#include <dirent.h>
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
    // Whether the text of the file at `path` holds the words its name lacks.
    const auto textHolds = [&](const QByteArray& path, const QString& name) {
        const QString foldedName = NameKey::fold(name);
        QStringList missing;
        for (const QString& word : folded)
            if (!foldedName.contains(word)) missing.append(word);
        // Reading is the slow part: a cancel is heard before each file.
        if (isCancelled && isCancelled()) {
            cancelled = true;
            return false;
        }
        return ContentSearch::fileHolds(path, name, missing);
    };
    const auto holds = [&](const FileItem& item) {
        if (query.nameHoldsWords(item)) return query.matchesBesidesWords(item);
        if (folded.isEmpty() || item.kind != FileItem::Kind::file || !query.matchesBesidesWords(item))
            return false;
        // Each word is in the name or in the text.
        return textHolds(item.path(), item.name);
    };
    // A query of words alone needs no status to reject a file: its name and
    // text decide.
    const bool wordsOnly = [&] {
        SearchQuery rest = query;
        rest.words.clear();
        return rest.isEmpty();
    }();

    // Whether the name and type alone settle that an entry is no match: the
    // name lacks a word and there is no text to look into (or the entry is
    // no file). An entry of unknown type is always examined.
    const auto nameRules = [&](bool nameHolds, unsigned char type) {
        if (nameHolds || type == DT_UNKNOWN) return false;
        return folded.isEmpty() || type != DT_REG;
    };
    FileItem probe; // the name alone, for testing the words

    // Folders still to read, as paths: only the folder being read is open,
    // so a deep tree costs no descriptors.
    std::vector<QByteArray> stack{FileUrl::path(root)};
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
    DirectoryReader::Entry entry;
    while (!stack.empty()) {
        const QByteArray folder = std::move(stack.back());
        stack.pop_back();
        if (isCancelled && isCancelled()) return;
        // Unreadable, vanished, not searchable or on another file system:
        // skipped with all it holds.
        const int fd = FileCalls::openFolder(folder);
        if (fd < 0) continue;
        DirectoryReader reader = DirectoryReader::adopt(fd);
        if (!reader.isOpen() || reader.error()) continue;
        const std::optional<FileStatus> here = FileStatus::read(reader.fd(), ".");
        if (!here || here->device != device) continue;
        QByteArray real = LocalFolder::pathOf(reader.fd());
        if (real.isEmpty()) real = FileUrl::standardizedPath(folder);
        const QUrl base = FileUrl::fromPath(real, true);
        const QSet<QByteArray> hiddenNames = HiddenFile::namesIn(reader.fd());
        // Each entry is judged by its name and type first; only one that may
        // match, or a folder whose kind the type leaves open, is examined.
        while (reader.next(entry)) {
            if (entry.name.empty()) continue;
            const QByteArray nameBytes = QByteArray::fromRawData(entry.name.data(), qsizetype(entry.name.size()));
            const bool hidden = !hiddenNames.isEmpty() && hiddenNames.contains(nameBytes);
            if (!includeHidden && (entry.name.front() == '.' || hidden)) continue;
            const QString name = FileName::decode(entry.name.data(), qsizetype(entry.name.size()));
            probe.name = name;
            const bool nameHolds = query.nameHoldsWords(probe);
            if (nameRules(nameHolds, entry.type)) {
                // No match; a folder is still entered unless it is a package.
                if (entry.type == DT_DIR && !FileItem::isBundleFolder(reader.fd(), nameBytes))
                    stack.push_back(FileUrl::joinPath(real, nameBytes));
                continue;
            }
            // A file whose name lacks a word: looked into before its status is read.
            bool textSettled = false;
            if (wordsOnly && entry.type == DT_REG && !folded.isEmpty() && !nameHolds) {
                if (!textHolds(FileUrl::joinPath(real, nameBytes), name)) {
                    if (cancelled) return;
                    continue;
                }
                textSettled = true;
            }
            const std::optional<FileStatus> st = FileStatus::read(reader.fd(), entry.name.data());
            if (!st && errno == ENOENT) continue; // gone since the folder was read
            FileItem item = st ? FileItem::fromStatus(base, name, *st, hidden)
                               : FileItem::fromListingOnly(base, name, entry.inode, entry.type, hidden);
            // Only real folders are entered: packages are one item, and a
            // link to a folder is never followed (no loops).
            const bool enter = item.kind == FileItem::Kind::folder;
            const QByteArray path = enter ? item.path() : QByteArray();
            if (textSettled ? item.kind == FileItem::Kind::file : holds(item)) {
                pending.append(std::move(item));
                if (++matched >= limit) {
                    deliver();
                    return;
                }
            }
            if (cancelled) return;
            if (enter) stack.push_back(path);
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
