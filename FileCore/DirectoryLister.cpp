#include "FileCore/DirectoryLister.h"

#include "platform/DirectoryReader.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <QSet>
#include <algorithm>
#include <limits>
#include <sys/stat.h>

namespace kestrove {

namespace {

// The record of one entry, or none when the entry vanished or can't be read.
std::optional<FileItem> parse(int dirfd, const DirectoryReader::Entry& entry, const QUrl& base,
                              const QSet<QByteArray>& hiddenNames) {
    if (entry.name.empty()) return std::nullopt;
    const std::optional<FileStatus> st = FileStatus::read(dirfd, entry.name.data());
    if (!st) return std::nullopt;

    QString name = FileName::decode(entry.name.data(), qsizetype(entry.name.size()));
    FileItem::Kind kind;
    const bool isDirectory = S_ISDIR(st->mode);
    if (S_ISREG(st->mode))
        kind = FileItem::Kind::file;
    else if (S_ISLNK(st->mode))
        kind = FileItem::Kind::symlink;
    else if (isDirectory)
        kind = FileItem::directoryIsPackage(name) ? FileItem::Kind::package : FileItem::Kind::folder;
    else
        kind = FileItem::Kind::other;

    uint32_t flags = st->isImmutable() ? FileItem::immutableFlag : 0;
    if (!hiddenNames.isEmpty() &&
        hiddenNames.contains(QByteArray::fromRawData(entry.name.data(), qsizetype(entry.name.size()))))
        flags |= FileItem::hiddenFlag;

    // Sizes are those of files; directories report none.
    const int64_t size = isDirectory ? 0 : st->size;
    const int64_t allocated = isDirectory ? 0 : st->blocks * 512;
    return FileItem(st->inode, base, std::move(name), kind, size, allocated, st->birth, st->modified,
                    st->changed, flags, std::nullopt);
}

// The listing loop; `reserve` is the room the gathering list starts with.
void listGathering(const QUrl& folder, qsizetype batchSize, qsizetype reserve,
                   const DirectoryLister::BatchHandler& batch) {
    const QByteArray path = FileUrl::path(folder);
    DirectoryReader reader(path, /*followLink=*/true);
    if (!reader.isOpen()) throw ListingError::cannotOpen(FileName::decode(path), reader.error());

    const QUrl base = FileUrl::fromPath(FileUrl::standardizedPath(path), true);
    const QSet<QByteArray> hiddenNames = HiddenFile::namesIn(reader.fd());
    QList<FileItem> gathered;
    gathered.reserve(reserve);

    DirectoryReader::Entry entry;
    for (;;) {
        if (!reader.next(entry)) {
            if (reader.error() != 0) throw ListingError::readFailed(FileName::decode(path), reader.error());
            if (!gathered.isEmpty()) batch(gathered);
            return;
        }
        if (std::optional<FileItem> item = parse(reader.fd(), entry, base, hiddenNames))
            gathered.append(std::move(*item));
        // Hand over only between bulk reads.
        if (reader.bufferDrained() && gathered.size() >= batchSize) {
            if (!batch(gathered)) return;
            gathered.clear();
            if (gathered.capacity() < reserve) gathered.reserve(reserve);
        }
    }
}

} // namespace

namespace DirectoryLister {

void list(const QUrl& folder, qsizetype batchSize, const BatchHandler& batch) {
    listGathering(folder, batchSize, std::max<qsizetype>(batchSize, 0), batch);
}

QList<FileItem> list(const QUrl& folder) {
    // Gathering everything in one list gives the same result as appending
    // batches of defaultBatchSize, without moving the records between lists.
    QList<FileItem> result;
    listGathering(folder, std::numeric_limits<qsizetype>::max(), defaultBatchSize,
                  [&result](QList<FileItem>& all) {
                      result = std::move(all);
                      return true;
                  });
    return result;
}

} // namespace DirectoryLister
} // namespace kestrove
