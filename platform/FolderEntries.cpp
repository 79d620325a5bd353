/*
 * Collects a folder's entry names through DirectoryReader, copying each into the returned list.
 */
#include "platform/FolderEntries.h"

#include "platform/DirectoryReader.h"

namespace kestrove::FolderEntries {

std::optional<QList<QByteArray>> names(const QByteArray& folder) {
    DirectoryReader reader(folder);
    if (!reader.isOpen()) return std::nullopt;
    QList<QByteArray> found;
    DirectoryReader::Entry entry;
    while (reader.next(entry))
        found.append(QByteArray(entry.name.data(), qsizetype(entry.name.size())));
    // An error midway discards the names found so far, so callers never take a partial list for a
    // whole one.
    if (reader.error()) return std::nullopt;
    return found;
}

} // namespace kestrove::FolderEntries
